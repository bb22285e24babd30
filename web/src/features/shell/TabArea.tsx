// The view of the active tab; a task tab shows one stage panel of its task.
import { lazy, Suspense, useEffect, useLayoutEffect, useMemo, useRef, type ComponentType } from 'react';

import { useAppStore } from '../../app/stores/appStore';
import { useUpdaterStore } from '../updater/updaterStore';
import { useTabUiStore } from '../../app/stores/tabUiStore';
import { Button, Spinner } from '../../ui/Button';
import { Icon } from '../../ui/Icon';
import { loadable } from '../../ui/loadable';
import { stopTaskAgent } from '../agent/stageActions';
import { activityOf, useAgentActivity, useStageExecutionStore } from '../agent/stageExecutionStore';
import { usePeerAtWork } from '../project/peersStore';
import { ClosedTaskCard } from '../stages/ClosedTaskCard';
import { ElsewhereTaskCard } from '../stages/ElsewhereTaskCard';
import type { StagePanelProps } from '../stages/ScopePanel';
import { requestDiffFilesEarly, settleEarlyDiffFiles } from '../diff/diffRequests';
import { prefetchImplementationDiff } from '../stages/implementation/diffPrefetch';
import { cachedTask, readTaskShared, storeInCache } from '../tasks/taskDetail';
import { useTaskStore } from '../tasks/taskStore';
import { keyCaps, shortcutTable } from './shortcuts';

// Screens beyond the first are loaded when first shown. A task's stage panel draws as soon as its
// code is in, not held back behind the spinner (see loadable).
const panelSpinner = (
  <div className="empty-state">
    <Spinner />
  </div>
);
const stagePanel = (load: () => Promise<{ default: ComponentType<StagePanelProps> }>) => loadable(() => load().then((m) => m.default), panelSpinner).Component;
const ScopePanel = stagePanel(() => import('../stages/ScopePanel'));
const DesignPanel = stagePanel(() => import('../stages/design/DesignPanel'));
const ArchitecturePanel = stagePanel(() => import('../stages/architecture/ArchitecturePanel'));
const ImplementationPanel = stagePanel(() => import('../stages/implementation/ImplementationPanel'));
const ReviewPanel = stagePanel(() => import('../stages/review/ReviewPanel'));
const ReleasePanel = stagePanel(() => import('../stages/release/ReleasePanel'));
const FileViewer = lazy(() => import('../markdown/FileViewer'));
const ChangelogView = lazy(() => import('../markdown/ChangelogView'));
const BacklogView = lazy(() => import('../backlog/BacklogView'));
const MemoryView = lazy(() => import('../memory/MemoryView'));
const SpeedView = lazy(() => import('../speed/SpeedView'));
const ChatView = lazy(() => import('../chats/ChatView'));
const BuildView = lazy(() => import('../chats/BuildView'));

const HINT_IDS = ['new-session', 'quick-open', 'show-shortcuts'];

function EmptyState() {
  const hints = useMemo(() => shortcutTable().filter((s) => HINT_IDS.includes(s.id)), []);
  return (
    <div className="tab-area tab-area--empty">
      <div className="logo-mark" aria-hidden="true">
        q<span className="logo-mark__chevron">›</span>
      </div>
      <p>Select a task to get started</p>
      <p className="muted">or create a new one</p>
      <div className="tab-area__hints">
        {HINT_IDS.map((id) => hints.find((h) => h.id === id)!).map((hint) => (
          <div key={hint.id}>
            {hint.label}{' '}
            {keyCaps(hint.displayKey).map((cap, i) => (
              <kbd key={i} className="keycap">
                {cap}
              </kbd>
            ))}
          </div>
        ))}
      </div>
    </div>
  );
}

function NotBuiltYet({ what }: { what: string }) {
  return (
    <div className="empty-state">
      <Icon name="info" />
      {what} is not available in this version.
    </div>
  );
}

// A task opening on its implementation asks for its change at once (see diffPrefetch). Called
// above the view: the view's own effects wait for the panel's code to load.
function useOpeningDiff(taskId: string | null) {
  const stage = useTaskStore((s) => (taskId ? s.tasks[taskId]?.stage : undefined));
  const viewing = useTabUiStore((s) => (taskId ? (s.viewingStages[taskId] ?? null) : null));
  // Before the opened task's first paint, not after it: the requests go out a frame sooner.
  useLayoutEffect(() => {
    if (!taskId || viewing !== null || stage !== 'implementation') return undefined;
    // A record already read serves as it is: the panel shows it without reading it again either.
    const cached = cachedTask(taskId);
    if (cached) {
      prefetchImplementationDiff(taskId, cached);
      return undefined;
    }
    let gone = false;
    requestDiffFilesEarly(taskId);
    readTaskShared(taskId).then(
      (record) => {
        // Kept for the panel, which then shows it at once instead of reading it again.
        if (!cachedTask(taskId)) storeInCache(taskId, record);
        if (!gone) prefetchImplementationDiff(taskId, record);
        else settleEarlyDiffFiles(taskId, null);
      },
      () => settleEarlyDiffFiles(taskId, null),
    );
    return () => {
      gone = true;
    };
  }, [taskId, viewing, stage]);
}

function TaskView({ taskId }: { taskId: string }) {
  const task = useTaskStore((s) => s.tasks[taskId]);
  const viewing = useTabUiStore((s) => s.viewingStages[taskId] ?? null);
  const setViewingStage = useTabUiStore((s) => s.setViewingStage);
  const closeTab = useAppStore((s) => s.closeTab);
  const lastStage = useRef<string | null>(null);
  const activity = useAgentActivity(taskId);
  const peer = usePeerAtWork(taskId);

  useEffect(() => {
    const stage = task?.stage ?? null;
    if (lastStage.current !== null && stage !== null && stage !== lastStage.current) setViewingStage(taskId, null);
    if (stage !== null) lastStage.current = stage;
  }, [task?.stage, taskId, setViewingStage]);

  if (!task) {
    // Deleted in another window or by a pull while its agent runs here: the agent goes on in the
    // worktree of a task that no longer exists, and this tab is the only place left to stop it.
    const agentLeft = activity !== 'none';
    return (
      <div className="empty-state">
        <Icon name="warning" color="warning" />
        <strong>Task not found</strong>
        {agentLeft ? (
          <span data-testid="deleted-task-agent">
            This task was deleted, but its agent is still running here and can record nothing on it. Stop the agent, then
            close the tab.
          </span>
        ) : (
          <span>This task may have been deleted</span>
        )}
        {agentLeft && (
          <Button size="sm" variant="secondary" onClick={() => void stopTaskAgent(taskId)}>
            <Icon name="stop" size="sm" color="inherit" /> Stop agent
          </Button>
        )}
        <Button size="sm" variant="secondary" onClick={() => closeTab(taskId)}>
          Close tab
        </Button>
      </div>
    );
  }
  const displayed = viewing ?? task.stage;
  // A cancelled or archived task starts nothing: its stage shows as it was left, read only (a
  // completed one shows its completion, with its own re-open).
  const closed = task.status === 'cancelled' || task.status === 'archived';
  // Another window's agent at work on the task, none of this window's: it is worked on there.
  const elsewhere = !closed && activity === 'none' && peer !== null;
  const readOnly = viewing !== null || closed || elsewhere;
  const onStageClick = (stage: string) => setViewingStage(taskId, stage === task.stage ? null : stage);
  const props = { taskId, active: true, readOnly, onStageClick, viewingStage: viewing };
  const key = `${taskId}-${displayed}`;
  const panel = stagePanelFor(displayed, key, props);
  if (elsewhere && peer) {
    return (
      <>
        <ElsewhereTaskCard peer={peer} />
        {panel}
      </>
    );
  }
  if (!closed) return panel;
  return (
    <>
      <ClosedTaskCard task={task} />
      {panel}
    </>
  );
}

function stagePanelFor(stage: string, key: string, props: StagePanelProps) {
  switch (stage) {
    case 'scope':
      return <ScopePanel key={key} {...props} />;
    case 'design':
      return <DesignPanel key={key} {...props} />;
    case 'architecture':
      return <ArchitecturePanel key={key} {...props} />;
    case 'implementation':
      return <ImplementationPanel key={key} {...props} />;
    case 'review':
      return <ReviewPanel key={key} {...props} />;
    case 'release':
      return <ReleasePanel key={key} {...props} />;
    default:
      return null;
  }
}

export function TabArea() {
  const tabs = useAppStore((s) => s.openTabs);
  const activeTabId = useAppStore((s) => s.activeTabId);
  const closeTab = useAppStore((s) => s.closeTab);
  const tasks = useTaskStore((s) => s.tasks);
  const loaded = useTaskStore((s) => s.hasLoadedOnce);
  const executions = useStageExecutionStore((s) => s.activeStages);
  const update = useUpdaterStore((s) => s.info);

  // The tab of a task gone from the list closes, unless its agent still runs here: the tab then
  // says so and offers the stop, and closes once the agent has ended.
  useEffect(() => {
    if (!loaded) return;
    for (const tab of tabs)
      if (tab.type === 'task' && !tasks[tab.id] && activityOf(executions[tab.id]) === 'none') closeTab(tab.id);
  }, [tabs, tasks, loaded, executions, closeTab]);

  const tab = tabs.find((t) => t.id === activeTabId);
  useOpeningDiff(tab?.type === 'task' ? tab.id : null);
  const area = useRef<HTMLDivElement>(null);
  // A task opened from its row (Enter or a click) takes the keyboard along into its panel, where
  // its actions are, rather than leaving it in the task list.
  useEffect(() => {
    const from = document.activeElement;
    if (!activeTabId || !(from instanceof HTMLElement)) return;
    if (from.closest('[data-task-id]')?.getAttribute('data-task-id') === activeTabId) area.current?.focus();
  }, [activeTabId]);
  if (tabs.length === 0 || !activeTabId) return <EmptyState />;
  if (!tab) return <div className="tab-area" />;
  let view;
  switch (tab.type) {
    case 'task':
      view = <TaskView taskId={tab.id} />;
      break;
    case 'file':
      view = <FileViewer path={tab.id} />;
      break;
    case 'changelog':
      view = <ChangelogView version={update?.version} notes={update?.notes} />;
      break;
    case 'backlog':
      view = <BacklogView />;
      break;
    case 'memory':
      view = <MemoryView />;
      break;
    case 'speed':
      view = <SpeedView />;
      break;
    case 'chat':
      view = <ChatView chatId={tab.id} />;
      break;
    case 'build':
      view = <BuildView buildId={tab.id} />;
      break;
    default:
      view = <NotBuiltYet what={tab.title} />;
  }
  return (
    <div ref={area} className="tab-area" role="tabpanel" key={tab.id} aria-label={tab.title} tabIndex={-1} data-focus-home="">
      <Suspense fallback={panelSpinner}>
        {view}
      </Suspense>
    </div>
  );
}
