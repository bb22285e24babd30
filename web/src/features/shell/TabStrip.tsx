// The strip of open tabs: click, keys, wheel, middle click, context menu and drag to reorder.
import { memo, useEffect, useRef, useState } from 'react';

import { useAppStore, type Tab, type TabType } from '../../app/stores/appStore';
import { ContextMenu, useRecordMenu, type ContextMenuItem } from '../../ui/ContextMenu';
import { Icon, type IconName } from '../../ui/Icon';
import { useAgentActivity } from '../agent/stageExecutionStore';
import { usePeerAtWork } from '../project/peersStore';
import { isClosedTask, taskStatusWord } from '../tasks/stages';
import { TaskDialogs, type TaskDialogKind, type TaskDialogTarget } from '../tasks/dialogs/TaskDialogs';
import { useTaskStore } from '../tasks/taskStore';

const TAB_ICONS: Record<TabType, IconName> = {
  task: 'chevron-r',
  chat: 'chat',
  build: 'run',
  file: 'file',
  backlog: 'list',
  speed: 'dashboard',
  memory: 'brain',
  changelog: 'download',
};

const WHEEL_GAP_MS = 80;
const DRAG_START_PX = 5;

export function dropTarget(start: number, dx: number, centres: number[]): number {
  const dragged = centres[start] + dx;
  let target = start;
  for (let i = start + 1; i < centres.length; i += 1) if (centres[i] < dragged) target = i;
  for (let i = start - 1; i >= 0; i -= 1) if (centres[i] > dragged) target = i;
  return target;
}

const ACTIVITY: Record<string, { icon?: IconName; label: string } | undefined> = {
  'awaiting-review': { icon: 'warning', label: 'awaiting review' },
  'changes-requested': { icon: 'refresh', label: 'changes requested' },
  stalled: { icon: 'warning', label: 'agent stalled' },
  running: { label: 'agent running' },
};

const TabItem = memo(function TabItem({
  tab,
  index,
  active,
  onPointerDown,
  onMenu,
}: {
  tab: Tab;
  index: number;
  active: boolean;
  onPointerDown: (event: React.PointerEvent, index: number) => void;
  onMenu: (tab: Tab, x: number, y: number) => void;
}) {
  const task = useTaskStore((s) => (tab.type === 'task' ? s.tasks[tab.id] : undefined));
  const justCompleted = useTaskStore((s) => s.justCompletedTaskId === tab.id);
  const own = useAgentActivity(tab.id);
  // Another window's agent at work on the task shows as running here too, as its sidebar row and
  // status bar say.
  const elsewhere = usePeerAtWork(tab.id) !== null;
  const agent = own === 'none' && elsewhere ? 'running' : own;
  const setActiveTab = useAppStore((s) => s.setActiveTab);
  const closeTab = useAppStore((s) => s.closeTab);
  const label = tab.type === 'task' && task ? task.title : tab.title;
  const completed = task?.status === 'completed';
  // A cancelled or archived task awaits no review and runs no agent, whatever its record's gate.
  const word = tab.type === 'task' && !(task && isClosedTask(task)) ? taskStatusWord(task, agent) : 'idle';
  const activity = ACTIVITY[word];
  return (
    <div
      role="tab"
      className="tab"
      title={label}
      aria-selected={active}
      tabIndex={active ? 0 : -1}
      data-tab-index={index}
      data-completed={completed || undefined}
      data-just-completed={justCompleted || undefined}
      onClick={() => setActiveTab(tab.id)}
      onAuxClick={(event) => {
        if (event.button !== 1) return;
        event.preventDefault();
        closeTab(tab.id);
      }}
      onPointerDown={(event) => onPointerDown(event, index)}
      onContextMenu={(event) => {
        if (tab.type !== 'task') return;
        event.preventDefault();
        onMenu(tab, event.clientX, event.clientY);
      }}
    >
      <Icon name={completed ? 'check' : TAB_ICONS[tab.type]} size="sm" color={completed ? 'active' : 'default'} />
      <span className="tab__label" data-recording-block="">
        {label}
      </span>
      {activity && (
        <span data-testid="tab-activity-indicator" data-state={word} aria-label={activity.label} role="img">
          {activity.icon ? <Icon name={activity.icon} size="sm" color="active" /> : <span className="pulse-dot" />}
        </span>
      )}
      <button
        type="button"
        className="tab__close"
        tabIndex={-1}
        aria-label={`Close ${label}`}
        onPointerDown={(event) => event.stopPropagation()}
        onClick={(event) => {
          event.stopPropagation();
          closeTab(tab.id);
        }}
      >
        <Icon name="close" size="sm" />
      </button>
    </div>
  );
});

interface DragState {
  start: number;
  x: number;
  y: number;
  started: boolean;
  centres: number[];
  width: number;
  target: number;
}

// A task tab's menu. The dialogs need both the id and the title the tab was opened with. A task
// already closed (completed, cancelled, archived) is not offered a cancel the backend refuses.
function tabMenuItems(tab: Tab, open: (target: TaskDialogTarget) => void): ContextMenuItem[] {
  const openDialog = (kind: TaskDialogKind) => () => {
    if (tab.id && tab.title) open({ kind, taskId: tab.id, taskTitle: tab.title });
  };
  const task = useTaskStore.getState().tasks[tab.id];
  const items: ContextMenuItem[] = [{ label: 'Reveal in files', icon: 'folder-open', onClick: () => useAppStore.getState().revealInFiles(tab.id) }];
  if (!task || !isClosedTask(task)) items.push({ label: 'Cancel task', icon: 'close', separatorBefore: true, onClick: openDialog('cancel') });
  items.push({ label: 'Delete task', icon: 'trash', variant: 'danger', separatorBefore: true, onClick: openDialog('delete') });
  return items;
}

export function TabStrip() {
  const tabs = useAppStore((s) => s.openTabs);
  const activeTabId = useAppStore((s) => s.activeTabId);
  const strip = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const lastWheel = useRef(0);
  const drag = useRef<DragState | null>(null);
  const { menu, setMenu } = useRecordMenu((id) => tabs.find((t) => t.id === id));
  const [dialog, setDialog] = useState<TaskDialogTarget | null>(null);

  // Overflow marks, written straight to the element.
  useEffect(() => {
    const container = list.current;
    const el = strip.current;
    if (!container || !el) return undefined;
    const update = () => {
      el.dataset.overflowLeft = String(container.scrollLeft > 0);
      el.dataset.overflowRight = String(container.scrollLeft + container.clientWidth < container.scrollWidth - 1);
    };
    update();
    container.addEventListener('scroll', update, { passive: true });
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(update) : null;
    observer?.observe(container);
    return () => {
      container.removeEventListener('scroll', update);
      observer?.disconnect();
    };
  }, [tabs]);

  const tabElements = () => [...(list.current?.querySelectorAll<HTMLElement>('[role="tab"]') ?? [])];

  const activateIndex = (index: number, focus = true) => {
    const tab = tabs[index];
    if (!tab) return;
    useAppStore.getState().setActiveTab(tab.id);
    const el = tabElements()[index];
    if (focus) el?.focus();
    el?.scrollIntoView?.({ inline: 'nearest', block: 'nearest', behavior: 'smooth' });
  };

  const onKeyDown = (event: React.KeyboardEvent) => {
    const index = tabElements().indexOf(document.activeElement as HTMLElement);
    if (index < 0) return;
    const n = tabs.length;
    const moves: Record<string, number> = {
      ArrowRight: (index + 1) % n,
      ArrowLeft: (index - 1 + n) % n,
      Home: 0,
      End: n - 1,
      Enter: index,
      ' ': index,
    };
    if (!(event.key in moves)) return;
    event.preventDefault();
    activateIndex(moves[event.key]);
  };

  // A native listener: wheel listeners React installs are passive and cannot keep the page still.
  const wheelState = useRef({ tabs, activeTabId });
  wheelState.current = { tabs, activeTabId };
  useEffect(() => {
    const container = list.current;
    if (!container) return undefined;
    const onWheel = (event: WheelEvent) => {
      const { tabs: current, activeTabId: active } = wheelState.current;
      if (current.length === 0 || Math.abs(event.deltaY) <= Math.abs(event.deltaX)) return;
      event.preventDefault();
      const now = typeof performance !== 'undefined' ? performance.now() : Date.now();
      if (now - lastWheel.current < WHEEL_GAP_MS) return;
      lastWheel.current = now;
      const index = current.findIndex((t) => t.id === active);
      const n = current.length;
      const next = index < 0 ? (event.deltaY > 0 ? 0 : n - 1) : (index + (event.deltaY > 0 ? 1 : -1) + n) % n;
      useAppStore.getState().setActiveTab(current[next].id);
      container.querySelectorAll<HTMLElement>('[role="tab"]')[next]?.scrollIntoView?.({ inline: 'nearest', block: 'nearest', behavior: 'smooth' });
    };
    container.addEventListener('wheel', onWheel, { passive: false });
    return () => container.removeEventListener('wheel', onWheel);
  }, [tabs.length > 0]);

  const clearDragStyles = () => {
    for (const el of tabElements()) {
      el.style.transform = '';
      el.style.transition = '';
      el.style.zIndex = '';
      delete el.dataset.dragging;
      delete el.dataset.drop;
    }
    document.body.style.userSelect = '';
    document.body.style.cursor = '';
  };

  const onPointerDown = (event: React.PointerEvent, index: number) => {
    if (event.button !== 0) return;
    const rects = tabElements().map((el) => el.getBoundingClientRect());
    drag.current = {
      start: index,
      x: event.clientX,
      y: event.clientY,
      started: false,
      centres: rects.map((r) => r.left + r.width / 2),
      width: rects[index]?.width ?? 0,
      target: index,
    };
    document.body.style.userSelect = 'none';
    const onMove = (move: PointerEvent) => {
      const d = drag.current;
      if (!d) return;
      const dx = move.clientX - d.x;
      const dy = move.clientY - d.y;
      if (!d.started && Math.max(Math.abs(dx), Math.abs(dy)) < DRAG_START_PX) return;
      move.preventDefault();
      const els = tabElements();
      if (!d.started) {
        d.started = true;
        document.body.style.cursor = 'grabbing';
        if (els[d.start]) els[d.start].dataset.dragging = '';
      }
      const dragged = els[d.start];
      if (dragged) {
        dragged.style.transform = `translate(${dx}px, ${dy}px)`;
        dragged.style.transition = 'none';
        dragged.style.zIndex = '2';
      }
      d.target = dropTarget(d.start, dx, d.centres);
      els.forEach((el, i) => {
        if (i === d.start) return;
        delete el.dataset.drop;
        const between = d.target > d.start ? i > d.start && i <= d.target : i < d.start && i >= d.target;
        el.style.transition = 'transform 150ms ease';
        el.style.transform = between ? `translateX(${d.target > d.start ? -d.width : d.width}px)` : '';
      });
      if (d.target !== d.start && els[d.target]) els[d.target].dataset.drop = d.target > d.start ? 'right' : 'left';
    };
    const onUp = () => {
      document.removeEventListener('pointermove', onMove);
      document.removeEventListener('pointerup', onUp);
      document.removeEventListener('pointercancel', onUp);
      const d = drag.current;
      drag.current = null;
      clearDragStyles();
      if (d?.started && d.target !== d.start) useAppStore.getState().reorderTabs(d.start, d.target);
    };
    document.addEventListener('pointermove', onMove);
    document.addEventListener('pointerup', onUp);
    document.addEventListener('pointercancel', onUp);
  };

  if (tabs.length === 0) {
    return <div className="tab-strip tab-strip--empty">No open tabs</div>;
  }
  return (
    <div className="tab-strip" ref={strip} data-recording-allow="">
      <div
        ref={list}
        role="tablist"
        aria-label="Open sessions"
        style={{ display: 'flex', overflowX: 'auto', flex: 1 }}
        onKeyDown={onKeyDown}
      >
        {tabs.map((tab, index) => (
          <TabItem
            key={tab.id}
            tab={tab}
            index={index}
            active={tab.id === activeTabId}
            onPointerDown={onPointerDown}
            onMenu={(t, x, y) => setMenu({ id: t.id, x, y })}
          />
        ))}
      </div>
      {menu && <ContextMenu position={{ x: menu.x, y: menu.y }} onClose={() => setMenu(null)} items={tabMenuItems(menu.record, setDialog)} />}
      <TaskDialogs target={dialog} onChange={setDialog} />
    </div>
  );
}
