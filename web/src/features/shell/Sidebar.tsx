// The left column: the project's tasks grouped by what they need from the builder, tasks other
// builders work on, the archive and the file explorer; collapsed, a rail of section icons.
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type FocusEvent, type ReactNode } from 'react';

import { MEMORY_TAB_ID, useAppStore } from '../../app/stores/appStore';
import { readFlag, writeFlag } from '../../app/stores/storage';
import { useToastStore } from '../../app/stores/toastStore';
import type { TaskSummary } from '../../ipc/types';
import { Avatar } from '../../ui/Avatar';
import { ContextMenu, useRecordMenu, type ContextMenuItem } from '../../ui/ContextMenu';
import { Icon, type IconName } from '../../ui/Icon';
import { scrollParent, useRowBand } from '../../ui/rowWindow';
import { useNow } from '../../ui/useNow';
import { activityOf, useStageExecutionStore } from '../agent/stageExecutionStore';
import { BacklogSection } from '../backlog/BacklogSection';
import { CaptureIdeaModal } from '../backlog/CaptureIdeaModal';
import { trustedAvatarUrl } from '../identity/HandleAvatar';
import { useChatStore } from '../chats/chatStore';
import { startNewChat } from '../chats/newSession';
import { useMemoryStore } from '../memory/memoryStore';
import { usePeersStore } from '../project/peersStore';
import { TaskDialogs, type TaskDialogKind, type TaskDialogTarget } from '../tasks/dialogs/TaskDialogs';
import { isClosedTask } from '../tasks/stages';
import { useTaskStore } from '../tasks/taskStore';
import { UpdatePrompt } from '../updater/UpdatePrompt';
import { FileTree } from './FileTree';
import { NewSessionButton } from './NewSessionButton';
import { BuildRows, ChatRows, useBuildsByStatus } from './SessionRows';
import { elsewhereRows, groupTasks, taskSubtitle, type Groups } from './sidebarModel';

// The least height a rail flyout is given on screen.
const FLYOUT_MIN_HEIGHT = 240;

const WORDMARK_MIN_WIDTH = 280;
const REVEAL_PULSE_MS = 1200;
const REVEAL_GIVE_UP_MS = 2000;

type SectionId = 'needs-you' | 'running' | 'idle' | 'archive';
const SECTION_LABELS: Record<SectionId, string> = { 'needs-you': 'Needs you', running: 'Running', idle: 'Idle', archive: 'Archive' };
const SECTION_DEFAULT_OPEN: Record<SectionId, boolean> = { 'needs-you': true, running: true, idle: false, archive: false };
const sectionKey = (id: SectionId) => `quorvel:nav:${id}`;
const ELSEWHERE_KEY = 'quorvel:activeElsewhereSectionOpen';
const CHATS_OPEN_KEY = 'quorvel:chatsSectionOpen';

function useSectionOpen(key: string, fallback: boolean): [boolean, (open: boolean) => void] {
  const [open, setOpen] = useState(() => readFlag(key, fallback));
  return [
    open,
    (next: boolean) => {
      setOpen(next);
      writeFlag(key, next);
    },
  ];
}

function SectionHeader({
  label,
  open,
  onToggle,
  count,
  accent,
  pulse,
  hideCount,
}: {
  label: string;
  open: boolean;
  onToggle: () => void;
  count?: number;
  accent?: boolean;
  pulse?: boolean;
  hideCount?: boolean;
}) {
  return (
    <div className="nav-section__header">
      <button
        type="button"
        className="nav-section__chevron"
        aria-expanded={open}
        aria-label={`${open ? 'Collapse' : 'Expand'} ${label}`}
        onClick={onToggle}
      >
        <Icon name="chevron-r" size="sm" />
      </button>
      <button type="button" className="nav-section__label" aria-label={`Toggle ${label}`} onClick={onToggle}>
        {label}
      </button>
      {pulse && <span className="pulse-dot" data-testid="section-header-pulse" aria-label="agent running" role="img" />}
      {!hideCount && (
        <span className="nav-section__count" data-accent={accent || undefined}>
          {count ?? 0}
        </span>
      )}
    </div>
  );
}

function ChatsSection() {
  const count = useChatStore((s) => Object.keys(s.chats).length);
  const [open, setOpen] = useSectionOpen(CHATS_OPEN_KEY, true);
  return (
    <section className="nav-section" aria-label="Chats">
      <div className="session-section__head">
        <SectionHeader label="Chats" open={open} onToggle={() => setOpen(!open)} count={count} />
        <button type="button" className="icon-button" aria-label="Start a new chat" onClick={startNewChat}>
          <Icon name="add" size="sm" />
        </button>
      </div>
      {open && <ChatRows />}
    </section>
  );
}

function TaskRow({
  task,
  variant,
  subtitle,
  active,
  archived,
  onMenu,
}: {
  task: TaskSummary;
  variant: 'needs-you' | 'running' | 'plain';
  subtitle: string;
  active: boolean;
  archived?: boolean;
  onMenu?: (task: TaskSummary, x: number, y: number) => void;
}) {
  const openTab = useAppStore((s) => s.openTab);
  return (
    <button
      type="button"
      className={`task-row${archived ? ' task-row--archived' : ''}`}
      data-task-id={task.id}
      data-variant={variant}
      aria-current={active ? 'page' : undefined}
      title={task.title}
      onClick={() => openTab({ id: task.id, title: task.title, type: 'task' })}
      onContextMenu={(event) => {
        if (!onMenu) return;
        event.preventDefault();
        onMenu(task, event.clientX, event.clientY);
      }}
    >
      <span className="task-row__title" data-recording-block="">
        {task.title}
      </span>
      {subtitle && <span className="task-row__subtitle">{subtitle}</span>}
    </button>
  );
}

// A listed row draws again only when its own task, subtitle or state changed: a refresh of a few
// tasks leaves the other rows of a long open group as they were.
const ListedTaskRow = memo(TaskRow);

// From this many rows on a group draws only the rows in and near view, each of one height (its
// subtitle kept to one line): a project of hundreds of tasks lays out and updates a few dozen.
export const SIDEBAR_WINDOW_FROM = 100;
const ROW_OVERSCAN = 15;
// A row's height until one drawn row has been measured: the title's and the subtitle's lines and
// the padding.
const TASK_ROW_HEIGHT = 44;

// The runs of rows to draw, in order: the band near view and, when it lies outside, the row that
// holds the keyboard focus (so scrolling the list does not take the focus away from it).
function drawnRuns(start: number, end: number, kept: number): [number, number][] {
  if (kept < 0 || (kept >= start && kept < end)) return [[start, end]];
  return kept < start ? [[kept, kept + 1], [start, end]] : [[start, end], [kept, kept + 1]];
}

// A long group's rows: spacers as tall as the rows not drawn, with the rows near view (and the
// focused one) drawn in place. A task to reveal that lies outside is scrolled to, so it gets drawn.
function WindowedTaskRows({ tasks, draw }: { tasks: TaskSummary[]; draw: (task: TaskSummary) => ReactNode }) {
  const list = useRef<HTMLUListElement>(null);
  const [rowHeight, setRowHeight] = useState(TASK_ROW_HEIGHT);
  const [focusedId, setFocusedId] = useState<string | null>(null);
  const count = tasks.length;
  const indexAt = useCallback((y: number) => Math.min(count - 1, Math.floor(y / rowHeight)), [count, rowHeight]);
  const { start, end } = useRowBand(list, count, indexAt, ROW_OVERSCAN);
  const revealTaskId = useAppStore((s) => s.revealTaskId);

  useLayoutEffect(() => {
    // Unrounded: a fraction of a pixel off per row would add up to rows off over hundreds.
    const measured = list.current?.querySelector<HTMLElement>(':scope > li:not([aria-hidden])')?.getBoundingClientRect().height ?? 0;
    if (measured > 0 && Math.abs(measured - rowHeight) > 0.01) setRowHeight(measured);
  }, [start, end, rowHeight]);

  useEffect(() => {
    const el = list.current;
    if (!el || !revealTaskId) return;
    const index = tasks.findIndex((t) => t.id === revealTaskId);
    if (index < 0 || (index >= start && index < end)) return;
    const scroller = scrollParent(el);
    const top = el.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
    scroller.scrollTop = Math.max(0, top + index * rowHeight - scroller.clientHeight / 2);
  }, [revealTaskId, tasks, start, end, rowHeight]);

  const focused = focusedId === null ? -1 : tasks.findIndex((t) => t.id === focusedId);
  const onFocus = (event: FocusEvent<HTMLUListElement>) => {
    const id = (event.target as HTMLElement).closest<HTMLElement>('[data-task-id]')?.dataset.taskId;
    setFocusedId(id ?? null);
  };
  const onBlur = (event: FocusEvent<HTMLUListElement>) => {
    if (!event.currentTarget.contains(event.relatedTarget as Node | null)) setFocusedId(null);
  };
  const spacer = (key: string, rows: number) => rows > 0 && <li key={key} aria-hidden="true" style={{ height: rows * rowHeight }} />;
  const drawn: ReactNode[] = [];
  let at = 0;
  for (const [from, to] of drawnRuns(start, end, focused)) {
    drawn.push(spacer(`gap-${from}`, from - at));
    for (let i = from; i < to; i++) drawn.push(draw(tasks[i]));
    at = to;
  }
  drawn.push(spacer('gap-end', count - at));
  return (
    <ul className="sidebar__list sidebar__list--windowed" ref={list} onFocus={onFocus} onBlur={onBlur}>
      {drawn}
    </ul>
  );
}

// Read while drawing the rows: the groups, which follow the store, draw them again on a change.
const activityNow = (taskId: string) => activityOf(useStageExecutionStore.getState().activeStages[taskId]);

function useGroups(search: string): Groups {
  const tasks = useTaskStore((s) => s.tasks);
  const stages = useStageExecutionStore((s) => s.activeStages);
  const peers = usePeersStore((s) => s.peers);
  return useMemo(
    () => groupTasks(Object.values(tasks), (id) => activityOf(stages[id]), search, peers),
    [tasks, stages, peers, search],
  );
}

// Opens the Memory tab; a pip marks failed consolidation runs the builder has not settled.
function MemoryButton() {
  const failing = useMemoryStore((s) => s.failures.length > 0);
  const active = useAppStore((s) => s.activeTabId === MEMORY_TAB_ID);
  return (
    <button
      type="button"
      className="icon-button"
      aria-label={failing ? 'Open memory (unresolved consolidation failure)' : 'Open memory'}
      aria-pressed={active}
      onClick={() => useAppStore.getState().openMemory()}
    >
      <Icon name="brain" />
      {failing && <span className="pulse-dot" data-testid="memory-pip" />}
    </button>
  );
}

function SpeedButton() {
  const open = useAppStore((s) => s.velocityPanelOpen);
  return (
    <button
      type="button"
      className="icon-button"
      aria-label="Toggle Speed panel"
      aria-pressed={open}
      onClick={() => useAppStore.getState().toggleVelocityPanel()}
    >
      <Icon name="quick" />
    </button>
  );
}

function SidebarHeader({ search, setSearch }: { search: string; setSearch: (s: string) => void }) {
  const width = useAppStore((s) => s.sidebarWidth);
  return (
    <div className="sidebar__header">
      <div className="sidebar__brand">
        <span className="wordmark" role="img" aria-label="quorvel">
          {width >= WORDMARK_MIN_WIDTH ? (
            <>
              quorvel<span>›</span>
            </>
          ) : (
            <>
              q<span>›</span>
            </>
          )}
        </span>
        <div className="sidebar__brand-actions">
          <MemoryButton />
          <SpeedButton />
          <button type="button" className="icon-button" aria-label="Open settings" onClick={() => useAppStore.getState().openSettings()}>
            <Icon name="settings" />
          </button>
        </div>
      </div>
      <input
        className="field__input sidebar__search"
        type="search"
        placeholder="Search tasks"
        aria-label="Search tasks"
        spellCheck={false}
        autoComplete="off"
        value={search}
        onChange={(event) => setSearch(event.target.value)}
      />
      <NewSessionButton />
    </div>
  );
}

function useRevealTask(openArchive: () => void, archiveIds: Set<string>) {
  const revealTaskId = useAppStore((s) => s.revealTaskId);
  useEffect(() => {
    if (!revealTaskId) return undefined;
    const app = useAppStore.getState();
    const task = useTaskStore.getState().tasks[revealTaskId];
    if (!task) {
      useToastStore.getState().addToast('Parent task no longer exists.', 'error');
      app.clearRevealTaskId();
      return undefined;
    }
    if (archiveIds.has(task.id)) openArchive();
    app.openTab({ id: task.id, title: task.title, type: 'task' });
    const started = Date.now();
    let timer: ReturnType<typeof setInterval> | null = null;
    const tryFind = () => {
      const row = document.querySelector<HTMLElement>(`.sidebar [data-task-id="${CSS.escape(task.id)}"]`);
      if (row) {
        row.scrollIntoView?.({ block: 'center', behavior: 'smooth' });
        row.dataset.pulse = '';
        setTimeout(() => delete row.dataset.pulse, REVEAL_PULSE_MS);
      }
      if (row || Date.now() - started > REVEAL_GIVE_UP_MS) {
        if (timer) clearInterval(timer);
        useAppStore.getState().clearRevealTaskId();
        return true;
      }
      return false;
    };
    if (!tryFind()) timer = setInterval(tryFind, 100);
    return () => {
      if (timer) clearInterval(timer);
    };
  }, [revealTaskId, openArchive, archiveIds]);
}

// A task row's menu: reveal it (and its parent), continue or re-open a finished task, cancel one
// that is still open, and delete any.
export function taskMenuItems(task: TaskSummary, openDialog: (kind: TaskDialogKind) => void): ContextMenuItem[] {
  const app = useAppStore.getState();
  const items: ContextMenuItem[] = [{ label: 'Reveal in files', icon: 'folder-open', onClick: () => app.revealInFiles(task.id) }];
  if (task.followsFrom) {
    const parent = task.followsFrom;
    items.push({ label: 'Reveal Parent', icon: 'arrow-l', onClick: () => app.revealTask(parent) });
  }
  // Any closed task can be followed up: for a cancelled one whose branch is gone it is the way on.
  const followup = isClosedTask(task);
  if (followup) items.push({ label: 'Create follow-up task', icon: 'add', separatorBefore: true, onClick: () => openDialog('followup') });
  if (isClosedTask(task)) {
    items.push({ label: 'Re-open task', icon: 'refresh', separatorBefore: !followup, onClick: () => openDialog('reopen') });
  } else {
    items.push({ label: 'Cancel task', icon: 'close', separatorBefore: true, onClick: () => openDialog('cancel') });
  }
  items.push({ label: 'Delete task', icon: 'trash', variant: 'danger', separatorBefore: true, onClick: () => openDialog('delete') });
  return items;
}

export function Sidebar() {
  const collapsed = useAppStore((s) => s.sidebarCollapsed);
  const toggleSidebar = useAppStore((s) => s.toggleSidebar);
  return (
    <nav className="sidebar" aria-label="Main navigation" data-recording-allow="" data-collapsed={collapsed || undefined}>
      {collapsed ? <CollapsedRail /> : <ExpandedSidebar />}
      <div className="sidebar__footer sidebar__footer--with-update">
        <UpdatePrompt />
        <button type="button" className="icon-button" aria-label={collapsed ? 'Expand sidebar' : 'Collapse sidebar'} onClick={toggleSidebar}>
          <Icon name="sidebar" size="sm" />
        </button>
      </div>
    </nav>
  );
}

function ExpandedSidebar() {
  const [search, setSearch] = useState('');
  const groups = useGroups(search);
  const activeTabId = useAppStore((s) => s.activeTabId);
  const repoInfo = useAppStore((s) => s.repoInfo);
  const filesOpen = useAppStore((s) => s.filesOpen);
  const toggleFiles = useAppStore((s) => s.toggleFilesSection);
  const tasks = useTaskStore((s) => s.tasks);
  const justCompleted = useTaskStore((s) => s.justCompletedTaskId);
  const peers = usePeersStore((s) => s.peers);
  const [open, setOpenState] = useState<Record<SectionId, boolean>>(() => ({
    'needs-you': readFlag(sectionKey('needs-you'), SECTION_DEFAULT_OPEN['needs-you']),
    running: readFlag(sectionKey('running'), SECTION_DEFAULT_OPEN.running),
    idle: readFlag(sectionKey('idle'), SECTION_DEFAULT_OPEN.idle),
    archive: readFlag(sectionKey('archive'), SECTION_DEFAULT_OPEN.archive),
  }));
  const setOpen = (id: SectionId, value: boolean) => {
    setOpenState((s) => ({ ...s, [id]: value }));
    writeFlag(sectionKey(id), value);
  };
  const [elsewhereOpen, setElsewhereOpen] = useSectionOpen(ELSEWHERE_KEY, false);
  const [capturing, setCapturing] = useState(false);
  const [dialog, setDialog] = useState<TaskDialogTarget | null>(null);
  const builds = useBuildsByStatus(search);
  // Running and idle rows say how long ago too: the clock runs whether or not anything needs the
  // builder.
  const now = useNow();
  const searching = search.trim() !== '';

  const openArchiveRef = useRef(() => setOpen('archive', true));
  openArchiveRef.current = () => setOpen('archive', true);
  const openArchive = useMemo(() => () => openArchiveRef.current(), []);
  const archiveIds = useMemo(() => new Set(groups.archive.map((t) => t.id)), [groups.archive]);
  useRevealTask(openArchive, archiveIds);

  useEffect(() => {
    if (justCompleted) openArchive();
  }, [justCompleted, openArchive]);

  const { menu, setMenu } = useRecordMenu((id) => tasks[id]);
  const onRowMenu = useCallback((task: TaskSummary, x: number, y: number) => setMenu({ id: task.id, x, y }), [setMenu]);
  const menuItems = (task: TaskSummary) => taskMenuItems(task, (kind) => setDialog({ kind, taskId: task.id, taskTitle: task.title }));

  // The rows are made only for an open group, and for a long one only those near view.
  const section = (id: SectionId, rows: () => ReactNode, count: number, extra?: { accent?: boolean; pulse?: boolean }) => (
    <section className="nav-section" aria-label={SECTION_LABELS[id]}>
      <SectionHeader label={SECTION_LABELS[id]} open={open[id]} onToggle={() => setOpen(id, !open[id])} count={count} {...extra} />
      {open[id] && count > 0 && rows()}
    </section>
  );

  const rowsOf = (id: SectionId, variant: 'needs-you' | 'running' | 'plain') => () => {
    const draw = (task: TaskSummary) => (
      <li key={task.id}>
        <ListedTaskRow
          task={task}
          variant={variant}
          subtitle={taskSubtitle(task, id, now, activityNow(task.id))}
          active={task.id === activeTabId}
          archived={id === 'archive'}
          onMenu={onRowMenu}
        />
      </li>
    );
    const buildRows = id !== 'archive' && builds[id].length > 0 ? <BuildRows key="builds" builds={builds[id]} now={now} /> : null;
    if (groups[id].length < SIDEBAR_WINDOW_FROM) return <ul className="sidebar__list">{[...groups[id].map(draw), buildRows]}</ul>;
    return (
      <>
        <WindowedTaskRows tasks={groups[id]} draw={draw} />
        {buildRows && <ul className="sidebar__list">{buildRows}</ul>}
      </>
    );
  };
  const countOf = (id: Exclude<SectionId, 'archive'>) => groups[id].length + builds[id].length;

  const elsewhere = elsewhereRows(peers, tasks);
  return (
    <>
      <SidebarHeader search={search} setSearch={setSearch} />
      <div className="sidebar__scroll">
        {countOf('needs-you') === 0 && !searching ? (
          <div className="status-row" role="status">
            <Icon name="check" size="sm" color="active" /> All caught up
          </div>
        ) : (
          section('needs-you', rowsOf('needs-you', 'needs-you'), countOf('needs-you'), { accent: true })
        )}
        {section('running', rowsOf('running', 'running'), countOf('running'), { pulse: countOf('running') > 0 })}
        {section('idle', rowsOf('idle', 'plain'), countOf('idle'))}
        <ChatsSection />
        {elsewhere.length > 0 && (
          <section className="nav-section" data-testid="active-elsewhere-section" aria-label="Active elsewhere">
            <SectionHeader label="Active elsewhere" open={elsewhereOpen} onToggle={() => setElsewhereOpen(!elsewhereOpen)} count={elsewhere.length} />
            {elsewhereOpen && (
              <ul className="sidebar__list">
                {elsewhere.map((row) => (
                  <li key={row.key}>
                    <button
                      type="button"
                      className="task-row"
                      data-testid="active-elsewhere-row"
                      disabled={row.title === null}
                      onClick={() => row.title !== null && useAppStore.getState().openTab({ id: row.taskId, title: row.title, type: 'task' })}
                    >
                      <span className="task-row__title" data-recording-block="">
                        <Avatar displayName={row.peer.builder.displayName} avatarUrl={trustedAvatarUrl(row.peer.builder.avatarUrl)} />{' '}
                        {row.title ?? '(task not in your repo yet)'}
                      </span>
                      <span className="task-row__subtitle">{row.subtitle}</span>
                    </button>
                  </li>
                ))}
              </ul>
            )}
          </section>
        )}
        {(groups.archive.length > 0 || searching) && section('archive', rowsOf('archive', 'plain'), groups.archive.length)}
        {repoInfo && <BacklogSection collapsed={false} onCapture={() => setCapturing(true)} />}
        {repoInfo && (
          <section className="nav-section" aria-label="Files">
            <SectionHeader label="Files" open={filesOpen} onToggle={toggleFiles} hideCount />
            {filesOpen && <FileTree />}
          </section>
        )}
      </div>
      {menu && <ContextMenu items={menuItems(menu.record)} position={{ x: menu.x, y: menu.y }} onClose={() => setMenu(null)} />}
      <CaptureIdeaModal open={capturing} onClose={() => setCapturing(false)} />
      <TaskDialogs target={dialog} onChange={setDialog} />
    </>
  );
}

type RailId = SectionId | 'chats';
const RAIL: { id: RailId; icon: IconName }[] = [
  { id: 'needs-you', icon: 'notify' },
  { id: 'running', icon: 'run' },
  { id: 'idle', icon: 'pending' },
  { id: 'chats', icon: 'chat' },
  { id: 'archive', icon: 'folder' },
];
const RAIL_LABELS: Record<RailId, string> = { ...SECTION_LABELS, chats: 'Chats' };

function CollapsedRail() {
  const groups = useGroups('');
  const builds = useBuildsByStatus('');
  const chatCount = useChatStore((s) => Object.keys(s.chats).length);
  const [flyout, setFlyout] = useState<{ id: RailId; top: number; left: number } | null>(null);
  const countOf = (id: RailId) => (id === 'chats' ? chatCount : id === 'archive' ? groups.archive.length : groups[id].length + builds[id].length);
  const flyoutRef = useRef<HTMLDivElement>(null);
  const activeTabId = useAppStore((s) => s.activeTabId);

  useEffect(() => {
    if (!flyout) return undefined;
    const close = () => setFlyout(null);
    const onDown = (event: MouseEvent) => {
      const target = event.target as Element;
      if (!flyoutRef.current?.contains(target) && !target.closest?.('.rail__button')) close();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        event.stopPropagation();
        close();
      }
    };
    // The page scrolling moves the rail away from the flyout; the flyout's own list scrolling does not.
    const onScroll = (event: Event) => {
      if (!flyoutRef.current?.contains(event.target as Node)) close();
    };
    document.addEventListener('mousedown', onDown);
    document.addEventListener('keydown', onKey, true);
    document.addEventListener('scroll', onScroll, true);
    window.addEventListener('resize', close);
    return () => {
      document.removeEventListener('mousedown', onDown);
      document.removeEventListener('keydown', onKey, true);
      document.removeEventListener('scroll', onScroll, true);
      window.removeEventListener('resize', close);
    };
  }, [flyout]);

  const empty: Record<RailId, string> = { 'needs-you': 'All caught up', running: 'Nothing running', idle: 'No idle tasks', chats: 'No chats yet', archive: '' };
  return (
    <div className="rail">
      <span className="wordmark" role="img" aria-label="quorvel">
        q<span>›</span>
      </span>
      {RAIL.map(({ id, icon }) => {
        const count = countOf(id);
        return (
          <button
            key={id}
            type="button"
            className="rail__button"
            data-section={id}
            data-flyout-active={flyout?.id === id || undefined}
            aria-label={`${RAIL_LABELS[id]} (${count})`}
            onClick={(event) => {
              if (id === 'archive') {
                writeFlag(sectionKey('archive'), true);
                useAppStore.getState().toggleSidebar();
                return;
              }
              if (flyout?.id === id) {
                setFlyout(null);
                return;
              }
              const rect = event.currentTarget.getBoundingClientRect();
              let left = rect.right + 8;
              if (left + 280 > window.innerWidth - 8) left = Math.max(8, rect.left - 8 - 280);
              // A long list scrolls inside the flyout, which ends above the window's bottom edge
              // (moved up when the button sits too low to leave it room).
              const top = Math.max(8, Math.min(rect.top, window.innerHeight - FLYOUT_MIN_HEIGHT - 8));
              setFlyout({ id, top, left });
            }}
          >
            <Icon name={icon} size="sm" color={id === 'needs-you' ? 'active' : 'default'} />
            <span>{count}</span>
          </button>
        );
      })}
      {flyout && (
        <div
          ref={flyoutRef}
          className="flyout"
          role="dialog"
          aria-label={RAIL_LABELS[flyout.id]}
          style={{ top: flyout.top, left: flyout.left, maxHeight: window.innerHeight - flyout.top - 8, overflowY: 'auto' }}
        >
          <div className="nav-section__header">
            <span className="nav-section__label">{RAIL_LABELS[flyout.id]}</span>
            <span className="nav-section__count" data-accent={flyout.id === 'needs-you' || undefined}>
              {countOf(flyout.id)}
            </span>
          </div>
          {flyout.id === 'chats' ? (
            <ChatRows onChosen={() => setFlyout(null)} />
          ) : countOf(flyout.id) === 0 ? (
            <div className="status-row">{empty[flyout.id]}</div>
          ) : (
            <ul className="sidebar__list" onClick={() => setFlyout(null)}>
              {groups[flyout.id as SectionId].map((task) => (
                <li key={task.id}>
                  <TaskRow
                    task={task}
                    variant={flyout.id === 'needs-you' ? 'needs-you' : 'plain'}
                    subtitle={taskSubtitle(task, flyout.id as SectionId, Date.now(), activityNow(task.id))}
                    active={task.id === activeTabId}
                  />
                </li>
              ))}
              {flyout.id !== 'archive' && <BuildRows builds={builds[flyout.id as Exclude<SectionId, 'archive'>]} now={Date.now()} onChosen={() => setFlyout(null)} />}
            </ul>
          )}
        </div>
      )}
    </div>
  );
}
