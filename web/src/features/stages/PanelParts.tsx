// Pieces the stage panels after scope share: the agent's terminal pane with its status bar and
// failure, stop and overlong-run cards, the start-error card, and the stage's navigation actions.
import { useEffect, type ReactNode } from 'react';

import { useTabUiStore } from '../../app/stores/tabUiStore';
import { listenBackendEvents } from '../../ipc/events';
import { Button } from '../../ui/Button';
import { Icon } from '../../ui/Icon';
import type { StageController } from '../agent/stageController';
import { useStageExecutionStore } from '../agent/stageExecutionStore';
import { StageTerminal } from '../agent/StageTerminal';
import { stageExpectedMs, stageLabel, stageStartLabel, type Stage } from '../tasks/stages';
import { useTaskStore } from '../tasks/taskStore';
import { ActionBar } from '../../ui/ActionBar';
import { errorText } from '../../ipc/errors';
import { isFirstTask } from '../onboarding/activationFunnel';
import { CancelTaskModal } from '../tasks/dialogs/TaskDialogs';
import { parseSections } from '../tasks/readers/sections';
import { AgentFailedCard, AutonomousCard, RequestChangesDialog, StoppedBanner, TerminalBar } from './Frame';
import { stoppedLabel } from './frameModel';

// What the terminal's status bar says for each state of the stage's agent.
export function terminalStatusText(stage: string, status: string): string {
  switch (status) {
    case 'running':
      return `Running ${stage}...`;
    case 'completed':
      return `${stageLabel(stage)} complete`;
    case 'aborted':
      return `${stoppedLabel(stage)} stopped`;
    case 'failed':
      return `${stageLabel(stage)} agent failed`;
    default:
      return '';
  }
}

export function StartErrorCard({ title, error, onRetry }: { title: string; error: string | null; onRetry: () => void }) {
  if (!error) return null;
  return (
    <div className="card card--error" role="alert">
      <div className="card__title">{title}</div>
      <div className="stage-action-error__text">{error}</div>
      <div>
        <Button size="sm" onClick={onRetry}>
          Retry
        </Button>
      </div>
    </div>
  );
}

// The terminal side of a stage panel: status bar (collapsing the terminal), the failure card, the
// stopped banner, the overlong-run card, then the terminal itself (hidden, never removed).
export function AgentTerminalPane({
  controller,
  taskId,
  stage,
  active = true,
  completed,
  onRetry,
  onAbortTask,
  collapsible = true,
  phase,
  stoppedWhen = ['aborted'],
  onCrossStageReset,
}: {
  controller: StageController;
  taskId: string;
  stage: Stage;
  active?: boolean;
  completed: boolean;
  onRetry: () => void;
  onAbortTask: () => void;
  collapsible?: boolean;
  phase?: number;
  stoppedWhen?: readonly string[];
  onCrossStageReset?: () => void;
}) {
  const binding = controller.binding.status;
  const execution = useStageExecutionStore((s) => s.activeStages[taskId]);
  const mode = useTaskStore((s) => s.tasks[taskId]?.mode);
  const expanded = useTabUiStore((s) => s.terminalExpanded[taskId] ?? true);
  const showTerminal = !collapsible || expanded;
  return (
    <>
      {collapsible && <TerminalBar taskId={taskId} status={binding} text={terminalStatusText(stage, binding)} />}
      {binding === 'failed' && !completed && (
        <AgentFailedCard
          stage={stage}
          phase={phase}
          exitCode={controller.binding.lastExitCode}
          retryAttempt={execution?.retryAttempt}
          onRetry={onRetry}
          onViewLogs={() => useTabUiStore.getState().setTerminalExpanded(taskId, true)}
          onAbortTask={onAbortTask}
        />
      )}
      {stoppedWhen.includes(binding) && !completed && <StoppedBanner stage={stage} onResume={onRetry} />}
      <ActionErrorCard error={controller.abortError} onDismiss={controller.dismissAbortError} />
      {binding === 'running' && mode === 'autonomous' && (
        <AutonomousCard stage={stage} elapsedMs={controller.elapsedMs} expectedMs={stageExpectedMs(stage)} onAbort={() => void controller.abort()} />
      )}
      <div className="stage-terminal" hidden={!showTerminal}>
        <StageTerminal controller={controller} taskId={taskId} stage={stage} active={active} onCrossStageReset={onCrossStageReset} />
      </div>
    </>
  );
}

// Start (or restart) while no agent runs, abort while one does.
export function StartAbortActions({ controller, stage, hidden = false, before }: { controller: StageController; stage: Stage; hidden?: boolean; before?: ReactNode }) {
  const binding = controller.binding.status;
  const running = binding === 'running';
  return (
    <>
      {before}
      {!running && !hidden && (
        <Button variant="ghost" size="sm" loading={controller.starting} onClick={() => void controller.start()}>
          <Icon name="run" size="sm" color="inherit" />
          {binding !== 'pending' ? `Restart ${stageLabel(stage)}` : stageStartLabel(stage)}
        </Button>
      )}
      {running && (
        <Button variant="secondary" size="sm" aria-label={`Abort ${stage} agent`} loading={controller.aborting} onClick={() => void controller.abort()}>
          Abort
        </Button>
      )}
    </>
  );
}

// Reads the record again (and the task list) whenever one of the named events arrives.
export function useRereadOn(names: string[], refetch: () => void, refreshList = true): void {
  const key = names.join(',');
  useEffect(() => {
    const reread = () => {
      refetch();
      if (refreshList) void useTaskStore.getState().refresh().catch(() => undefined);
    };
    return listenBackendEvents(Object.fromEntries(key.split(',').map((name) => [name, reread])));
  }, [key, refetch, refreshList]);
}

// The empty state of a panel: an icon over one line.
export function EmptyState({ icon, children }: { icon: Parameters<typeof Icon>[0]['name']; children: ReactNode }) {
  return (
    <div className="empty-state">
      <Icon name={icon} />
      {children}
    </div>
  );
}

export interface ActionError {
  title: string;
  text: string;
}

// A builder's action that failed, with the backend's own text, until dismissed or tried again.
export function ActionErrorCard({ error, onDismiss }: { error: ActionError | null; onDismiss: () => void }) {
  if (!error) return null;
  return (
    <div className="card card--error stage-action-error" role="alert">
      <div className="card__title">
        <Icon name="error" size="sm" color="error" /> {error.title}
      </div>
      <div className="stage-action-error__text">{error.text}</div>
      <div>
        <Button size="sm" variant="ghost" onClick={onDismiss}>
          Dismiss
        </Button>
      </div>
    </div>
  );
}

// Every "## " section of what the agent wrote counts as approved once the builder approves the stage.
export function markSectionsApproved(taskId: string, markdown: string | null | undefined): void {
  const exec = useStageExecutionStore.getState();
  for (const section of parseSections(markdown)) exec.setSectionApproval(taskId, section.heading, 'approved');
}

// The action bar that starts the next stage once this one is approved.
export function StartNextBar({ taskId, controller, next, label, onError }: { taskId: string; controller: StageController; next: string; label: string; onError: (e: ActionError) => void }) {
  return (
    <ActionBar firstTask={isFirstTask(taskId)}>
      <Button
        variant="accent"
        attention
        loading={controller.advancing}
        onClick={() => void controller.advance(next).catch((error) => onError({ title: `Could not start ${next}`, text: errorText(error) }))}
      >
        <Icon name="arrow-r" size="sm" color="inherit" /> {label}
      </Button>
    </ActionBar>
  );
}

// The cancel-task and request-changes dialogs every working stage panel offers.
export function StageDialogs({
  taskId,
  title,
  stage,
  cancelOpen,
  onCloseCancel,
  changesOpen,
  onCloseChanges,
  onSubmitChanges,
}: {
  taskId: string;
  title: string;
  stage: string;
  cancelOpen: boolean;
  onCloseCancel: () => void;
  changesOpen: boolean;
  onCloseChanges: () => void;
  onSubmitChanges: (feedback: string) => Promise<unknown>;
}) {
  return (
    <>
      <CancelTaskModal open={cancelOpen} onClose={onCloseCancel} taskId={taskId} taskTitle={title} />
      <RequestChangesDialog open={changesOpen} onClose={onCloseChanges} onSubmit={onSubmitChanges} taskTitle={title} stage={stage} />
    </>
  );
}
