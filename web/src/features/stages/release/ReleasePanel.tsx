// The release stage: the release agent's terminal beside its release notes, "Complete Task" (always
// the builder's click), the banner of a blocked merge, and sending the task back to implementation.
// A completed task shows its completion view.
import { useState } from 'react';

import { completeTask, loopBackToImplementation, startStageAgent } from '../../../ipc/commands';
import { errorText } from '../../../ipc/errors';
import { ActionBar } from '../../../ui/ActionBar';
import { Button } from '../../../ui/Button';
import { Badge } from '../../../ui/controls';
import { Icon } from '../../../ui/Icon';
import { useStageController } from '../../agent/stageController';
import { noticeSyncConflict, stopBoundOrRunning } from '../../agent/stageActions';
import { Markdown } from '../../markdown/Markdown';
import { isFirstTask } from '../../onboarding/activationFunnel';
import { latestContentRevision, mergeBlock, type MergeBlock } from '../../tasks/eventLog';
import { useLiveContent } from '../../tasks/liveContent';
import { stageApprovalState } from '../../tasks/stages';
import { CancelTaskModal } from '../../tasks/dialogs/TaskDialogs';
import { useTaskDetail } from '../../tasks/taskDetail';
import { summaryFromRecord, useTaskStore } from '../../tasks/taskStore';
import { CompletionView } from '../CompletionView';
import { AmendmentBanner, RequestChangesDialog, SplitContainer, StageNav, StaleBadge, TaskLineageBadge, useStaleFlag } from '../Frame';
import { ActionErrorCard, AgentTerminalPane, EmptyState, StartErrorCard, useRereadOn, type ActionError } from '../PanelParts';
import type { StagePanelProps } from '../ScopePanel';
import '../stagePanel.css';

// The send-back dialog starts from what blocked the merge.
export function sendBackFeedback(block: MergeBlock): string {
  if (!block.blocked) return '';
  const lines = [block.reason === 'conflict' ? 'Release blocked by a merge conflict against the base branch.' : 'Release blocked because the merge failed.'];
  const detail = block.detail.trim();
  if (detail) lines.push('', 'Details:', detail);
  if (block.paths.length > 0) lines.push('', 'Affected files:', ...block.paths.map((p) => `- ${p}`));
  lines.push('', 'Please resolve the issue and retry.');
  return lines.join('\n');
}

export function ReleaseBlockedBanner({ block, onSendBack }: { block: Extract<MergeBlock, { blocked: true }>; onSendBack: () => void }) {
  const [expanded, setExpanded] = useState(false);
  const shown = expanded ? block.paths : block.paths.slice(0, 5);
  const more = block.paths.length - 5;
  return (
    <div className="card card--warning" role="alert">
      <div className="card__title">
        <Icon name="warning" size="sm" color="warning" /> Release blocked — {block.reason === 'conflict' ? 'Merge conflict' : 'Release merge failed'}
      </div>
      {block.detail && <div className="stage-action-error__text">{block.detail}</div>}
      {shown.length > 0 && (
        <ul className="blocked-paths" data-recording-block="">
          {shown.map((path) => (
            <li key={path}>{path}</li>
          ))}
        </ul>
      )}
      {more > 0 && (
        <button type="button" className="link-button" aria-expanded={expanded} onClick={() => setExpanded(!expanded)}>
          {expanded ? 'Show less' : `+${more} more`}
        </button>
      )}
      <div>
        <Button size="sm" variant="accent" onClick={onSendBack}>
          <Icon name="chevron-l" size="sm" color="inherit" /> Send back to implementation
        </Button>
      </div>
    </div>
  );
}

export default function ReleasePanel({ taskId, active, readOnly, onStageClick, viewingStage }: StagePanelProps) {
  const { task: record, loading, refetch } = useTaskDetail(taskId);
  const summary = useTaskStore((s) => s.tasks[taskId]);
  const live = useLiveContent(taskId, 'release', record, refetch);
  const controller = useStageController(taskId, 'release');
  const binding = controller.binding.status;
  const [starting, setStarting] = useState(false);
  const [startError, setStartError] = useState<string | null>(null);
  const [completing, setCompleting] = useState(false);
  const [sendBackOpen, setSendBackOpen] = useState(false);
  const [cancelOpen, setCancelOpen] = useState(false);
  const [actionError, setActionError] = useState<ActionError | null>(null);
  const stale = useStaleFlag(live.revision, latestContentRevision(record?.events, 'release'));
  useRereadOn(['quorvel:release-blocked', 'quorvel:looped-back'], refetch);

  if (!record && loading) return <div className="empty-state">Loading task...</div>;
  if (!record && !summary) return <div className="empty-state">Task not found</div>;

  const title = summary?.title ?? (record?.title as string | undefined) ?? '';
  const workflow = (record?.workflow as { stages?: string[] } | undefined)?.stages;
  const completed = summary?.status === 'completed' || (!summary && record?.status === 'completed');
  // The summary learns of a completion before the record is read again: the view is drawn from
  // the completed record only, never from the one read before (it has no merge yet).
  const completedRecord = record?.status === 'completed' ? record : null;
  const notes = live.content?.trim() ? live.content : null;
  const lineage = <TaskLineageBadge taskId={taskId} record={record} summary={summary} />;
  const completion = completedRecord ? <CompletionView task={completedRecord} /> : <div className="empty-state">Loading task...</div>;

  if (readOnly) {
    return (
      <div className="stage-panel">
        <StageNav taskId={taskId} currentStage={summary?.stage ?? 'release'} workflow={workflow} onStageClick={onStageClick} viewingStage={viewingStage} lineage={lineage} title={title} />
        {!completed && <AmendmentBanner events={record?.events} />}
        <div className="split__content">
          {completed ? completion : notes ? <Markdown text={notes} /> : <EmptyState icon="deploy">No release output available</EmptyState>}
        </div>
      </div>
    );
  }

  const block = mergeBlock(record);
  const running = binding === 'running';
  const hadSession = binding !== 'pending';
  const awaiting = stageApprovalState(record).awaitingApproval;

  const start = async () => {
    if (starting) return;
    setStarting(true);
    setStartError(null);
    try {
      await stopBoundOrRunning(controller.binding, taskId);
      const result = await startStageAgent(taskId, 'release', null, null);
      controller.binding.register(result.sessionId, 'release');
    } catch (error) {
      // The backend refused the launch and routed the task back to implementation.
      if (!noticeSyncConflict(error)) setStartError(errorText(error));
    } finally {
      setStarting(false);
    }
  };

  const sendBack = async (feedback: string) => {
    if (controller.binding.sessionId) await controller.binding.abort().catch(() => undefined);
    await loopBackToImplementation(taskId, feedback);
    void useTaskStore.getState().refresh();
    refetch();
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
      // A blocked merge arrives as "quorvel:release-blocked" and shows as the banner; any other
      // refusal is shown as the backend worded it.
      const text = errorText(error);
      if (!text.startsWith('ERR_RELEASE_BLOCKED:')) setActionError({ title: 'Could not complete the task', text });
    } finally {
      setCompleting(false);
      refetch();
    }
  };

  const navActions = (
    <>
      {hadSession && !completed && (
        <Button variant="ghost" size="sm" onClick={() => setSendBackOpen(true)}>
          <Icon name="arrow-l" size="sm" color="inherit" /> Send back to implementation
        </Button>
      )}
      {!running && !completed && (
        <Button variant="ghost" size="sm" loading={starting} onClick={() => void start()}>
          <Icon name="run" size="sm" color="inherit" />
          {hadSession ? 'Restart Release' : 'Start Release'}
        </Button>
      )}
      {completed && <Badge variant="success">Completed</Badge>}
      {running && (
        <Button variant="secondary" size="sm" aria-label="Abort release agent" loading={controller.aborting} onClick={() => void controller.abort()}>
          Abort
        </Button>
      )}
    </>
  );

  const preview = (
    <div className="stage-content" data-stage="release">
      <div className="preview__header">
        <Icon name="file" size="sm" /> Release notes
        <StaleBadge stale={stale} />
      </div>
      {notes ? <Markdown text={notes} /> : <EmptyState icon="file">No release notes available</EmptyState>}
    </div>
  );

  const offerComplete = !completed && !block.blocked && (awaiting || binding === 'completed' || binding === 'failed');

  return (
    <div className="stage-panel">
      <StageNav taskId={taskId} currentStage="release" workflow={workflow} onStageClick={onStageClick} viewingStage={viewingStage} actions={navActions} lineage={lineage} title={title} />
      <StartErrorCard title="Failed to start release agent" error={startError} onRetry={() => void start()} />
      {block.blocked && !completed && <ReleaseBlockedBanner block={block} onSendBack={() => setSendBackOpen(true)} />}
      {!completed && <AmendmentBanner events={record?.events} />}
      {completed ? (
        <div className="split__content">{completion}</div>
      ) : hadSession || notes ? (
        // Notes written by an earlier run are shown even when this page has not seen its agent.
        <SplitContainer
          taskId={taskId}
          stage="release"
          label="Resize terminal and preview panels"
          showTerminal={hadSession}
          terminal={
            <AgentTerminalPane controller={controller} taskId={taskId} stage="release" active={active} completed={completed} onRetry={() => void start()} onAbortTask={() => setCancelOpen(true)} />
          }
          content={preview}
        />
      ) : (
        <EmptyState icon="deploy">Start the release agent to validate the build and generate release notes.</EmptyState>
      )}
      <ActionErrorCard error={actionError} onDismiss={() => setActionError(null)} />
      {offerComplete && (
        <ActionBar firstTask={isFirstTask(taskId)}>
          <Button variant="accent" attention loading={completing} onClick={() => void complete()}>
            <Icon name="check" size="sm" color="inherit" /> Complete Task
          </Button>
        </ActionBar>
      )}
      <CancelTaskModal open={cancelOpen} onClose={() => setCancelOpen(false)} taskId={taskId} taskTitle={title} />
      <RequestChangesDialog
        open={sendBackOpen}
        onClose={() => setSendBackOpen(false)}
        onSubmit={sendBack}
        taskTitle={title}
        stage="release"
        title="Send back to implementation"
        submitLabel="Send feedback"
        initialFeedback={sendBackFeedback(block)}
      />
    </div>
  );
}
