// The design stage: the designer's terminal beside the design preview, which shows the main mockup
// large, further mockups and image assets below it, the user experience text and, on demand, the
// deeper design notes.
import { useEffect, useMemo, useRef, useState } from 'react';

import { useTabUiStore } from '../../../app/stores/tabUiStore';
import { listDesignAssets, readDesignAsset, requestChanges } from '../../../ipc/commands';
import { errorText } from '../../../ipc/errors';
import { useBackendEvent } from '../../../ipc/events';
import { ActionBar } from '../../../ui/ActionBar';
import { Button } from '../../../ui/Button';
import { Icon } from '../../../ui/Icon';
import { useStageController } from '../../agent/stageController';
import { Markdown } from '../../markdown/Markdown';
import { isFirstTask } from '../../onboarding/activationFunnel';
import { latestContentRevision } from '../../tasks/eventLog';
import { useLiveContent } from '../../tasks/liveContent';
import { readDesign, type MockupGroup } from '../../tasks/readers/design';
import { parseSections } from '../../tasks/readers/sections';
import { nextStage, stageApprovalState, stageStartLabel } from '../../tasks/stages';
import { useTaskDetail } from '../../tasks/taskDetail';
import { useTaskStore } from '../../tasks/taskStore';
import { AmendmentBanner, NoDraftYet, SplitContainer, StageNav, StaleBadge, TaskLineageBadge, useStaleFlag } from '../Frame';
import { buildingContext } from '../frameModel';
import { ActionErrorCard, AgentTerminalPane, EmptyState, markSectionsApproved, StageDialogs, StartAbortActions, StartErrorCard, StartNextBar, type ActionError } from '../PanelParts';
import type { StagePanelProps } from '../ScopePanel';
import '../stagePanel.css';
import { activeVersion, loadMockup, previewLayout, reloadTouchedMockups, touchedImages } from './designModel';
import { MockupAnnotations, MockupVersionSwitcher, MockupViewer } from './Mockups';

function MockupBlock({ taskId, group, chosen, onChoose, height }: { taskId: string; group: MockupGroup; chosen?: number; onChoose: (v: number) => void; height?: number }) {
  const active = activeVersion(group, chosen);
  return (
    <div className="mockup-block">
      <MockupAnnotations taskId={taskId} filename={active.file}>
        <MockupViewer taskId={taskId} filename={active.file} height={height} />
      </MockupAnnotations>
      <MockupVersionSwitcher group={group} active={active.version} onChange={onChoose} />
    </div>
  );
}

function PngImage({ filename, src }: { filename: string; src: string | undefined }) {
  if (src === undefined) return <div className="mockup__skeleton" aria-hidden="true" />;
  return <img className="design-asset" src={src} alt={filename} data-recording-block="" />;
}

export function DesignPreview({
  taskId,
  content,
  whatWereBuilding,
  body,
  detailExpanded,
  onDetailToggle,
  isStale,
}: {
  taskId: string;
  content: string | null;
  whatWereBuilding?: string | null;
  body: string;
  detailExpanded: boolean;
  onDetailToggle: () => void;
  isStale: boolean;
}) {
  const reading = useMemo(() => readDesign(content), [content]);
  const [listing, setListing] = useState<string[]>([]);
  const [listingTick, setListingTick] = useState(0);
  const [chosen, setChosen] = useState<Record<string, number>>({});
  const [pngs, setPngs] = useState<Record<string, string | undefined>>({});
  // Reads again the shown pictures whose files a change named.
  const reloadPngs = useRef<(touched: string[] | 'all') => void>(() => undefined);

  useBackendEvent<{ paths?: string[]; affectedTaskIds?: string[] }>('fs:quorvel-changed', (payload) => {
    if (!payload?.affectedTaskIds?.includes(taskId)) return;
    setListingTick((n) => n + 1);
    // A mockup the designer rewrote under the same name shows its new version.
    reloadTouchedMockups(taskId, payload.paths ?? []);
    // So does a picture exported again under its name.
    reloadPngs.current(touchedImages(taskId, payload.paths ?? []));
  });
  useEffect(() => {
    let current = true;
    listDesignAssets(taskId).then(
      (names) => current && setListing(Array.isArray(names) ? names : []),
      () => current && setListing([]),
    );
    return () => {
      current = false;
    };
  }, [taskId, content, listingTick]);

  const layout = useMemo(() => previewLayout(reading, listing), [reading, listing]);
  const pngNames = useMemo(() => [...(layout.hero.kind === 'png' ? [layout.hero.filename] : []), ...layout.otherAssets], [layout]);
  const pngKey = pngNames.join('\u0000');

  // Every version of every shown mockup is loaded at once, so switching versions is instant.
  useEffect(() => {
    const groups = [...(layout.hero.kind === 'mockup' ? [layout.hero.group] : []), ...layout.otherMockups];
    for (const group of groups) for (const v of group.versions) loadMockup(taskId, v.file).catch(() => undefined);
  }, [layout, taskId]);

  useEffect(() => {
    let current = true;
    const read = (name: string) =>
      readDesignAsset(taskId, name).then(
        (src) => current && setPngs((p) => ({ ...p, [name]: src })),
        () => current && setPngs((p) => ({ ...p, [name]: '' })),
      );
    setPngs(Object.fromEntries(pngNames.map((n) => [n, undefined])));
    for (const name of pngNames) read(name);
    reloadPngs.current = (touched) => {
      for (const name of pngNames) if (touched === 'all' || touched.includes(name)) read(name);
    };
    return () => {
      current = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [pngKey, taskId]);

  const context = buildingContext(whatWereBuilding, body);
  const choose = (slug: string) => (version: number) => setChosen((c) => ({ ...c, [slug]: version }));
  const deeper: [string, string | undefined][] = [
    ['Information Hierarchy', reading.informationHierarchy],
    ['User Flows', reading.userFlows],
    ['States and Edge Cases', reading.statesAndEdgeCases],
    ['Mockup Reference', reading.mockupReference],
  ];

  return (
    <div className="preview" data-stage="design">
      <div className="preview__header">
        <Icon name="scan" size="sm" /> Design Preview
        <StaleBadge stale={isStale} />
      </div>
      {!content?.trim() ? (
        <NoDraftYet taskId={taskId} className="muted" />
      ) : (
        <>
          {context.trim() && (
            <div className="card">
              <div className="card__title">What We're Building</div>
              <Markdown text={context} compact />
            </div>
          )}
          {reading.problem && (
            <h2 className="preview__heading preview__heading--large" data-recording-block="">
              {reading.problem}
            </h2>
          )}
          {layout.hero.kind === 'mockup' ? (
            <MockupBlock taskId={taskId} group={layout.hero.group} chosen={chosen[layout.hero.group.slug]} onChoose={choose(layout.hero.group.slug)} height={520} />
          ) : layout.hero.kind === 'png' ? (
            <PngImage filename={layout.hero.filename} src={pngs[layout.hero.filename]} />
          ) : (
            <EmptyState icon="scan">Mockups appear here once the designer produces them</EmptyState>
          )}
          {layout.otherMockups.length > 0 && (
            <section>
              <h3 className="preview__heading">Other mockups</h3>
              {layout.otherMockups.map((group) => (
                <MockupBlock key={group.slug} taskId={taskId} group={group} chosen={chosen[group.slug]} onChoose={choose(group.slug)} height={360} />
              ))}
            </section>
          )}
          {reading.experience && <Markdown text={reading.experience} />}
          {layout.otherAssets.length > 0 && (
            <section>
              <h3 className="preview__heading">Other design assets</h3>
              {layout.otherAssets.map((name) => (
                <PngImage key={name} filename={name} src={pngs[name]} />
              ))}
            </section>
          )}
          {detailExpanded &&
            reading.hasDeeperWritten &&
            deeper.map(
              ([heading, text]) =>
                text && (
                  <section key={heading}>
                    <h3 className="preview__heading">{heading}</h3>
                    <Markdown text={text} />
                  </section>
                ),
            )}
          {reading.hasDeeperWritten && (
            <div>
              <Button size="sm" variant="ghost" aria-expanded={detailExpanded} onClick={onDetailToggle}>
                {detailExpanded ? 'Hide design notes' : 'Show design notes'}
              </Button>
            </div>
          )}
        </>
      )}
    </div>
  );
}

export default function DesignPanel({ taskId, active, readOnly, onStageClick, viewingStage }: StagePanelProps) {
  const { task: record, loading, refetch } = useTaskDetail(taskId);
  const summary = useTaskStore((s) => s.tasks[taskId]);
  const live = useLiveContent(taskId, 'design', record, refetch);
  const content = live.content ?? null;
  const controller = useStageController(taskId, 'design');
  const status = controller.binding.status;
  const detail = useTabUiStore((s) => s.designDetailExpanded[taskId] ?? false);
  const stale = useStaleFlag(live.revision, latestContentRevision(record?.events, 'design'));
  const [cancelOpen, setCancelOpen] = useState(false);
  const [changesOpen, setChangesOpen] = useState(false);
  const [actionError, setActionError] = useState<ActionError | null>(null);

  if (!record && loading) return <div className="empty-state">Loading task...</div>;
  if (!record) return <div className="empty-state">Task not found</div>;

  const title = summary?.title ?? (record.title as string | undefined) ?? '';
  const workflow = (record.workflow as { stages?: string[] } | undefined)?.stages;
  const next = nextStage('design', workflow) ?? 'architecture';
  const body = typeof record.body === 'string' ? record.body : '';
  const completed = summary?.status === 'completed';
  const lineage = <TaskLineageBadge taskId={taskId} record={record} summary={summary} />;
  const preview = (stalePreview: boolean) => (
    <DesignPreview
      taskId={taskId}
      content={content}
      body={body}
      detailExpanded={detail}
      onDetailToggle={() => useTabUiStore.getState().toggleDesignDetailExpanded(taskId)}
      isStale={stalePreview}
    />
  );

  if (readOnly) {
    return (
      <div className="stage-panel">
        <StageNav taskId={taskId} currentStage={summary?.stage ?? 'design'} workflow={workflow} onStageClick={onStageClick} viewingStage={viewingStage} lineage={lineage} title={title} />
        <div className="split__content">{preview(false)}</div>
      </div>
    );
  }

  const approval = stageApprovalState(record);
  const designStatus = (record.stages as Record<string, { status?: string }> | undefined)?.design?.status;
  const approve = async () => {
    setActionError(null);
    // Set once the approval has landed: a later failure is only the move to the next stage.
    let approved = false;
    try {
      await controller.approve(next, {
        onApprove: () => {
          approved = true;
          markSectionsApproved(taskId, content);
        },
      });
    } catch (error) {
      const title = approved ? 'The design was approved, but the next stage could not be started' : 'Could not approve the design';
      setActionError({ title, text: errorText(error) });
    } finally {
      refetch();
    }
  };

  return (
    <div className="stage-panel">
      <StageNav
        taskId={taskId}
        currentStage="design"
        workflow={workflow}
        onStageClick={onStageClick}
        viewingStage={viewingStage}
        actions={<StartAbortActions controller={controller} stage="design" />}
        lineage={lineage}
        title={title}
      />
      <StartErrorCard title="Failed to start design agent" error={controller.startError} onRetry={() => void controller.start()} />
      <AmendmentBanner events={record.events} />
      {status !== 'pending' ? (
        <SplitContainer
          taskId={taskId}
          stage="design"
          label="Resize terminal and sections panels"
          showTerminal
          terminal={<AgentTerminalPane controller={controller} taskId={taskId} stage="design" active={active} completed={completed} onRetry={() => void controller.start()} onAbortTask={() => setCancelOpen(true)} />}
          content={preview(stale)}
        />
      ) : parseSections(content).length > 0 ? (
        <div className="split__content">{preview(stale)}</div>
      ) : (
        <EmptyState icon="scan">Start the design agent to create the UX description and HTML mockups.</EmptyState>
      )}
      <ActionErrorCard error={actionError} onDismiss={() => setActionError(null)} />
      {approval.awaitingApproval ? (
        <ActionBar firstTask={isFirstTask(taskId)}>
          <Button variant="accent" attention loading={controller.approving} onClick={() => void approve()}>
            <Icon name="check" size="sm" color="inherit" /> Approve Design
          </Button>
          <Button variant="ghost" onClick={() => setChangesOpen(true)}>
            Request Changes
          </Button>
        </ActionBar>
      ) : (
        designStatus === 'approved' && <StartNextBar taskId={taskId} controller={controller} next={next} label={stageStartLabel(next)} onError={setActionError} />
      )}
      <StageDialogs
        taskId={taskId}
        title={title}
        stage="design"
        cancelOpen={cancelOpen}
        onCloseCancel={() => setCancelOpen(false)}
        changesOpen={changesOpen}
        onCloseChanges={() => setChangesOpen(false)}
        onSubmitChanges={async (feedback) => {
          await requestChanges(taskId, feedback, 'design');
          refetch();
          // The feedback reaches a running agent through its terminal; without one the designer
          // starts again to work on it.
          if (status !== 'running') void controller.start();
        }}
      />
    </div>
  );
}
