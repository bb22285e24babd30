// The task tab's view of the scope stage: the agent's terminal beside the live scope preview,
// linked issues, and the builder's actions (start or resume, approve the initial and the full
// scope, request changes, start the next stage).
import { useEffect, useMemo, useRef, useState } from 'react';

import { sameProjectAsNow } from '../../app/projectCaches';
import { useTabUiStore } from '../../app/stores/tabUiStore';
import { toastError, useToastStore } from '../../app/stores/toastStore';
import { approveScope, linkIssue, listPtySessions, requestChanges, startStageAgent, unlinkIssue } from '../../ipc/commands';
import { errorText } from '../../ipc/errors';
import { listenBackendEvent } from '../../ipc/events';
import { ActionBar } from '../../ui/ActionBar';
import { Button } from '../../ui/Button';
import { Icon } from '../../ui/Icon';
import { useStageController } from '../agent/stageController';
import { findRunningSession, moveOnAndStart, stopTaskAgent } from '../agent/stageActions';
import { useStageExecutionStore } from '../agent/stageExecutionStore';
import { StageTerminal } from '../agent/StageTerminal';
import { claim, finish, stageKey } from '../agent/startOnce';
import { recordGateDecision } from '../autonomy/autonomyStore';
import { isFirstTask } from '../onboarding/activationFunnel';
import { latestContentRevision } from '../tasks/eventLog';
import { useLiveContent } from '../tasks/liveContent';
import { stageApprovalState, stageExpectedMs, stageStartLabel } from '../tasks/stages';
import { useTaskDetail } from '../tasks/taskDetail';
import { useTaskStore } from '../tasks/taskStore';
import {
  AgentFailedCard,
  AmendmentBanner,
  AutonomousCard,
  TaskLineageBadge,
  RequestChangesDialog,
  SplitContainer,
  StageNav,
  StoppedBanner,
  TerminalBar,
  useStaleFlag,
} from './Frame';
import { LinkedIssueList, LinkIssueForm, type LinkedIssue } from './LinkedIssues';
import { ActionErrorCard } from './PanelParts';
import { ScopePreview } from './ScopePreview';
import {
  alternativeStages,
  hasScopeOutput,
  isClassified,
  scopeState,
  storyBriefOf,
  suggestedFrom,
  type Classification,
} from './scopeModel';

export interface StagePanelProps {
  taskId: string;
  active: boolean;
  readOnly: boolean;
  onStageClick: (stage: string) => void;
  viewingStage: string | null;
}

const STATUS_TEXT: Record<string, string> = {
  running: 'Scoping...',
  completed: 'Scope generated',
  aborted: 'Scoping stopped',
  failed: 'Scope generation failed',
};

interface Workflow {
  tier?: string;
  template?: string;
  stages?: string[];
  rationale?: string;
}

function classificationFrom(workflow: Workflow | undefined): Classification | null {
  if (!workflow) return null;
  const stages = Array.isArray(workflow.stages) ? workflow.stages : [];
  return {
    tier: workflow.tier,
    template: workflow.template,
    stages,
    rationale: workflow.rationale,
    suggestedNextStage: Array.isArray(workflow.stages) ? suggestedFrom(stages) : undefined,
    fromEvent: false,
  };
}

export default function ScopePanel({ taskId, readOnly, onStageClick, viewingStage }: StagePanelProps) {
  const { task: record, loading, refetch } = useTaskDetail(taskId);
  const summary = useTaskStore((s) => s.tasks[taskId]);
  const live = useLiveContent(taskId, 'scope', record, refetch);
  const controller = useStageController(taskId, 'scope');
  const binding = controller.binding.status;
  const execution = useStageExecutionStore((s) => s.activeStages[taskId]);
  const claudeSessionId = useStageExecutionStore((s) => s.claudeSessionIds[taskId]);
  const technicalDetail = useTabUiStore((s) => s.technicalDetailExpanded[taskId] ?? false);
  const terminalExpanded = useTabUiStore((s) => s.terminalExpanded[taskId] ?? true);
  const [classification, setClassification] = useState<Classification | null>(() =>
    classificationFrom(record?.workflow as Workflow | undefined),
  );
  const [starting, setStarting] = useState(false);
  const [approvingInitial, setApprovingInitial] = useState(false);
  const [approvingFull, setApprovingFull] = useState(false);
  const [startingNext, setStartingNext] = useState(false);
  const [startError, setStartError] = useState<string | null>(null);
  const [requestOpen, setRequestOpen] = useState(false);
  const [linkOpen, setLinkOpen] = useState(false);
  const [agentStarted, setAgentStarted] = useState(false);
  const linkButton = useRef<HTMLButtonElement>(null);

  const body = typeof record?.body === 'string' ? record.body : null;
  const brief = useMemo(() => storyBriefOf(body), [body]);
  const outputPresent = hasScopeOutput(live.revision, body);
  const approval = stageApprovalState(record);
  const stages = record?.stages as Record<string, { status?: string }> | undefined;
  const state = scopeState({
    awaitingApproval: approval.awaitingApproval,
    content: live.content,
    scopeStatus: stages?.scope?.status ?? 'not_started',
    running: binding === 'running',
    liveRevision: live.revision,
  });
  const diskRevision = latestContentRevision(record?.events, 'scope');
  const stale = useStaleFlag(live.revision, diskRevision);
  const elapsed = controller.elapsedMs;

  // The classification follows the record; an event classifies ahead of it. A record whose
  // workflow differs from the one the last record held was classified again (by another window, a
  // collaborator's pull): it is shown, whatever was held.
  const heldRecordWorkflow = useRef<string | null>(null);
  useEffect(() => {
    if (!record) return;
    const workflow = record.workflow as Workflow | undefined;
    const key = JSON.stringify(workflow ?? null);
    const reclassified = heldRecordWorkflow.current !== null && heldRecordWorkflow.current !== key;
    heldRecordWorkflow.current = key;
    setClassification((held) => {
      if (workflow && (!held?.tier || reclassified)) return classificationFrom(workflow);
      if (!workflow && held?.tier) return null;
      return held;
    });
  }, [record]);

  useEffect(() => {
    let release: (() => void) | null = null;
    let gone = false;
    listenBackendEvent<{ taskId: string; tier: string; template: string; stages: string[]; rationale: string; suggestedNextStage: string }>(
      'mcp:workflow-classified',
      ({ payload }) => {
        if (payload?.taskId !== taskId) return;
        setClassification({
          tier: payload.tier,
          template: payload.template,
          stages: Array.isArray(payload.stages) ? payload.stages : [],
          rationale: payload.rationale,
          suggestedNextStage: payload.suggestedNextStage,
          fromEvent: true,
        });
      },
    ).then(
      (fresh) => (gone ? fresh() : (release = fresh)),
      () => undefined,
    );
    return () => {
      gone = true;
      release?.();
    };
  }, [taskId]);

  // The classification ends the scope agent's run in the panel.
  const completeBinding = controller.binding.complete;
  useEffect(() => {
    if (!classification?.fromEvent || binding !== 'running') return;
    const store = useStageExecutionStore.getState();
    const current = store.activeStages[taskId];
    if (current) store.setStageExecution(taskId, { ...current, status: 'completed' });
    completeBinding();
  }, [classification, binding, taskId, completeBinding]);

  useEffect(() => {
    if (live.revision > 0 && binding === 'completed') refetch();
  }, [live.revision, binding, refetch]);

  const startOrResume = async () => {
    if (starting) return;
    setStarting(true);
    setStartError(null);
    setClassification(null);
    const resume = outputPresent;
    try {
      await stopTaskAgent(taskId);
      const started = await startStageAgent(taskId, 'scope', resume ? 'continue' : 'start', resume ? (claudeSessionId ?? null) : null);
      setAgentStarted(true);
      refetch();
      if (started?.sessionId) controller.binding.register(started.sessionId, 'scope');
    } catch (error) {
      setStartError(errorText(error));
      // No agent started to classify afresh: the record's workflow still holds, and the next
      // stage is chosen from it.
      setClassification((held) => held ?? classificationFrom(record?.workflow as Workflow | undefined));
    } finally {
      setStarting(false);
    }
  };

  const approveInitial = async () => {
    if (approvingInitial) return;
    setApprovingInitial(true);
    setStartError(null);
    try {
      await stopTaskAgent(taskId);
      const started = await startStageAgent(taskId, 'scope', 'approve_initial', null);
      setAgentStarted(true);
      refetch();
      if (started?.sessionId) controller.binding.register(started.sessionId, 'scope');
    } catch (error) {
      setStartError(errorText(error));
    } finally {
      setApprovingInitial(false);
    }
  };

  const nextStageTarget = (stage?: string) => stage ?? classification?.suggestedNextStage ?? 'design';

  // Stops the bound agent, moves the task on and starts the next stage's agent.
  const moveOn = async (stage?: string, sameProject = sameProjectAsNow()) => {
    if (controller.binding.sessionId) await controller.binding.abort().catch(() => undefined);
    await moveOnAndStart(taskId, nextStageTarget(stage), 'scope', sameProject);
  };

  const approveFull = async () => {
    if (approvingFull) return;
    // The automatic approver may be moving this very stage on: one of the two does it.
    const key = stageKey(taskId, 'scope');
    if (!claim(key)) return;
    setApprovingFull(true);
    try {
      const needsYouSince = summary?.needsYouSince ?? null;
      const sameProject = sameProjectAsNow();
      await approveScope(taskId);
      recordGateDecision(taskId, 'scope', needsYouSince, 'approved');
      await moveOn(undefined, sameProject);
    } catch (error) {
      // The approval and the advance report their failures here, not silently.
      useToastStore.getState().addToast(errorText(error), 'error');
    } finally {
      finish(key);
      setApprovingFull(false);
      void useTaskStore.getState().refresh();
      refetch();
    }
  };

  const startNext = async (stage?: string) => {
    if (startingNext) return;
    setStartingNext(true);
    try {
      await moveOn(stage);
    } catch (error) {
      useToastStore.getState().addToast(errorText(error), 'error');
    } finally {
      setStartingNext(false);
      void useTaskStore.getState().refresh();
    }
  };

  const submitChanges = async (feedback: string) => {
    await requestChanges(taskId, feedback, 'scope');
    refetch();
    if (controller.binding.sessionId && binding === 'running') return;
    let running = false;
    try {
      running = Boolean(findRunningSession(await listPtySessions(), taskId));
    } catch {
      running = false;
    }
    if (!running) void startOrResume();
  };

  // A refusal reaches the form, which shows it and stays open.
  const link = async (input: { system: string; issueId: string; url: string | null; title: string | null }) => {
    await linkIssue({ id: taskId, ...input });
    refetch();
  };

  const unlink = (issue: LinkedIssue) => {
    unlinkIssue(taskId, issue.system, issue.id).then(
      () => refetch(),
      (error: unknown) => toastError(errorText(error)),
    );
  };

  if (!record && loading) return <div className="empty-state">Loading task...</div>;
  if (!record && !summary) return <div className="empty-state">Task not found</div>;

  const classified = isClassified(classification);
  const recordWorkflow = (record?.workflow as Workflow | undefined)?.stages;
  const workflow = classified ? classification.stages : recordWorkflow;
  const title = (record?.title as string | undefined) ?? summary?.title ?? '';
  const lineage = <TaskLineageBadge taskId={taskId} record={record} summary={summary} />;
  const linkedIssues = (Array.isArray(record?.linkedIssues) ? record.linkedIssues : []) as LinkedIssue[];
  const preview = (
    <ScopePreview
      taskId={taskId}
      content={live.content}
      revision={live.revision}
      brief={brief}
      body={body}
      workflow={{ tier: classification?.tier, template: classification?.template, stages: classification?.stages ?? [], classified }}
      technicalDetail={technicalDetail}
      onToggleTechnicalDetail={() => useTabUiStore.getState().toggleTechnicalDetailExpanded(taskId)}
      stale={stale}
    />
  );

  if (readOnly) {
    return (
      <div className="stage-panel">
        <StageNav taskId={taskId} currentStage={summary?.stage ?? 'scope'} workflow={workflow} onStageClick={onStageClick} viewingStage={viewingStage} lineage={lineage} title={title} />
        <div className="split__content">
          {outputPresent ? (
            preview
          ) : (
            <div className="empty-state">
              <Icon name="scan" />
              No scope output available
            </div>
          )}
        </div>
      </div>
    );
  }

  const completed = summary?.status === 'completed';
  const navActions = (
    <>
      <LinkedIssueList issues={linkedIssues} onRemove={unlink} />
      <Button ref={linkButton} variant="ghost" size="sm" onClick={() => setLinkOpen((v) => !v)}>
        <Icon name="add" size="sm" color="inherit" /> Link issue
      </Button>
      {(state === 'cold' || state === 'resume_only') && (
        <Button variant="ghost" size="sm" loading={starting} onClick={() => void startOrResume()}>
          <Icon name="run" size="sm" color="inherit" />
          {state === 'cold' ? 'Start Scoping' : 'Resume Scoping'}
        </Button>
      )}
      {binding === 'running' && (
        <Button variant="secondary" size="sm" aria-label="Abort scope generation" loading={controller.aborting} onClick={() => void controller.abort()}>
          Abort
        </Button>
      )}
    </>
  );

  const showPreview = agentStarted || binding !== 'pending' || outputPresent || brief.trim() !== '';
  const terminalPane = (
    <>
      <TerminalBar taskId={taskId} status={binding} text={STATUS_TEXT[binding] ?? ''} />
      {binding === 'failed' && !completed && (
        <AgentFailedCard
          stage="scope"
          exitCode={controller.binding.lastExitCode}
          retryAttempt={execution?.retryAttempt}
          onRetry={() => void startOrResume()}
          onViewLogs={() => useTabUiStore.getState().setTerminalExpanded(taskId, true)}
        />
      )}
      {binding === 'aborted' && !completed && <StoppedBanner stage="scope" onResume={() => void startOrResume()} />}
      <ActionErrorCard error={controller.abortError} onDismiss={controller.dismissAbortError} />
      {binding === 'running' && summary?.mode === 'autonomous' && (
        <AutonomousCard stage="scope" elapsedMs={elapsed} expectedMs={stageExpectedMs('scope')} onAbort={() => void controller.abort()} />
      )}
      {/* The terminal widget is borrowed once an agent is bound and given back while collapsed. */}
      {binding !== 'pending' && terminalExpanded && <StageTerminal controller={controller} taskId={taskId} stage="scope" />}
    </>
  );

  const content = (
    <>
      {showPreview ? (
        preview
      ) : (
        <div className="empty-state">
          <Icon name="scan" />
          No scope output yet. Start scoping from the navbar.
        </div>
      )}
      {binding === 'failed' && !outputPresent && (
        <div className="card card--error">
          <div className="card__title">Scope generation failed</div>
          <div>The agent encountered an error. Check the terminal output above for details.</div>
          <div>
            <Button size="sm" onClick={() => void startOrResume()}>
              Retry
            </Button>
          </div>
        </div>
      )}
    </>
  );

  const suggested = classification?.suggestedNextStage;
  const firstTask = isFirstTask(taskId);
  return (
    <div className="stage-panel">
      <StageNav
        taskId={taskId}
        currentStage={summary?.stage ?? 'scope'}
        workflow={workflow}
        onStageClick={onStageClick}
        viewingStage={viewingStage}
        actions={navActions}
        lineage={lineage}
        title={title}
      />
      <AmendmentBanner events={record?.events} />
      {startError && (
        <div className="card card--error" role="alert">
          <div className="card__title">Failed to start scope generation</div>
          <div>{startError}</div>
          <div>
            <Button size="sm" onClick={() => void startOrResume()}>
              Retry
            </Button>
          </div>
        </div>
      )}
      <SplitContainer
        taskId={taskId}
        stage="scope"
        label="Resize terminal and preview panels"
        showTerminal={binding !== 'pending'}
        terminal={terminalPane}
        content={content}
      />
      {(state === 'awaiting_initial' || state === 'awaiting_full') && (
        <ActionBar firstTask={firstTask}>
          {state === 'awaiting_initial' ? (
            <Button variant="accent" attention loading={approvingInitial} onClick={() => void approveInitial()}>
              <Icon name="check" size="sm" color="inherit" /> Approve Initial Scope
            </Button>
          ) : (
            <Button variant="accent" attention loading={approvingFull} onClick={() => void approveFull()}>
              <Icon name="check" size="sm" color="inherit" /> Approve Scope
            </Button>
          )}
          <Button variant="ghost" onClick={() => setRequestOpen(true)}>
            Request Changes
          </Button>
          {binding !== 'running' && (
            <Button variant="ghost" loading={starting} onClick={() => void startOrResume()}>
              <Icon name="run" size="sm" color="inherit" /> Resume Session
            </Button>
          )}
        </ActionBar>
      )}
      {state === 'approved' && (
        <ActionBar firstTask={firstTask}>
          <Button variant="accent" attention loading={startingNext} onClick={() => void startNext(suggested)}>
            {classified && suggested ? stageStartLabel(suggested) : 'Start Next Stage'}
          </Button>
          {alternativeStages(classification).map((stage) => (
            <Button key={stage} variant="ghost" disabled={startingNext} onClick={() => void startNext(stage)}>
              {stageStartLabel(stage) === '—' ? stage : stageStartLabel(stage)}
            </Button>
          ))}
        </ActionBar>
      )}
      <RequestChangesDialog
        open={requestOpen}
        onClose={() => setRequestOpen(false)}
        onSubmit={submitChanges}
        taskTitle={title}
        stage="scope"
      />
      {linkOpen && <LinkIssueForm anchor={linkButton} onClose={() => setLinkOpen(false)} onLink={link} />}
    </div>
  );
}
