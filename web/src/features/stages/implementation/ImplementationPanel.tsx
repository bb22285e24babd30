// The implementation stage, planned as numbered phases: the implementer's terminal beside the intel
// pane (progress, changes, run terminal, manual tests, test results), the phase approval bar and
// the banners that explain what happened. The panel drives the agent: it starts the next phase
// after an approval, resumes a stopped agent and advances the stage after the last phase.
import { lazy, Suspense, useEffect, useRef, useState, type ReactElement } from 'react';

import { sameProjectAsNow } from '../../../app/projectCaches';
import { useTabUiStore } from '../../../app/stores/tabUiStore';
import { approveStage, listPtySessions, requestChanges, startStageAgent } from '../../../ipc/commands';
import { errorText } from '../../../ipc/errors';
import { listenBackendEvents } from '../../../ipc/events';
import { Button } from '../../../ui/Button';
import { Icon } from '../../../ui/Icon';
import { moveTabFocus } from '../../../ui/keys';
import { useStageController } from '../../agent/stageController';
import { findRunningSession, moveOnAndStart, stopBoundOrRunning } from '../../agent/stageActions';
import { useAgentActivity, useStageExecutionStore } from '../../agent/stageExecutionStore';
import { claim, finish, PHASE_KEY_HOLD_MS, phaseKey } from '../../agent/startOnce';
import { effectivePolicy } from '../../autonomy/gatePolicy';
import { useRunTerminalStore } from '../../run/runTerminalStore';
import { useTaskDetail } from '../../tasks/taskDetail';
import { useTaskStore } from '../../tasks/taskStore';
import { AmendmentBanner, SplitContainer, StageNav, TaskLineageBadge } from '../Frame';
import { ActionErrorCard, AgentTerminalPane, StageDialogs, type ActionError } from '../PanelParts';
import type { StagePanelProps } from '../ScopePanel';
import '../stagePanel.css';
import { implementationValues, intelTabs, tabName, type IntelTab } from './implementationModel';
import { ImplementationOverview, LoopBackBanner, PhaseApprovalBar, WorktreeDriftBanner } from './PhaseParts';
import { numeric } from '../../tasks/eventLog';
import { manualTestList, testRuns } from './progressModel';
import { ImplementationProgressPanel, ManualTestPhaseStrip, ManualTestsPanel, TestResultsPanel } from './ProgressPanes';
import { prefetchDiff } from '../../diff/diffRequests';
import { diffView } from '../../diff/diffViewLoader';
import { implementationDiffRevision } from './diffPrefetch';

const DiffView = diffView.Component;
const RunPane = lazy(() => import('../../run/RunPane'));

const DRIFT_RECOVERED = 'ERR_WORKTREE_DRIFT_RECOVERED:';

function IntelTabStrip({ tabs, active, onSelect }: { tabs: IntelTab[]; active: string; onSelect: (id: IntelTab['id']) => void }) {
  return (
    <div className="intel-tabs" role="tablist" aria-label="Intel sections">
      {tabs.map((tab) => (
        <button
          key={tab.id}
          type="button"
          role="tab"
          id={`intel-tab-${tab.id}`}
          aria-controls={`intel-panel-${tab.id}`}
          aria-selected={tab.id === active}
          aria-label={tabName(tab)}
          tabIndex={tab.id === active ? 0 : -1}
          className="intel-tab"
          onClick={() => onSelect(tab.id)}
          onKeyDown={(event) => {
            const next = moveTabFocus(event);
            if (next !== null) onSelect(tabs[next].id);
          }}
        >
          <Icon name={tab.icon} size="sm" color="inherit" /> {tab.label}
          {tab.attention && <span className="intel-tab__dot" data-attention={tab.attention} aria-hidden="true" />}
        </button>
      ))}
    </div>
  );
}

export default function ImplementationPanel({ taskId, active, readOnly, onStageClick, viewingStage }: StagePanelProps) {
  const { task: record, refetch } = useTaskDetail(taskId);
  const summary = useTaskStore((s) => s.tasks[taskId]);
  const controller = useStageController(taskId, 'implementation');
  const binding = controller.binding;
  const status = binding.status;
  const view = useStageExecutionStore((s) => {
    if (s.activeStages[taskId]?.status === 'running') return 'terminal';
    return s.ptySessions[taskId] ? (s.implementationView[taskId] ?? 'overview') : 'overview';
  });
  const liveProgress = useStageExecutionStore((s) => s.phaseProgress[taskId]);
  // A read-only panel's phase under way runs no more, unless its agent is still at work here (the
  // task closed elsewhere): the closed task's card offers to stop that one.
  const agentLeft = useAgentActivity(taskId) !== 'none';
  const storedTab = useTabUiStore((s) => s.intelActiveTab[taskId]);
  const runAlive = useRunTerminalStore((s) => s.getSession(taskId)?.status === 'alive');
  const [starting, setStarting] = useState(false);
  const [startError, setStartError] = useState<string | null>(null);
  const [advancing, setAdvancing] = useState(false);
  const [cancelOpen, setCancelOpen] = useState(false);
  const [changesOpen, setChangesOpen] = useState(false);
  const [selectedPhase, setSelectedPhase] = useState<number | null>(null);
  const [actionError, setActionError] = useState<ActionError | null>(null);
  const busy = useRef({ starting: false, advancing: false });

  const values = implementationValues(record);
  const events = record?.events;
  const completed = summary?.status === 'completed';
  const title = summary?.title ?? (record?.title as string | undefined) ?? '';
  const workflow = (record?.workflow as { stages?: string[] } | undefined)?.stages;
  const setView = (v: 'terminal' | 'overview') => useStageExecutionStore.getState().setImplementationView(taskId, v);

  const register = (sessionId: string) => binding.register(sessionId, 'implementation');

  const launch = async (mode: 'continue' | null, resume: string | null, abortFirst: boolean) => {
    if (busy.current.starting) return;
    busy.current.starting = true;
    setStarting(true);
    setStartError(null);
    setView('terminal');
    try {
      if (abortFirst) await stopBoundOrRunning(binding, taskId);
      const result = await startStageAgent(taskId, 'implementation', mode, resume);
      register(result.sessionId);
    } catch (error) {
      setStartError(errorText(error));
    } finally {
      busy.current.starting = false;
      setStarting(false);
    }
  };
  const startPhase = () => void launch(null, null, true);
  // A resumed agent picks up its own conversation when the terminal showed its id.
  const resume = () => (binding.claudeSessionId ? void launch('continue', binding.claudeSessionId, false) : startPhase());
  const continueAgent = async () => {
    try {
      const result = await startStageAgent(taskId, 'implementation', 'continue', null);
      register(result.sessionId);
    } catch (error) {
      setStartError(errorText(error));
    }
  };

  const advance = async () => {
    if (busy.current.advancing) return;
    busy.current.advancing = true;
    setAdvancing(true);
    setActionError(null);
    try {
      const sameProject = sameProjectAsNow();
      if (binding.sessionId) await binding.abort().catch(() => undefined);
      if (!sameProject()) return;
      await approveStage(taskId, 'implementation');
      await moveOnAndStart(taskId, values.next, 'implementation', sameProject);
      void useTaskStore.getState().refresh();
    } catch (error) {
      // A drift was recorded and the gate re-armed; the drift banner explains it.
      const text = errorText(error);
      if (!text.startsWith(DRIFT_RECOVERED)) setActionError({ title: `Could not advance to ${values.next}`, text });
    } finally {
      busy.current.advancing = false;
      setAdvancing(false);
    }
  };

  // Handlers read the latest values through a ref: a subscription lives across renders.
  const latest = useRef({ record, advance, continueAgent });
  latest.current = { record, advance, continueAgent };

  useEffect(
    () =>
      listenBackendEvents({
        'mcp:phase-complete': (p: { taskId?: string }) => p?.taskId === taskId && refetch(),
        'mcp:test-results': (p: { taskId?: string }) => p?.taskId === taskId && refetch(),
        'mcp:manual-tests': (p: { taskId?: string }) => p?.taskId === taskId && refetch(),
        'quorvel:looped-back': () => refetch(),
        'quorvel:phase-changes-requested': (p: { taskId?: string }) => p?.taskId === taskId && refetch(),
        'quorvel:phase-approved': (p: { taskId?: string; isFinalPhase?: boolean; newPhase?: number }) => {
          if (p?.taskId !== taskId) return;
          refetch();
          if (p.isFinalPhase) {
            // A builder who approved the last phase by hand approved the stage too; under an
            // automatic gate the approver moves the task on.
            if (effectivePolicy(latest.current.record?.gatePolicies, 'implementation') === 'stop') void latest.current.advance();
            return;
          }
          // One start per approval: the automatic approver may be starting this very phase.
          const key = phaseKey(taskId, typeof p.newPhase === 'number' ? p.newPhase : -1);
          if (!claim(key)) return;
          void latest.current.continueAgent().finally(() => finish(key, PHASE_KEY_HOLD_MS));
        },
        'quorvel:worktree-drift-recovered': (p: { taskId?: string }) => {
          if (p?.taskId !== taskId) return;
          refetch();
          void latest.current.continueAgent();
        },
        'mcp:progress': (p: { taskId?: string; phase?: unknown; percentage?: unknown; description?: unknown }) => {
          if (p?.taskId !== taskId) return;
          const phase = numeric(p.phase);
          const percentage = numeric(p.percentage);
          if (phase === undefined || percentage === undefined) return;
          useStageExecutionStore.getState().setPhaseProgress(taskId, phase, percentage, typeof p.description === 'string' ? p.description : '');
        },
      }),
    [taskId, refetch],
  );

  // The overview gives way to a running agent of the task.
  useEffect(() => {
    if (view !== 'overview' || readOnly) return undefined;
    let gone = false;
    listPtySessions().then(
      (sessions) => {
        const found = !gone && Array.isArray(sessions) ? findRunningSession(sessions, taskId) : undefined;
        if (!found) return;
        const exec = useStageExecutionStore.getState();
        exec.setPtySession(taskId, found.sessionId);
        exec.setStageExecution(taskId, { taskId, stage: 'implementation', status: 'running', progress: 0, startedAt: new Date().toISOString() });
        exec.setImplementationView(taskId, 'terminal');
      },
      () => undefined,
    );
    return () => {
      gone = true;
    };
  }, [view, readOnly, taskId]);

  // The terminal view falls back to the overview once no agent of the task runs any more.
  const readyToAdvance = values.readyToAdvance;
  useEffect(() => {
    if (view !== 'terminal' || readOnly || readyToAdvance || starting || ['aborted', 'completed', 'failed'].includes(status)) return undefined;
    let gone = false;
    listPtySessions().then(
      (sessions) => {
        if (gone || !Array.isArray(sessions)) return;
        const found = findRunningSession(sessions, taskId);
        if (found && status === 'pending' && !binding.reconnected) binding.register(found.sessionId, 'implementation');
        else if (!found && status === 'pending') setView('overview');
      },
      () => undefined,
    );
    return () => {
      gone = true;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [view, readOnly, readyToAdvance, starting, status, taskId]);

  // When approval becomes armed, the Tests tab comes forward once.
  const wasArmed = useRef(values.armed);
  const tabs = intelTabs({ readOnly, hasWorktree: Boolean(record?.worktreePath), runAlive, events, values, selectedPhase });
  const hasTests = tabs.some((t) => t.id === 'tests');
  useEffect(() => {
    if (values.armed && !wasArmed.current && hasTests) useTabUiStore.getState().setIntelActiveTab(taskId, 'tests');
    wasArmed.current = values.armed;
  }, [values.armed, hasTests, taskId]);
  const activeTab = tabs.some((t) => t.id === storedTab) ? (storedTab as IntelTab['id']) : 'phase';
  const hasChanges = tabs.some((t) => t.id === 'changes');
  const diffRevision = implementationDiffRevision(record);
  // The change is asked for at once, while the viewer's code is still loading (the task's view
  // asked already when the task opened; a new revision asks here).
  useEffect(() => {
    if (hasChanges) prefetchDiff(taskId, diffRevision, true);
  }, [hasChanges, taskId, diffRevision]);

  const lineage = <TaskLineageBadge taskId={taskId} record={record} summary={summary} />;
  const latestRunFailed = (testRuns(events)[0]?.failed ?? 0) > 0;

  const panels: Record<IntelTab['id'], () => ReactElement | null> = {
    phase: () => (
      <ImplementationProgressPanel
        taskId={taskId}
        completedPhases={values.approved}
        totalPhases={typeof record?.totalPhases === 'number' ? record.totalPhases : 0}
        events={events}
        livePhaseProgress={readOnly ? undefined : liveProgress}
        loopBackHistory={values.loopBack.history}
        phaseOutcomes={values.outcomes}
        phases={values.plan}
        phaseStatus={values.phaseStatus}
        stopped={readOnly && !agentLeft}
      />
    ),
    changes: () => (
      <DiffView taskId={taskId} includeWorkingTree headerNote="includes uncommitted work" currentLabel="working tree" revisionKey={diffRevision} />
    ),
    run: () => (
      <Suspense fallback={null}>
        <RunPane taskId={taskId} active={active} />
      </Suspense>
    ),
    tests: () => (
      <ManualTestsPanel
        taskId={taskId}
        events={events}
        currentPhase={values.current}
        selectedPhase={selectedPhase}
        readOnly={readOnly ? true : undefined}
        onBackToCurrent={selectedPhase !== null ? () => setSelectedPhase(null) : undefined}
        phaseStrip={
          <ManualTestPhaseStrip
            currentPhase={values.current}
            totalPhases={values.total}
            selectedPhase={selectedPhase}
            events={events}
            onSelectPhase={(n) => setSelectedPhase(n === values.current ? null : n)}
          />
        }
      />
    ),
    results: () => <TestResultsPanel events={events} currentPhase={values.current} />,
  };

  const intel = (
    <div className="intel">
      <IntelTabStrip tabs={readOnly ? tabs.map((t) => (t.id === 'results' && latestRunFailed ? t : { ...t, attention: undefined })) : tabs} active={activeTab} onSelect={(id) => useTabUiStore.getState().setIntelActiveTab(taskId, id)} />
      {tabs.map((tab) => (
        <div key={tab.id} role="tabpanel" id={`intel-panel-${tab.id}`} aria-labelledby={`intel-tab-${tab.id}`} hidden={tab.id !== activeTab} className="intel__panel">
          {panels[tab.id]()}
        </div>
      ))}
    </div>
  );

  if (readOnly) {
    return (
      <div className="stage-panel">
        <StageNav taskId={taskId} currentStage={summary?.stage ?? 'implementation'} workflow={workflow} onStageClick={onStageClick} viewingStage={viewingStage} lineage={lineage} title={title} />
        <div className="split__content">{intel}</div>
      </div>
    );
  }

  // A phase that waits for the builder is offered even when no agent runs any more (the agent may
  // have ended after handing it over): the overview alone would leave it unreachable.
  if (view === 'overview' && !readyToAdvance && !values.armed) {
    return (
      <div className="stage-panel">
        <StageNav taskId={taskId} currentStage="implementation" workflow={workflow} onStageClick={onStageClick} viewingStage={viewingStage} lineage={lineage} title={title} />
        {startError && (
          <div className="card card--error" role="alert">
            Failed to start implementation agent: {startError}
          </div>
        )}
        <ImplementationOverview taskId={taskId} onStart={startPhase} starting={starting} />
      </div>
    );
  }

  const revising = values.pendingRevision;
  const navActions = (
    <>
      <span className="stage-nav__label">
        Implementation · Phase {values.current} of {values.total}
      </span>
      {readyToAdvance && (
        <>
          <Button variant="ghost" size="sm" disabled={revising} title={revising ? 'Revision in progress — wait for the agent to finish' : undefined} onClick={() => setChangesOpen(true)}>
            Request Changes
          </Button>
          <Button
            variant="accent"
            size="sm"
            disabled={revising}
            loading={advancing}
            title={revising ? 'Revision in progress — wait for the agent to finish' : undefined}
            onClick={() => void advance()}
          >
            <Icon name="arrow-r" size="sm" color="inherit" /> {values.advanceLabel}
          </Button>
        </>
      )}
      {status === 'running' && (
        <Button variant="secondary" size="sm" aria-label="Abort implementation agent" loading={controller.aborting} onClick={() => void controller.abort().then(() => setView('terminal'))}>
          Abort
        </Button>
      )}
      <Button variant="ghost" size="sm" onClick={() => setCancelOpen(true)}>
        Cancel Task
      </Button>
    </>
  );

  const submitChanges = async (feedback: string) => {
    await requestChanges(taskId, feedback, 'implementation');
    refetch();
    try {
      const running = findRunningSession(await listPtySessions(), taskId);
      if (running) return;
    } catch {
      // treated as no running session
    }
    await continueAgent();
  };

  return (
    <div className="stage-panel">
      <StageNav taskId={taskId} currentStage="implementation" workflow={workflow} onStageClick={onStageClick} viewingStage={viewingStage} actions={navActions} lineage={lineage} title={title} />
      {values.loopBack.active && values.loopBack.mostRecent !== undefined && <LoopBackBanner entry={values.loopBack.mostRecent as never} />}
      {startError && (
        <div className="card card--error" role="alert">
          Failed to start implementation agent: {startError}
        </div>
      )}
      {values.drift && <WorktreeDriftBanner drift={values.drift} />}
      <AmendmentBanner events={events} />
      <ActionErrorCard error={actionError} onDismiss={() => setActionError(null)} />
      <SplitContainer
        taskId={taskId}
        stage="implementation"
        label="Resize terminal and progress panels"
        showTerminal
        terminal={
          <AgentTerminalPane
            controller={controller}
            taskId={taskId}
            stage="implementation"
            active={active}
            completed={completed}
            collapsible={false}
            phase={values.current}
            onRetry={resume}
            onAbortTask={() => setCancelOpen(true)}
            stoppedWhen={readyToAdvance ? [] : ['aborted', 'completed']}
          />
        }
        content={intel}
      />
      {values.armed && (
        <PhaseApprovalBar
          taskId={taskId}
          phase={values.current}
          title={values.phaseTitle}
          finalPhase={values.finalPhase}
          phaseStatus={values.phaseStatus}
          feedback={values.changeRequest?.feedback}
          requestedAt={values.changeRequest?.timestamp}
          next={values.next}
          manualTests={manualTestList(events, values.current - 1)?.items}
        />
      )}
      <StageDialogs
        taskId={taskId}
        title={title}
        stage="implementation"
        cancelOpen={cancelOpen}
        onCloseCancel={() => setCancelOpen(false)}
        changesOpen={changesOpen}
        onCloseChanges={() => setChangesOpen(false)}
        onSubmitChanges={submitChanges}
      />
    </div>
  );
}
