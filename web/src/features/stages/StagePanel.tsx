// The task tab's view of the stages after scope (design, architecture, implementation, review,
// release): the stage agent's terminal beside what the agent wrote for the stage, the change
// against the base branch where the stage is about code, and the builder's actions: start or
// restart the agent, approve and move on, request changes, and, in release, complete the task.
import { lazy, Suspense, useEffect, useState } from 'react';

import { useTabUiStore } from '../../app/stores/tabUiStore';
import { approvePhase, completeTask, loopBackToImplementation, requestChanges, requestPhaseChanges, startStageAgent } from '../../ipc/commands';
import { errorText } from '../../ipc/errors';
import { listenBackendEvents } from '../../ipc/events';
import { ActionBar } from '../../ui/ActionBar';
import { Button } from '../../ui/Button';
import { Badge } from '../../ui/controls';
import { Icon } from '../../ui/Icon';
import { useStageController } from '../agent/stageController';
import { useStageExecutionStore } from '../agent/stageExecutionStore';
import { StageTerminal } from '../agent/StageTerminal';
import { claim, finish, PHASE_KEY_HOLD_MS, phaseKey } from '../agent/startOnce';
import { Markdown } from '../markdown/Markdown';
import { isFirstTask } from '../onboarding/activationFunnel';
import { latestContentRevision, mergeBlock, phaseStatus } from '../tasks/eventLog';
import { useLiveContent } from '../tasks/liveContent';
import { nextStage, stageApprovalState, stageExpectedMs, stageLabel, stageStartLabel, stageWorkingLabel, type Stage } from '../tasks/stages';
import { useTaskDetail } from '../tasks/taskDetail';
import { summaryFromRecord, useTaskStore } from '../tasks/taskStore';
import { CompletionView } from './CompletionView';
import {
  AgentFailedCard,
  AmendmentBanner,
  AutonomousCard,
  TaskLineageBadge,
  RequestChangesDialog,
  SplitContainer,
  StageNav,
  StaleBadge,
  StoppedBanner,
  TerminalBar,
  useStaleFlag,
} from './Frame';
import type { StagePanelProps } from './ScopePanel';
import './stagePanel.css';

const DiffView = lazy(() => import('../diff/DiffView').then((m) => ({ default: m.DiffView })));

// What the terminal's status bar says for each state of the agent.
export function statusText(stage: Stage, status: string): string {
  switch (status) {
    case 'running':
      return `${stageWorkingLabel(stage)}...`;
    case 'completed':
      return `${stageLabel(stage)} complete`;
    case 'aborted':
      return `${stageWorkingLabel(stage)} stopped`;
    case 'failed':
      return `${stageLabel(stage)} agent failed`;
    default:
      return '';
  }
}

// What the stage's agent is for, shown before it first runs.
const PURPOSE: Record<Stage, string> = {
  scope: 'Start the scope agent to scope the task.',
  design: 'Start the design agent to design what the builder will see.',
  architecture: 'Start the architecture agent to plan the change.',
  implementation: 'Start the implementation agent to write the change in the task worktree.',
  review: 'Start the review agent to verify the implementation against requirements.',
  release: 'Start the release agent to validate the build and generate release notes.',
};

// Where the stage's change against the base branch is shown, and how.
const DIFF_OPTIONS: Partial<Record<Stage, { includeWorkingTree: boolean; headerNote?: string; currentLabel?: string }>> = {
  implementation: { includeWorkingTree: true, headerNote: 'includes uncommitted work', currentLabel: 'working tree' },
  review: { includeWorkingTree: false },
};

export default function StagePanel({ taskId, stage, readOnly, onStageClick, viewingStage }: StagePanelProps & { stage: Stage }) {
  const { task: record, loading, refetch } = useTaskDetail(taskId);
  const summary = useTaskStore((s) => s.tasks[taskId]);
  const live = useLiveContent(taskId, stage, record, refetch);
  const controller = useStageController(taskId, stage);
  const binding = controller.binding.status;
  const execution = useStageExecutionStore((s) => s.activeStages[taskId]);
  const terminalExpanded = useTabUiStore((s) => s.terminalExpanded[taskId] ?? true);
  const [changesOpen, setChangesOpen] = useState(false);
  const [sendBackOpen, setSendBackOpen] = useState(false);
  const [completing, setCompleting] = useState(false);
  const [approvingPhase, setApprovingPhase] = useState(false);
  const [phaseChangesOpen, setPhaseChangesOpen] = useState(false);
  // The builder's last approval, move or completion that failed, shown until the next try.
  const [actionError, setActionError] = useState<{ title: string; text: string } | null>(null);
  const stale = useStaleFlag(live.revision, latestContentRevision(record?.events, stage));

  // A blocked merge or a loop-back changes what the panel offers: read the record again.
  useEffect(() => {
    const reread = () => {
      refetch();
      void useTaskStore.getState().refresh();
    };
    return listenBackendEvents({ 'quorvel:release-blocked': reread, 'quorvel:looped-back': reread, 'quorvel:stage-approved': reread });
  }, [refetch]);

  // Content written while the agent ran is on disk by the time it ends.
  useEffect(() => {
    if (binding === 'completed' || binding === 'failed') refetch();
  }, [binding, refetch]);

  if (!record && loading) return <div className="empty-state">Loading task...</div>;
  if (!record && !summary) return <div className="empty-state">Task not found</div>;

  const title = (record?.title as string | undefined) ?? summary?.title ?? '';
  const workflow = (record?.workflow as { stages?: string[] } | undefined)?.stages;
  const currentStage = summary?.stage ?? (record?.stage as string | undefined) ?? stage;
  const completed = (summary?.status ?? record?.status) === 'completed';
  // The summary learns of a completion before the record is read again: the summary is shown
  // from the completed record only, never from the one read before (it has no merge yet).
  const completedRecord = record?.status === 'completed' ? record : null;
  const lineage = <TaskLineageBadge taskId={taskId} record={record} summary={summary} />;
  const content = live.content?.trim() ? live.content : null;
  const diffOptions = DIFF_OPTIONS[stage];
  const diff = diffOptions && record && (
    <div className="stage-content__section">
      <h3 className="preview__heading">Changes</h3>
      <Suspense fallback={<div className="muted">Loading changes...</div>}>
        <DiffView
          taskId={taskId}
          payload={(record.reviewPayload as never) ?? null}
          includeWorkingTree={diffOptions.includeWorkingTree}
          headerNote={diffOptions.headerNote}
          currentLabel={diffOptions.currentLabel}
          // Whole-second times repeat within a burst of agent reports; the event count does not.
          revisionKey={`${(record.updatedAt as string | undefined) ?? ''}:${Array.isArray(record.events) ? record.events.length : 0}`}
        />
      </Suspense>
    </div>
  );
  const written = (
    <div className="stage-content" data-stage={stage}>
      <div className="preview__header">
        <Icon name="file" size="sm" /> {stageLabel(stage)}
        <StaleBadge stale={stale} />
      </div>
      {content ? <Markdown text={content} /> : <div className="muted">{binding === 'pending' && !readOnly ? PURPOSE[stage] : `No ${stage} output yet.`}</div>}
      {diff}
    </div>
  );

  if (readOnly) {
    return (
      <div className="stage-panel">
        <StageNav taskId={taskId} currentStage={currentStage} workflow={workflow} onStageClick={onStageClick} viewingStage={viewingStage} lineage={lineage} title={title} />
        <div className="split__content">{completed && stage === 'release' && completedRecord ? <CompletionView task={completedRecord} /> : written}</div>
      </div>
    );
  }

  const approval = stageApprovalState(record);
  const stageStatus = (record?.stages as Record<string, { status?: string }> | undefined)?.[stage]?.status;
  const block = mergeBlock(record);
  const hadSession = binding !== 'pending';
  const running = binding === 'running';
  const next = nextStage(stage, workflow);
  const offerApproval = !completed && (approval.awaitingApproval || binding === 'completed' || binding === 'failed');
  const approved = !approval.awaitingApproval && stageStatus === 'approved';

  // An implementation phase the agent handed over: approving it commits its work; after the last
  // phase the stage itself awaits approval.
  const phaseIndex = typeof record?.phase === 'number' ? record.phase : 0;
  const totalPhases = typeof record?.totalPhases === 'number' ? record.totalPhases : 0;
  const phaseWaiting = stage === 'implementation' && !completed && phaseIndex < totalPhases && phaseStatus(record?.events, phaseIndex) === 'awaiting_approval';

  const approveThisPhase = async () => {
    if (approvingPhase) return;
    // The automatic approver may be approving this very phase: one of the two does it.
    const key = phaseKey(taskId, phaseIndex + 1);
    if (!claim(key)) return;
    setApprovingPhase(true);
    setActionError(null);
    let holdMs = 0;
    try {
      const approved = await approvePhase(taskId, phaseIndex);
      holdMs = PHASE_KEY_HOLD_MS;
      // The approval stopped the agent; a phase left to build gets its implementer again.
      if (typeof approved?.phase === 'number' && typeof approved.totalPhases === 'number' && approved.phase < approved.totalPhases) {
        const started = await startStageAgent(taskId, 'implementation', 'continue', null);
        controller.binding.register(started.sessionId, 'implementation');
      }
    } catch (error) {
      setActionError({ title: `Could not approve phase ${phaseIndex + 1}`, text: errorText(error) });
    } finally {
      finish(key, holdMs);
      setApprovingPhase(false);
      refetch();
      void useTaskStore.getState().refresh();
    }
  };

  const submitPhaseChanges = async (feedback: string) => {
    await requestPhaseChanges(taskId, phaseIndex, feedback);
    refetch();
    void useTaskStore.getState().refresh();
  };

  const approve = async () => {
    setActionError(null);
    try {
      await controller.approve(next);
    } catch (error) {
      setActionError({ title: `Could not approve the ${stage} stage`, text: errorText(error) });
    } finally {
      refetch();
    }
  };

  const advance = async () => {
    if (!next) return;
    setActionError(null);
    try {
      await controller.advance(next);
    } catch (error) {
      setActionError({ title: `Could not move the task to ${next}`, text: errorText(error) });
    }
  };

  const complete = async () => {
    if (completing) return;
    setCompleting(true);
    setActionError(null);
    try {
      if (running) await controller.binding.abort().catch(() => undefined);
      const finished = await completeTask(taskId);
      const store = useTaskStore.getState();
      store.setTask(summaryFromRecord(finished));
      store.setJustCompleted(taskId);
    } catch (error) {
      // A blocked merge also arrives as an event and shows as the banner; the reason is shown here.
      setActionError({ title: 'Could not complete the task', text: errorText(error) });
    } finally {
      setCompleting(false);
      refetch();
    }
  };

  // The feedback reaches a running agent through its terminal; without one, the stage's agent is
  // started again to work on it.
  const submitChanges = async (feedback: string) => {
    await requestChanges(taskId, feedback);
    refetch();
    void useTaskStore.getState().refresh();
    if (!running) void controller.start();
  };

  const sendBack = async (feedback: string) => {
    if (controller.binding.sessionId) await controller.binding.abort().catch(() => undefined);
    await loopBackToImplementation(taskId, feedback);
    void useTaskStore.getState().refresh();
    refetch();
  };

  const navActions = (
    <>
      {stage === 'release' && hadSession && !completed && (
        <Button variant="ghost" size="sm" aria-label="Send back to implementation" title="Send back to implementation" onClick={() => setSendBackOpen(true)}>
          <Icon name="arrow-l" size="sm" color="inherit" /> Send back
        </Button>
      )}
      {!running && !completed && (
        <Button variant="ghost" size="sm" loading={controller.starting} onClick={() => void controller.start()}>
          <Icon name="run" size="sm" color="inherit" />
          {hadSession ? `Restart ${stageLabel(stage)}` : stageStartLabel(stage)}
        </Button>
      )}
      {completed && <Badge variant="success">Completed</Badge>}
      {running && (
        <Button variant="secondary" size="sm" aria-label={`Abort ${stage} agent`} loading={controller.aborting} onClick={() => void controller.abort()}>
          Abort
        </Button>
      )}
    </>
  );

  const terminalPane = (
    <>
      <TerminalBar taskId={taskId} status={binding} text={statusText(stage, binding)} />
      {binding === 'failed' && (
        <AgentFailedCard
          stage={stage}
          exitCode={controller.binding.lastExitCode}
          retryAttempt={execution?.retryAttempt}
          onRetry={() => void controller.start()}
          onViewLogs={() => useTabUiStore.getState().setTerminalExpanded(taskId, true)}
        />
      )}
      {binding === 'aborted' && <StoppedBanner stage={stage} onResume={() => void controller.start()} />}
      {running && summary?.mode === 'autonomous' && (
        <AutonomousCard stage={stage} elapsedMs={controller.elapsedMs} expectedMs={stageExpectedMs(stage)} onAbort={() => void controller.abort()} />
      )}
      {hadSession && terminalExpanded && <StageTerminal controller={controller} taskId={taskId} stage={stage} />}
    </>
  );

  const firstTask = isFirstTask(taskId);
  let actionBar = null;
  if (stage === 'release') {
    if (offerApproval && !block.blocked)
      actionBar = (
        <Button variant="accent" attention loading={completing} onClick={() => void complete()}>
          <Icon name="check" size="sm" color="inherit" /> Complete Task
        </Button>
      );
  } else if (phaseWaiting) {
    actionBar = (
      <>
        <span className="action-bar__label">Phase {phaseIndex + 1} is ready for your review</span>
        <Button variant="accent" attention loading={approvingPhase} onClick={() => void approveThisPhase()}>
          <Icon name="check" size="sm" color="inherit" /> Approve phase {phaseIndex + 1}
        </Button>
        <Button variant="ghost" onClick={() => setPhaseChangesOpen(true)}>
          Request Changes
        </Button>
      </>
    );
  } else if (offerApproval) {
    actionBar = (
      <>
        <Button variant="accent" attention loading={controller.approving} onClick={() => void approve()}>
          <Icon name="check" size="sm" color="inherit" /> {next ? `Approve and start ${stageLabel(next).toLowerCase()}` : `Approve ${stageLabel(stage)}`}
        </Button>
        {approval.awaitingApproval && (
          <Button variant="ghost" onClick={() => setChangesOpen(true)}>
            Request Changes
          </Button>
        )}
      </>
    );
  } else if (approved && next && !running) {
    actionBar = (
      <Button variant="accent" attention loading={controller.advancing} onClick={() => void advance()}>
        {stageStartLabel(next)}
      </Button>
    );
  }

  return (
    <div className="stage-panel">
      <StageNav
        taskId={taskId}
        currentStage={currentStage}
        workflow={workflow}
        onStageClick={onStageClick}
        viewingStage={viewingStage}
        actions={navActions}
        lineage={lineage}
        title={title}
      />
      {controller.startError && (
        <div className="card card--error" role="alert">
          <div className="card__title">Failed to start {stage} agent</div>
          <div>{controller.startError}</div>
          <div>
            <Button size="sm" onClick={() => void controller.start()}>
              Retry
            </Button>
          </div>
        </div>
      )}
      {stage === 'release' && block.blocked && !completed && (
        <div className="card card--warning" role="alert">
          <div className="card__title">
            <Icon name="warning" size="sm" color="warning" /> Release blocked — {block.reason === 'conflict' ? 'Merge conflict' : 'Release merge failed'}
          </div>
          {block.detail && <div>{block.detail}</div>}
          {block.paths.length > 0 && (
            <ul>
              {block.paths.slice(0, 5).map((path) => (
                <li key={path}>{path}</li>
              ))}
            </ul>
          )}
          <div>
            <Button size="sm" variant="accent" onClick={() => setSendBackOpen(true)}>
              Send back to implementation
            </Button>
          </div>
        </div>
      )}
      {!completed && <AmendmentBanner events={record?.events} />}
      {completed && completedRecord ? (
        <div className="split__content">
          <CompletionView task={completedRecord} />
        </div>
      ) : hadSession || content || diff ? (
        <SplitContainer taskId={taskId} stage={stage} label="Resize terminal and preview panels" showTerminal={hadSession} terminal={terminalPane} content={written} />
      ) : (
        <div className="empty-state">
          <Icon name={stage === 'release' ? 'deploy' : 'run'} />
          {PURPOSE[stage]}
        </div>
      )}
      {actionError && (
        <div className="card card--error stage-action-error" role="alert">
          <div className="card__title">
            <Icon name="error" size="sm" color="error" /> {actionError.title}
          </div>
          <div className="stage-action-error__text">{actionError.text}</div>
          <div>
            <Button size="sm" variant="ghost" onClick={() => setActionError(null)}>
              Dismiss
            </Button>
          </div>
        </div>
      )}
      {actionBar && <ActionBar firstTask={firstTask}>{actionBar}</ActionBar>}
      <RequestChangesDialog
        open={phaseChangesOpen}
        onClose={() => setPhaseChangesOpen(false)}
        onSubmit={submitPhaseChanges}
        taskTitle={title}
        stage={stage}
        title={`What needs to change in Phase ${phaseIndex + 1}?`}
      />
      <RequestChangesDialog open={changesOpen} onClose={() => setChangesOpen(false)} onSubmit={submitChanges} taskTitle={title} stage={stage} />
      <RequestChangesDialog
        open={sendBackOpen}
        onClose={() => setSendBackOpen(false)}
        onSubmit={sendBack}
        taskTitle={title}
        stage={stage}
        title="Send back to implementation"
        submitLabel="Send feedback"
      />
    </div>
  );
}
