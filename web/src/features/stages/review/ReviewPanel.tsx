// The review stage: the review agent's terminal beside the reviewer's report and the worktree's
// change. Approving over blockers first asks the builder to confirm the reviewer's claims;
// requesting changes sends the task back to implementation.
import { useCallback, useMemo, useRef, useState } from 'react';

import { useTabUiStore } from '../../../app/stores/tabUiStore';
import { loopBackToImplementation } from '../../../ipc/commands';
import { errorText } from '../../../ipc/errors';
import { ActionBar } from '../../../ui/ActionBar';
import { Button } from '../../../ui/Button';
import { SegmentedControl } from '../../../ui/controls';
import { Icon } from '../../../ui/Icon';
import { noticeSyncConflict } from '../../agent/stageActions';
import { useStageController } from '../../agent/stageController';
import { isFirstTask } from '../../onboarding/activationFunnel';
import { readReviewReport, reviewFromStructured, type StructuredReview } from '../../tasks/readers/review';
import { parseSections } from '../../tasks/readers/sections';
import { stageApprovalState } from '../../tasks/stages';
import { CancelTaskModal } from '../../tasks/dialogs/TaskDialogs';
import { useTaskDetail } from '../../tasks/taskDetail';
import { useTaskStore } from '../../tasks/taskStore';
import { diffView } from '../../diff/diffViewLoader';
import { AmendmentBanner, RequestChangesDialog, SplitContainer, StageNav, TaskLineageBadge } from '../Frame';
import { ActionErrorCard, AgentTerminalPane, EmptyState, markSectionsApproved, StartAbortActions, StartErrorCard, StartNextBar, useRereadOn, type ActionError } from '../PanelParts';
import type { StagePanelProps } from '../ScopePanel';
import '../stagePanel.css';
import type { FocusRequest } from '../../diff/DiffView';
import { ClaimsDialog, ReportView } from './ReviewReport';
import { buildClaims, hasBlockers, initialChangeRequest, type FileRef, type ReviewPayload } from './reviewModel';

const DiffView = diffView.Component;

const PANE_OPTIONS = [
  { value: 'report', label: 'Report' },
  { value: 'changes', label: 'Changes' },
] as const;

function ReviewPane({
  taskId,
  body,
  payload,
  focus,
  onFocusUsed,
  onJump,
}: {
  taskId: string;
  body: string;
  payload: ReviewPayload | null;
  focus: FocusRequest | null;
  onFocusUsed: (token: number) => void;
  onJump: (ref: FileRef) => void;
}) {
  const tab = useTabUiStore((s) => s.reviewActiveTab[taskId] ?? 'report');
  const report = useMemo(() => (payload ? reviewFromStructured(payload as StructuredReview, body) : readReviewReport(body)), [payload, body]);
  return (
    <div className="review-pane">
      <SegmentedControl
        role="tablist"
        label="Review pane"
        options={PANE_OPTIONS}
        value={tab === 'changes' ? 'changes' : 'report'}
        onChange={(value) => useTabUiStore.getState().setReviewActiveTab(taskId, value)}
      />
      {tab === 'changes' ? (
        <DiffView taskId={taskId} payload={payload} focus={focus} onFocusUsed={onFocusUsed} />
      ) : (
        <ReportView taskId={taskId} report={report} payload={payload} onJump={onJump} />
      )}
    </div>
  );
}

export default function ReviewPanel({ taskId, active, readOnly, onStageClick, viewingStage }: StagePanelProps) {
  const { task: record, loading, refetch } = useTaskDetail(taskId);
  const summary = useTaskStore((s) => s.tasks[taskId]);
  const controller = useStageController(taskId, 'review');
  const binding = controller.binding.status;
  // A jump to a file is acted on once: the Changes view forgets it once used, and the tokens keep
  // counting so that a later jump to the same place is still a new one.
  const [focus, setFocus] = useState<FocusRequest | null>(null);
  const focusTokens = useRef(0);
  const focusUsed = useCallback((token: number) => setFocus((current) => (current?.token === token ? null : current)), []);
  const [claimsOpen, setClaimsOpen] = useState(false);
  const [changesOpen, setChangesOpen] = useState(false);
  const [cancelOpen, setCancelOpen] = useState(false);
  const [actionError, setActionError] = useState<ActionError | null>(null);
  useRereadOn(['quorvel:looped-back'], refetch);

  if (!record && loading) return <div className="empty-state">Loading task...</div>;
  if (!record) return <div className="empty-state">Task not found</div>;

  const title = (record.title as string | undefined) ?? summary?.title ?? '';
  const workflow = (record.workflow as { stages?: string[] } | undefined)?.stages;
  const body = typeof record.body === 'string' ? record.body : '';
  const payload = (record.reviewPayload as ReviewPayload | undefined) ?? null;
  const completed = summary?.status === 'completed';
  const lineage = <TaskLineageBadge taskId={taskId} record={record} summary={summary} />;

  const jump = (ref: FileRef) => {
    useTabUiStore.getState().setReviewActiveTab(taskId, 'changes');
    focusTokens.current += 1;
    setFocus({ file: ref.file, line: ref.line, token: focusTokens.current });
  };
  const pane = <ReviewPane taskId={taskId} body={body} payload={payload} focus={focus} onFocusUsed={focusUsed} onJump={jump} />;

  if (readOnly) {
    return (
      <div className="stage-panel">
        <StageNav taskId={taskId} currentStage={summary?.stage ?? 'review'} workflow={workflow} onStageClick={onStageClick} viewingStage={viewingStage} lineage={lineage} title={title} />
        <AmendmentBanner events={record.events} />
        <div className="split__content">{parseSections(body).length > 0 ? pane : <EmptyState icon="search">No review output available</EmptyState>}</div>
      </div>
    );
  }

  const approval = stageApprovalState(record);
  const reviewStatus = (record.stages as Record<string, { status?: string }> | undefined)?.review?.status ?? 'not_started';

  const approve = async () => {
    setActionError(null);
    // Set once the approval has landed: a later failure is only the move to the next stage.
    let approved = false;
    try {
      await controller.approve('release', {
        onApprove: () => {
          approved = true;
          markSectionsApproved(taskId, body);
        },
      });
    } catch (error) {
      if (noticeSyncConflict(error)) {
        void useTaskStore.getState().refresh().catch(() => undefined);
      } else {
        const title = approved ? 'The review was approved, but the next stage could not be started' : 'Could not approve the review';
        setActionError({ title, text: errorText(error) });
      }
      refetch();
    } finally {
      setClaimsOpen(false);
    }
  };

  const requestChanges = async (feedback: string) => {
    await loopBackToImplementation(taskId, feedback);
    refetch();
  };

  return (
    <div className="stage-panel">
      <StageNav
        taskId={taskId}
        currentStage="review"
        workflow={workflow}
        onStageClick={onStageClick}
        viewingStage={viewingStage}
        lineage={lineage}
        title={title}
        actions={<StartAbortActions controller={controller} stage="review" />}
      />
      <StartErrorCard title="Failed to start review agent" error={controller.startError} onRetry={() => void controller.start()} />
      <AmendmentBanner events={record.events} />
      {binding !== 'pending' ? (
        <SplitContainer
          taskId={taskId}
          stage="review"
          label="Resize terminal and sections panels"
          showTerminal
          terminal={
            <AgentTerminalPane controller={controller} taskId={taskId} stage="review" active={active} completed={completed} onRetry={() => void controller.start()} onAbortTask={() => setCancelOpen(true)} />
          }
          content={pane}
        />
      ) : (
        <EmptyState icon="search">Start the review agent to verify the implementation against requirements.</EmptyState>
      )}
      <ActionErrorCard error={actionError} onDismiss={() => setActionError(null)} />
      {approval.awaitingApproval ? (
        <ActionBar firstTask={isFirstTask(taskId)}>
          <Button variant="accent" attention loading={controller.approving} onClick={() => (hasBlockers(payload) ? setClaimsOpen(true) : void approve())}>
            <Icon name="check" size="sm" color="inherit" /> Approve Review
          </Button>
          <Button variant="ghost" onClick={() => setChangesOpen(true)}>
            Request Changes
          </Button>
        </ActionBar>
      ) : (
        reviewStatus === 'approved' && <StartNextBar taskId={taskId} controller={controller} next="release" label="Start Release" onError={setActionError} />
      )}
      <ClaimsDialog open={claimsOpen} claims={buildClaims(payload)} approving={controller.approving} onClose={() => setClaimsOpen(false)} onApprove={() => void approve()} onJump={jump} />
      <CancelTaskModal open={cancelOpen} onClose={() => setCancelOpen(false)} taskId={taskId} taskTitle={title} />
      <RequestChangesDialog open={changesOpen} onClose={() => setChangesOpen(false)} onSubmit={requestChanges} taskTitle={title} stage="review" initialFeedback={initialChangeRequest(body)} />
    </div>
  );
}
