// The architecture stage in two passes: the architect asks the builder's decisions, then drafts the
// full architecture from them. The architect's terminal sits beside the architecture preview (or,
// for an architecture written as plain Markdown, its sections with a summary, risks and decisions).
import { useEffect, useMemo, useRef, useState } from 'react';

import { useTabUiStore } from '../../../app/stores/tabUiStore';
import { recordArchitectureDecisions, requestChanges, resetArchitectureIntel, startStageAgent } from '../../../ipc/commands';
import { errorText } from '../../../ipc/errors';
import { useBackendEvent } from '../../../ipc/events';
import { ActionBar } from '../../../ui/ActionBar';
import { Badge } from '../../../ui/controls';
import { Button } from '../../../ui/Button';
import { Icon } from '../../../ui/Icon';
import { useStageController } from '../../agent/stageController';
import { stopBoundOrRunning } from '../../agent/stageActions';
import { useStageExecutionStore } from '../../agent/stageExecutionStore';
import { isFirstTask } from '../../onboarding/activationFunnel';
import { latestContentRevision } from '../../tasks/eventLog';
import { useLiveContent } from '../../tasks/liveContent';
import { checkArchitectureIntel } from '../../tasks/readers/design';
import { reviewDigest } from '../../tasks/readers/review';
import { parseSections } from '../../tasks/readers/sections';
import { stageApprovalState } from '../../tasks/stages';
import { useTaskDetail } from '../../tasks/taskDetail';
import { useTaskStore } from '../../tasks/taskStore';
import { AmendmentBanner, SplitContainer, StageNav, StaleBadge, TaskLineageBadge, useStaleFlag } from '../Frame';
import { ActionErrorCard, AgentTerminalPane, EmptyState, markSectionsApproved, StageDialogs, StartErrorCard, StartNextBar, type ActionError } from '../PanelParts';
import type { StagePanelProps } from '../ScopePanel';
import { SectionCard } from '../SectionCard';
import '../stagePanel.css';
import { ArchitecturePreview } from './ArchitecturePreview';
import { clearStoredDrafts, isDrafting, loadStoredDrafts, normaliseAnswers, panelState, passOf, storeDrafts, type Answers } from './architectureModel';
import { onActivateKey } from '../../../ui/keys';

const FLAG_BADGES = { high: { text: 'High', variant: 'error' }, medium: { text: 'Medium', variant: 'warning' } } as const;

function SectionsView({ taskId, content, readOnly, isStale }: { taskId: string; content: string; readOnly: boolean; isStale: boolean }) {
  const sections = useMemo(() => parseSections(content), [content]);
  const digest = useMemo(() => reviewDigest(sections), [sections]);
  const states = useStageExecutionStore((s) => s.sectionStates[taskId]);
  const progress = states ? Object.values(states) : [];
  const reviewed = progress.filter((s) => s.approval === 'approved').length;
  const root = useRef<HTMLDivElement>(null);
  const scrollTo = (heading: string) =>
    root.current?.querySelector(`[data-section-heading="${CSS.escape(heading)}"]`)?.scrollIntoView({ behavior: 'smooth', block: 'start' });
  const setApproval = (heading: string, approval: string) => useStageExecutionStore.getState().setSectionApproval(taskId, heading, approval);
  return (
    <div className="preview" ref={root} data-stage="architecture">
      <div className="preview__header">
        <Icon name="layers" size="sm" /> Architecture
        <StaleBadge stale={isStale} />
      </div>
      {digest.summary && (
        <div className="card">
          <div className="card__title">Summary</div>
          <div data-recording-block="">{digest.summary}</div>
        </div>
      )}
      {digest.riskFlags.length > 0 && (
        <div className="card">
          <div className="card__title">Risk Flags</div>
          {digest.riskFlags.map((flag, i) => {
            const badge = FLAG_BADGES[flag.severity] ?? { text: 'Low', variant: 'default' };
            return (
              <div
                key={i}
                className="risk-flag"
                role="button"
                tabIndex={0}
                onClick={() => scrollTo(flag.sourceSection)}
                onKeyDown={onActivateKey(() => scrollTo(flag.sourceSection))}
              >
                <Badge variant={badge.variant}>{badge.text}</Badge> <span data-recording-block="">{flag.description}</span>
              </div>
            );
          })}
        </div>
      )}
      {digest.decisions.length > 0 && (
        <div className="card">
          <div className="card__title">Decisions</div>
          <ul data-recording-block="">
            {digest.decisions.map((d, i) => (
              <li key={i}>{d.text}</li>
            ))}
          </ul>
        </div>
      )}
      {progress.length > 0 && (
        <div className="muted">
          {reviewed} of {progress.length} sections reviewed
        </div>
      )}
      {sections.map((section) => (
        <SectionCard
          key={section.heading}
          section={section}
          approval={readOnly ? 'approved' : states?.[section.heading]?.approval ?? 'pending'}
          readOnly={readOnly}
          onApprove={() => setApproval(section.heading, 'approved')}
          onRequestChanges={() => setApproval(section.heading, 'changes-requested')}
        />
      ))}
    </div>
  );
}

export default function ArchitecturePanel({ taskId, active, readOnly, onStageClick, viewingStage }: StagePanelProps) {
  const { task: record, loading, refetch } = useTaskDetail(taskId);
  const summary = useTaskStore((s) => s.tasks[taskId]);
  const live = useLiveContent(taskId, 'architecture', record, refetch);
  const content = live.content ?? '';
  const headings = useMemo(() => parseSections(content).map((s) => s.heading), [content]);
  const controller = useStageController(taskId, 'architecture', headings);
  const status = controller.binding.status;
  const drafts = useTabUiStore((s) => s.architectureDecisionDrafts[taskId]);
  const technical = useTabUiStore((s) => s.technicalDetailExpanded[taskId] ?? false);
  const [busy, setBusy] = useState<'submitting' | 'resuming' | 'restarting' | null>(null);
  const [cancelOpen, setCancelOpen] = useState(false);
  const [changesOpen, setChangesOpen] = useState(false);
  const [actionError, setActionError] = useState<ActionError | null>(null);
  const stale = useStaleFlag(live.revision, latestContentRevision(record?.events, 'architecture'));
  const answers = normaliseAnswers(drafts);

  useBackendEvent<{ taskId?: string; stage?: string }>('mcp:stage-content-updated', (payload) => {
    if (payload?.taskId === taskId && payload.stage === 'architecture') refetch();
  });

  // Drafts kept in local storage come back after a reload.
  useEffect(() => {
    const ui = useTabUiStore.getState();
    if (Object.keys(ui.getArchitectureDecisionDrafts(taskId)).length > 0) return;
    const stored = loadStoredDrafts(taskId);
    if (Object.keys(stored).length > 0) ui.setArchitectureDecisionDrafts(taskId, stored);
  }, [taskId]);

  if (!record && loading) return <div className="empty-state">Loading task...</div>;
  if (!record) return <div className="empty-state">Task not found</div>;

  const title = summary?.title ?? (record.title as string | undefined) ?? '';
  const workflow = (record.workflow as { stages?: string[] } | undefined)?.stages;
  const body = typeof record.body === 'string' ? record.body : '';
  const intel = checkArchitectureIntel(record.architectureIntel) as Record<string, unknown> | undefined;
  const pass = passOf(intel, content);
  const drafting = isDrafting(record.events, pass);
  const completed = summary?.status === 'completed';
  const lineage = <TaskLineageBadge taskId={taskId} record={record} summary={summary} />;
  const setAnswers = (next: Answers) => {
    useTabUiStore.getState().setArchitectureDecisionDrafts(taskId, next);
    storeDrafts(taskId, next);
  };
  const clearDrafts = () => {
    useTabUiStore.getState().clearArchitectureDecisionDrafts(taskId);
    clearStoredDrafts(taskId);
  };

  const preview = intel ? (
    <ArchitecturePreview
      taskId={taskId}
      intel={intel}
      body={body}
      answers={answers}
      onAnswersChange={setAnswers}
      drafting={drafting}
      technicalDetailExpanded={technical}
      onTechnicalDetailToggle={() => useTabUiStore.getState().toggleTechnicalDetailExpanded(taskId)}
      isStale={stale}
    />
  ) : parseSections(content).length > 0 ? (
    <SectionsView taskId={taskId} content={content} readOnly={false} isStale={stale} />
  ) : null;

  if (readOnly) {
    const recorded = intel ? normaliseAnswers(intel.answers) : {};
    return (
      <div className="stage-panel">
        <StageNav taskId={taskId} currentStage={summary?.stage ?? 'architecture'} workflow={workflow} onStageClick={onStageClick} viewingStage={viewingStage} lineage={lineage} title={title} />
        <div className="split__content">
          {intel ? (
            <ArchitecturePreview
              taskId={taskId}
              intel={intel}
              body={body}
              answers={Object.keys(recorded).length > 0 ? recorded : answers}
              onAnswersChange={() => undefined}
              drafting={false}
              readOnly
              technicalDetailExpanded={technical}
              onTechnicalDetailToggle={() => useTabUiStore.getState().toggleTechnicalDetailExpanded(taskId)}
              isStale={false}
            />
          ) : parseSections(content).length > 0 ? (
            <SectionsView taskId={taskId} content={content} readOnly isStale={false} />
          ) : (
            <EmptyState icon="layers">No architecture output available</EmptyState>
          )}
        </div>
      </div>
    );
  }

  const state = panelState({
    awaitingApproval: stageApprovalState(record).awaitingApproval,
    pass,
    architectureStatus: (record.stages as Record<string, { status?: string }> | undefined)?.architecture?.status,
    running: status === 'running',
    liveRevision: live.revision,
    hadSession: status !== 'pending',
  });

  const abortRunning = () => stopBoundOrRunning(controller.binding, taskId);
  // Submit, resume and restart leave the panel as it was when they fail; the reason is shown.
  // `title` may be worked out at the failure, from how far the work got.
  const guarded = async (which: 'submitting' | 'resuming' | 'restarting', title: string | (() => string), work: () => Promise<void>) => {
    if (busy) return;
    setBusy(which);
    setActionError(null);
    try {
      await work();
    } catch (error) {
      setActionError({ title: typeof title === 'string' ? title : title(), text: errorText(error) });
    } finally {
      setBusy(null);
    }
  };
  const submitDecisions = () => {
    // Set once the decisions are on record: a later failure is only the agent's start.
    let recorded = false;
    return guarded(
      'submitting',
      () => (recorded ? 'The decisions were recorded, but the architecture agent could not be started' : 'Could not submit the decisions'),
      async () => {
        await recordArchitectureDecisions(taskId, answers);
        recorded = true;
        await abortRunning();
        const result = await startStageAgent(taskId, 'architecture', 'approve_initial', null);
        clearDrafts();
        refetch();
        controller.binding.register(result.sessionId, 'architecture');
      },
    );
  };
  const resumeSession = () =>
    guarded('resuming', 'Could not resume the architecture agent', async () => {
      await abortRunning();
      const result = await startStageAgent(taskId, 'architecture', content.trim() ? 'continue' : 'start', null);
      refetch();
      controller.binding.register(result.sessionId, 'architecture');
    });
  const restart = () =>
    guarded('restarting', 'Could not restart the architecture', async () => {
      clearDrafts();
      await resetArchitectureIntel(taskId);
      refetch();
      await controller.start();
    });
  const approve = async () => {
    setActionError(null);
    // Set once the approval has landed: a later failure is only the move to the next stage.
    let approved = false;
    try {
      await controller.approve('implementation', {
        onApprove: () => {
          approved = true;
          markSectionsApproved(taskId, content);
        },
      });
    } catch (error) {
      const title = approved ? 'The architecture was approved, but the next stage could not be started' : 'Could not approve the architecture';
      setActionError({ title, text: errorText(error) });
    } finally {
      refetch();
    }
  };

  const running = status === 'running';
  const navActions = (
    <>
      {state === 'cold' && (
        <Button variant="ghost" size="sm" loading={controller.starting} onClick={() => void controller.start()}>
          <Icon name="run" size="sm" color="inherit" /> Start Architecture
        </Button>
      )}
      {state === 'resume_only' && (
        <Button variant="ghost" size="sm" loading={controller.starting || busy === 'restarting'} onClick={() => void restart()}>
          <Icon name="refresh" size="sm" color="inherit" /> Restart Architecture
        </Button>
      )}
      {running && (
        <Button variant="secondary" size="sm" aria-label="Abort architecture agent" loading={controller.aborting} onClick={() => void controller.abort()}>
          Abort
        </Button>
      )}
    </>
  );
  const resumeButton = !running && (
    <Button variant="ghost" loading={busy === 'resuming'} onClick={() => void resumeSession()}>
      Resume Session
    </Button>
  );
  const right = preview ?? <EmptyState icon="layers">No architecture output yet</EmptyState>;

  return (
    <div className="stage-panel">
      <StageNav taskId={taskId} currentStage="architecture" workflow={workflow} onStageClick={onStageClick} viewingStage={viewingStage} actions={navActions} lineage={lineage} title={title} />
      <StartErrorCard title="Failed to start architecture agent" error={controller.startError} onRetry={() => void controller.start()} />
      <AmendmentBanner events={record.events} />
      {status !== 'pending' ? (
        <SplitContainer
          taskId={taskId}
          stage="architecture"
          label="Resize terminal and sections panels"
          showTerminal
          terminal={
            <AgentTerminalPane controller={controller} taskId={taskId} stage="architecture" active={active} completed={completed} onRetry={() => void resumeSession()} onAbortTask={() => setCancelOpen(true)} onCrossStageReset={clearDrafts} />
          }
          content={right}
        />
      ) : (
        (preview ?? <EmptyState icon="layers">Start the architecture agent to define the technical approach and implementation phases.</EmptyState>)
      )}
      <ActionErrorCard error={actionError} onDismiss={() => setActionError(null)} />
      {state === 'awaiting_decisions' && (
        <ActionBar firstTask={isFirstTask(taskId)}>
          <Button variant="accent" attention loading={busy === 'submitting'} onClick={() => void submitDecisions()}>
            <Icon name="check" size="sm" color="inherit" /> Submit Decisions
          </Button>
          {resumeButton}
        </ActionBar>
      )}
      {state === 'awaiting_full' && (
        <ActionBar firstTask={isFirstTask(taskId)}>
          <Button variant="accent" attention loading={controller.approving} onClick={() => void approve()}>
            <Icon name="check" size="sm" color="inherit" /> Approve Architecture
          </Button>
          <Button variant="ghost" onClick={() => setChangesOpen(true)}>
            Request Changes
          </Button>
          {resumeButton}
        </ActionBar>
      )}
      {state === 'approved' && <StartNextBar taskId={taskId} controller={controller} next="implementation" label="Start Implementation" onError={setActionError} />}
      <StageDialogs
        taskId={taskId}
        title={title}
        stage="architecture"
        cancelOpen={cancelOpen}
        onCloseCancel={() => setCancelOpen(false)}
        changesOpen={changesOpen}
        onCloseChanges={() => setChangesOpen(false)}
        onSubmitChanges={async (feedback) => {
          await requestChanges(taskId, feedback, 'architecture');
          refetch();
          // Without a running architect the feedback would reach no one: resume the session.
          if (!running) void resumeSession();
        }}
      />
    </div>
  );
}
