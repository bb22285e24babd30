import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

import { useAppStore } from '../../app/stores/appStore';
import type { TaskSummary } from '../../ipc/types';
import { installIpc } from '../../testing/fakeHost';
import { taskRow } from '../../testing/taskRows';
import { useStageExecutionStore } from '../agent/stageExecutionStore';
import { resetStoresForSwitch } from '../../app/projectFlow';
import { usePeersStore } from '../project/peersStore';
import { CreateTaskModal } from '../tasks/create/CreateTaskModal';
import { useTaskStore } from '../tasks/taskStore';
import { handleShortcut, keyCaps, shortcutTable } from './shortcuts';
import { age, elsewhereRows, groupTasks, taskSubtitle } from './sidebarModel';
import { newTaskReturnFocus } from './MainShell';
import { Sidebar, SIDEBAR_WINDOW_FROM, taskMenuItems } from './Sidebar';
import { TabArea } from './TabArea';
import { dropTarget, TabStrip } from './TabStrip';

const NOW = Date.parse('2026-06-01T12:00:00Z');

function task(id: string, extra: Partial<TaskSummary> = {}): TaskSummary {
  return taskRow(id, { followedUpBy: [], ...extra });
}

describe('sidebar model', () => {
  it('orders idle tasks by the number ending their id and archives by last change', () => {
    const tasks = [
      task('task-x-7'),
      task('task-x-01hzzabcdxyz'),
      task('task-x-12'),
      task('old', { status: 'completed', updatedAt: '2026-01-01T00:00:00Z' }),
      task('new', { status: 'cancelled', updatedAt: '2026-05-01T00:00:00Z' }),
    ];
    const groups = groupTasks(tasks, () => 'none', '');
    expect(groups.idle.map((t) => t.id)).toEqual(['task-x-12', 'task-x-7', 'task-x-01hzzabcdxyz']);
    expect(groups.archive.map((t) => t.id)).toEqual(['new', 'old']);
  });

  it('lists tasks with ULID ids newest first, not in the order the folder listing gave', () => {
    const tasks = [
      task('task-tides-01jc2m4p9q7r', { createdAt: '2026-05-02T08:00:00Z' }),
      task('task-charts-01jf8k2d3w9z', { createdAt: '2026-05-20T08:00:00Z' }),
      task('task-export-01j9x0b1c2d3', { createdAt: '2026-04-11T08:00:00Z' }),
      task('task-search-01jg1a2b3c4d', { createdAt: '2026-05-28T08:00:00Z', currentStageStatus: 'awaiting_approval' }),
      task('task-login-01jg0z9y8x7w', { createdAt: '2026-05-27T08:00:00Z', currentStageStatus: 'awaiting_approval' }),
    ];
    const groups = groupTasks(tasks, () => 'none', '');
    expect(groups.idle.map((t) => t.id)).toEqual(['task-charts-01jf8k2d3w9z', 'task-tides-01jc2m4p9q7r', 'task-export-01j9x0b1c2d3']);
    expect(groups['needs-you'].map((t) => t.id)).toEqual(['task-search-01jg1a2b3c4d', 'task-login-01jg0z9y8x7w']);
  });

  it('leaves out tasks another builder works on and filters by title', () => {
    const tasks = [task('a', { title: 'Dark mode', currentStageStatus: 'awaiting_approval' }), task('b', { title: 'Export' })];
    const peers = [{ sessionId: 's', builder: { displayName: 'Bo' }, activeTasks: [{ taskId: 'a', stage: 'design' }, { taskId: 'zz' }] }];
    const groups = groupTasks(tasks, () => 'none', '', peers);
    expect(groups['needs-you']).toEqual([]);
    expect(groups.idle.map((t) => t.id)).toEqual(['b']);
    expect(groupTasks(tasks, () => 'none', '  DARK ')['needs-you'].map((t) => t.id)).toEqual(['a']);
    expect(elsewhereRows(peers, { a: tasks[0] }).map((r) => [r.key, r.title, r.subtitle])).toEqual([
      ['s:a', 'Dark mode', 'Bo · design'],
      ['s:zz', null, 'Bo'],
    ]);
  });

  it('writes ages and subtitles', () => {
    expect(age('2026-06-01T11:59:50Z', NOW)).toBe('1m');
    expect(age(new Date(NOW - 50 * 3600_000).toISOString(), NOW)).toBe('2d');
    expect(age('2026-06-01T09:00:00Z', NOW)).toBe('3h');
    expect(age('not a time', NOW)).toBe('');
    expect(age('2026-06-02T00:00:00Z', NOW)).toBe('1m');
    const changes = task('a', { stage: 'release', currentStageStatus: 'changes_requested', needsYouSince: '2026-06-01T11:30:00Z' });
    expect(taskSubtitle(changes, 'needs-you', NOW)).toBe('task · release · merge · 30m');
    expect(taskSubtitle(task('b', { stage: 'design' }), 'running', NOW)).toBe('task · designing · 1h');
    expect(taskSubtitle(task('c'), 'archive', NOW)).toBe('');
    expect(taskSubtitle(task('d', { stage: 'design' }), 'needs-you', NOW, 'stalled')).toBe('task · design · agent stalled · 1h');
  });
});

describe('sidebar', () => {
  beforeEach(() => {
    installIpc({ list_directory: { value: [] } });
    useAppStore.setState({ repoInfo: null, openTabs: [], activeTabId: null, sidebarCollapsed: false });
  });
  afterEach(() => resetStoresForSwitch());

  it('shows "All caught up", opens a task tab on click and marks the active row', () => {
    useTaskStore.setState({ tasks: { 'task-a-1': task('task-a-1', { title: 'Add dark mode' }) }, hasLoadedOnce: true });
    localStorage.setItem('quorvel:nav:idle', 'true');
    render(<Sidebar />);
    expect(screen.getByRole('status').textContent).toContain('All caught up');
    fireEvent.click(screen.getByText('Add dark mode'));
    expect(useAppStore.getState().openTabs).toEqual([{ id: 'task-a-1', title: 'Add dark mode', type: 'task' }]);
    expect(document.querySelector('[data-task-id="task-a-1"]')!.getAttribute('aria-current')).toBe('page');
  });

  it('puts a running task under Running with its pulse and stores section toggles', () => {
    useTaskStore.setState({ tasks: { t: task('t', { title: 'Busy' }) } });
    useStageExecutionStore.getState().setStageExecution('t', { taskId: 't', stage: 'scope', status: 'running', progress: 0, startedAt: '' });
    render(<Sidebar />);
    expect(screen.getByTestId('section-header-pulse')).toBeTruthy();
    expect(document.querySelector('[data-task-id="t"]')!.getAttribute('data-variant')).toBe('running');
    fireEvent.click(screen.getByRole('button', { name: 'Collapse Running' }));
    expect(localStorage.getItem('quorvel:nav:running')).toBe('false');
    expect(document.querySelector('[data-task-id="t"]')).toBeNull();
  });
});

// The main screen's new-task dialog, as the shell mounts it from the app store.
function NewTaskDialog() {
  const open = useAppStore((s) => s.newTaskDialogOpen);
  const setOpen = useAppStore((s) => s.setNewTaskDialogOpen);
  return open ? <CreateTaskModal open onClose={() => setOpen(false)} defaultType="task" returnFocus={newTaskReturnFocus} /> : null;
}

describe('the keyboard after the new-task dialog chosen from New session', () => {
  afterEach(() => resetStoresForSwitch());

  const created = { id: 'task-first-1', title: 'First', stage: 'scope', status: 'active', type: 'task', phase: 0, totalPhases: 0, body: '' };

  // On the first run no tab is open: leaving the dialog gives the keyboard back to the button the
  // builder started from (it fell to the page's body); creating the task takes it into the task.
  it.each([
    ['left with Escape', 'New session'],
    ['used to create the first task', 'First'],
  ])('goes to the right place when the dialog is %s', async (how, where) => {
    installIpc({
      list_directory: { value: [] },
      list_repo_branches: { value: ['main'] },
      read_config: { value: { defaults: { baseBranch: '' } } },
      get_repo_head_branch: { value: 'main' },
      create_task: { value: created },
      set_stage_models: { value: null },
      set_gate_policies: { value: created },
    });
    useAppStore.setState({ repoInfo: null, openTabs: [], activeTabId: null, sidebarCollapsed: false });
    useTaskStore.setState({ tasks: {}, hasLoadedOnce: true });
    render(
      <>
        <Sidebar />
        <TabArea />
        <NewTaskDialog />
      </>,
    );
    const newSession = screen.getByRole('button', { name: 'New session' });
    newSession.focus();
    fireEvent.click(newSession);
    const task = within(screen.getByRole('menu', { name: 'New session' })).getByText('Task').closest('button')!;
    expect(document.activeElement).toBe(task);
    fireEvent.keyDown(task, { key: 'Enter' });
    const brief = await screen.findByPlaceholderText('What do you want to build?');
    await waitFor(() => expect(document.activeElement).toBe(brief));
    if (how === 'left with Escape') fireEvent.keyDown(brief, { key: 'Escape' });
    else {
      fireEvent.change(brief, { target: { value: 'First' } });
      fireEvent.keyDown(brief, { key: 'Enter', ctrlKey: true });
    }
    await waitFor(() => expect(screen.queryByPlaceholderText('What do you want to build?')).toBeNull());
    const focused = document.activeElement as HTMLElement;
    expect(focused.getAttribute('aria-label') ?? focused.textContent?.trim()).toBe(where);
  });
});

describe('sidebar ages', () => {
  beforeEach(() => {
    installIpc({ list_directory: { value: [] } });
    useAppStore.setState({ repoInfo: null, openTabs: [], activeTabId: null, sidebarCollapsed: false });
  });
  afterEach(() => {
    resetStoresForSwitch();
    vi.useRealTimers();
  });

  it('ages running and idle rows with the clock while nothing needs the builder', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const at = new Date(Date.now() - 5 * 60_000).toISOString();
    localStorage.setItem('quorvel:nav:idle', 'true');
    useTaskStore.setState({
      tasks: { i: task('i', { title: 'Resting', stage: 'design', updatedAt: at }), r: task('r', { title: 'Busy', stage: 'design', updatedAt: at }) },
      hasLoadedOnce: true,
    });
    useStageExecutionStore.getState().setStageExecution('r', { taskId: 'r', stage: 'design', status: 'running', progress: 0, startedAt: '' });
    render(<Sidebar />);
    expect(screen.getByRole('status').textContent).toContain('All caught up');
    const row = (id: string) => document.querySelector(`[data-task-id="${id}"]`)!.textContent;
    expect([row('i'), row('r')].map((t) => t.includes('5m'))).toEqual([true, true]);

    await act(async () => {
      await vi.advanceTimersByTimeAsync(3 * 60 * 60_000);
    });
    expect([row('i'), row('r')].map((t) => t.includes('3h'))).toEqual([true, true]);
  });
});

describe('a stalled agent in the sidebar', () => {
  beforeEach(() => {
    installIpc({ list_directory: { value: [] } });
    useAppStore.setState({ repoInfo: null, openTabs: [], activeTabId: null, sidebarCollapsed: false });
  });
  afterEach(() => resetStoresForSwitch());

  it('needs the builder until it works again', () => {
    useTaskStore.setState({ tasks: { t: task('t', { title: 'Stuck', stage: 'design', currentStageStatus: 'in_progress' }) }, hasLoadedOnce: true });
    const store = useStageExecutionStore.getState();
    store.setStageExecution('t', { taskId: 't', stage: 'design', status: 'stalled', stallError: 'API Error: 500', progress: 0, startedAt: '' });
    render(<Sidebar />);
    expect(screen.queryByText('All caught up')).toBeNull();
    const needsYou = screen.getByRole('region', { name: 'Needs you' });
    expect(within(needsYou).getByText('Stuck')).toBeTruthy();
    expect(needsYou.textContent).toContain('agent stalled');
    act(() => store.setStageExecution('t', { taskId: 't', stage: 'design', status: 'running', progress: 0, startedAt: '' }));
    expect(screen.getByRole('status').textContent).toContain('All caught up');
    expect(document.querySelector('[data-task-id="t"]')!.getAttribute('data-variant')).toBe('running');
  });
});

describe('task row menu', () => {
  beforeEach(() => {
    installIpc({ list_directory: { value: [] }, delete_task: { value: null } });
    useAppStore.setState({ repoInfo: null, openTabs: [], activeTabId: null, sidebarCollapsed: false });
  });
  afterEach(() => resetStoresForSwitch());

  // "|" marks a separator before the item.
  it.each([
    ['active', null, ['Reveal in files', '|Cancel task', '|Delete task (destructive)']],
    ['paused', 'p-1', ['Reveal in files', 'Reveal Parent', '|Cancel task', '|Delete task (destructive)']],
    ['completed', null, ['Reveal in files', '|Create follow-up task', 'Re-open task', '|Delete task (destructive)']],
    ['archived', 'p-1', ['Reveal in files', 'Reveal Parent', '|Create follow-up task', 'Re-open task', '|Delete task (destructive)']],
    ['cancelled', null, ['Reveal in files', '|Create follow-up task', 'Re-open task', '|Delete task (destructive)']],
  ] as const)('a %s task (parent %s) offers %j', (status, followsFrom, expected) => {
    const items = taskMenuItems(task('t-1', { status, followsFrom }), () => undefined);
    expect(items.map((i) => `${i.separatorBefore ? '|' : ''}${i.label}${i.variant === 'danger' ? ' (destructive)' : ''}`)).toEqual(expected);
  });

  it('opens each dialog for the right-clicked task; deleting removes the task and its tab', async () => {
    useTaskStore.setState({
      tasks: { 'task-a-1': task('task-a-1', { title: 'Add dark mode' }), 'task-a-2': task('task-a-2', { title: 'Old', status: 'completed' }) },
      hasLoadedOnce: true,
    });
    localStorage.setItem('quorvel:nav:idle', 'true');
    localStorage.setItem('quorvel:nav:archive', 'true');
    useAppStore.getState().openTab({ id: 'task-a-1', title: 'Add dark mode', type: 'task' });
    render(<Sidebar />);
    const menuOn = (id: string) => fireEvent.contextMenu(document.querySelector(`[data-task-id="${id}"]`)!, { clientX: 10, clientY: 10 });

    menuOn('task-a-2');
    fireEvent.click(screen.getByRole('menuitem', { name: 'Create follow-up task' }));
    expect((screen.getByLabelText('Title') as HTMLInputElement).value).toBe('Follow-up: Old');
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    menuOn('task-a-2');
    fireEvent.click(screen.getByRole('menuitem', { name: 'Re-open task' }));
    expect(screen.getByRole('dialog', { name: 'Re-open task' }).textContent).toContain('Old');
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    menuOn('task-a-1');
    fireEvent.click(screen.getByRole('menuitem', { name: 'Cancel task' }));
    expect(screen.getByRole('dialog', { name: 'Cancel task' }).textContent).toContain('Add dark mode');
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('dialog')).toBeNull();

    menuOn('task-a-1');
    fireEvent.click(screen.getByRole('menuitem', { name: 'Delete task (destructive)' }));
    fireEvent.click(within(screen.getByRole('dialog', { name: 'Delete task' })).getByRole('button', { name: 'Delete task' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(Object.keys(useTaskStore.getState().tasks)).toEqual(['task-a-2']);
    expect(useAppStore.getState().openTabs).toEqual([]);
  });
});

describe('an open task menu while the task changes elsewhere', () => {
  beforeEach(() => {
    installIpc({ list_directory: { value: [] } });
    useAppStore.setState({ repoInfo: null, openTabs: [], activeTabId: null, sidebarCollapsed: false });
  });
  afterEach(() => resetStoresForSwitch());

  const labels = () => screen.queryAllByRole('menuitem').map((i) => i.textContent);

  it('offers what the task allows now, and closes when the task is gone', () => {
    useTaskStore.setState({ tasks: { t: task('t', { title: 'Add dark mode' }) }, hasLoadedOnce: true });
    localStorage.setItem('quorvel:nav:idle', 'true');
    localStorage.setItem('quorvel:nav:archive', 'true');
    render(<Sidebar />);
    fireEvent.contextMenu(document.querySelector('[data-task-id="t"]')!, { clientX: 10, clientY: 10 });
    expect(labels()).toContain('Cancel task');

    // Cancelled in another window (or by an agent): the list refresh brings the new row.
    act(() => useTaskStore.getState().setTask(task('t', { title: 'Add dark mode', status: 'cancelled' })));
    expect(labels()).toEqual(['Reveal in files', 'Create follow-up task', 'Re-open task', 'Delete task']);
    fireEvent.click(screen.getByRole('menuitem', { name: 'Re-open task' }));
    expect(screen.getByRole('dialog', { name: 'Re-open task' }).textContent).toContain('Add dark mode');
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));

    fireEvent.contextMenu(document.querySelector('[data-task-id="t"]')!, { clientX: 10, clientY: 10 });
    act(() => useTaskStore.getState().removeTask('t'));
    expect(screen.queryByRole('menu')).toBeNull();
    act(() => useTaskStore.getState().setTask(task('t', { title: 'Add dark mode' })));
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it("closes a task tab's menu when the tab closes", () => {
    useAppStore.setState({ openTabs: [{ id: 't-1', title: 'Dark mode', type: 'task' }], activeTabId: 't-1' });
    render(<TabStrip />);
    fireEvent.contextMenu(screen.getByRole('tab'));
    expect(screen.getByRole('menu')).toBeTruthy();
    // A task deleted elsewhere closes its tab.
    act(() => useAppStore.getState().closeTab('t-1'));
    expect(screen.queryByRole('menu')).toBeNull();
    act(() => useAppStore.getState().openTab({ id: 't-1', title: 'Dark mode', type: 'task' }));
    expect(screen.queryByRole('menu')).toBeNull();
  });
});

describe('collapsed sidebar', () => {
  beforeEach(() => {
    installIpc({ list_directory: { value: [] } });
    useAppStore.setState({ repoInfo: null, openTabs: [], activeTabId: null, sidebarCollapsed: true });
  });
  afterEach(() => resetStoresForSwitch());

  it("the rail's flyout of a long list scrolls within the window", () => {
    const tasks: Record<string, TaskSummary> = {};
    for (let i = 0; i < 199; i += 1) tasks[`task-${i}`] = task(`task-${i}`);
    useTaskStore.setState({ tasks, hasLoadedOnce: true });
    render(<Sidebar />);
    fireEvent.click(screen.getByRole('button', { name: 'Idle (199)' }));
    const flyout = screen.getByRole('dialog', { name: 'Idle' });
    expect(flyout.querySelectorAll('[data-task-id]')).toHaveLength(199);
    expect(flyout.style.overflowY).toBe('auto');
    const top = parseFloat(flyout.style.top);
    expect(top + parseFloat(flyout.style.maxHeight)).toBeLessThanOrEqual(window.innerHeight - 8);
    // Scrolling the list keeps the flyout open; scrolling the page closes it.
    fireEvent.scroll(flyout);
    expect(screen.getByRole('dialog', { name: 'Idle' })).toBeTruthy();
    fireEvent.scroll(document);
    expect(screen.queryByRole('dialog', { name: 'Idle' })).toBeNull();
  });
});

describe('tab strip and area', () => {
  beforeEach(() => {
    useAppStore.setState({ openTabs: [], activeTabId: null });
    for (const id of ['a', 'b', 'c']) useAppStore.getState().openTab({ id, title: id.toUpperCase(), type: 'file' });
  });
  afterEach(() => resetStoresForSwitch());

  it('moves with arrow keys, wrapping, and Home/End', () => {
    render(<TabStrip />);
    const tabs = screen.getAllByRole('tab');
    act(() => tabs[2].focus());
    fireEvent.keyDown(tabs[2], { key: 'ArrowRight' });
    expect(useAppStore.getState().activeTabId).toBe('a');
    fireEvent.keyDown(screen.getAllByRole('tab')[0], { key: 'End' });
    expect(useAppStore.getState().activeTabId).toBe('c');
  });

  it('closes on a middle click and on the close button without activating', () => {
    render(<TabStrip />);
    fireEvent(screen.getAllByRole('tab')[0], new MouseEvent('auxclick', { bubbles: true, button: 1 }));
    expect(useAppStore.getState().openTabs.map((t) => t.id)).toEqual(['b', 'c']);
    fireEvent.click(screen.getByRole('button', { name: 'Close B' }));
    expect(useAppStore.getState().openTabs.map((t) => t.id)).toEqual(['c']);
  });

  it('offers a task tab the task dialogs, only when the tab has a title, and a chat tab no menu', () => {
    installIpc({});
    useAppStore.setState({
      openTabs: [
        { id: 't-1', title: 'Dark mode', type: 'task' },
        { id: 't-2', title: '', type: 'task' },
        { id: 'ch', title: 'Chat', type: 'chat' },
      ],
      activeTabId: 't-1',
    });
    render(<TabStrip />);
    const [titled, untitled, chat] = screen.getAllByRole('tab');
    fireEvent.contextMenu(chat);
    expect(screen.queryByRole('menu')).toBeNull();
    fireEvent.contextMenu(untitled);
    expect(screen.getAllByRole('menuitem').map((i) => i.textContent)).toEqual(['Reveal in files', 'Cancel task', 'Delete task']);
    expect(screen.getAllByRole('separator')).toHaveLength(2);
    fireEvent.click(screen.getByRole('menuitem', { name: 'Cancel task' }));
    expect(screen.queryByRole('menu')).toBeNull();
    expect(screen.queryByRole('dialog')).toBeNull();
    fireEvent.contextMenu(titled);
    fireEvent.click(screen.getByRole('menuitem', { name: 'Cancel task' }));
    expect(screen.getByRole('dialog', { name: 'Cancel task' }).textContent).toContain('Dark mode');
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    fireEvent.contextMenu(titled);
    fireEvent.click(screen.getByRole('menuitem', { name: 'Delete task (destructive)' }));
    expect(screen.getByRole('dialog', { name: 'Delete task' }).textContent).toContain('Dark mode');
  });

  it.each(['completed', 'cancelled', 'archived'] as const)("offers no cancel on the tab of a %s task, which the backend refuses", (status) => {
    installIpc({});
    useTaskStore.setState({ tasks: { t: task('t', { title: 'Dark mode', status }) }, hasLoadedOnce: true });
    useAppStore.setState({ openTabs: [{ id: 't', title: 'Dark mode', type: 'task' }], activeTabId: 't' });
    render(<TabStrip />);
    fireEvent.contextMenu(screen.getByRole('tab'));
    expect(screen.getAllByRole('menuitem').map((i) => i.textContent)).toEqual(['Reveal in files', 'Delete task']);
  });

  it.each(['cancelled', 'archived'] as const)('marks no review as awaited on the tab of a %s task left at its gate', (status) => {
    useTaskStore.setState({ tasks: { t: task('t', { title: 'Dropped', status, currentStageStatus: 'awaiting_approval' }) }, hasLoadedOnce: true });
    useAppStore.setState({ openTabs: [{ id: 't', title: 'Dropped', type: 'task' }], activeTabId: 't' });
    render(<TabStrip />);
    expect(screen.getByRole('tab').textContent).toContain('Dropped');
    expect(screen.queryByTestId('tab-activity-indicator')).toBeNull();
  });

  it("marks a task tab whose agent stalled as needing the builder", () => {
    useTaskStore.setState({ tasks: { t: task('t', { title: 'Stuck', currentStageStatus: 'in_progress' }) } });
    useAppStore.setState({ openTabs: [{ id: 't', title: 'Stuck', type: 'task' }], activeTabId: 't' });
    const store = useStageExecutionStore.getState();
    store.setStageExecution('t', { taskId: 't', stage: 'scope', status: 'running', progress: 0, startedAt: '' });
    render(<TabStrip />);
    expect(screen.getByTestId('tab-activity-indicator').getAttribute('data-state')).toBe('running');
    act(() => store.setStageExecution('t', { taskId: 't', stage: 'scope', status: 'stalled', stallError: 'API Error', progress: 0, startedAt: '' }));
    expect(screen.getByRole('img', { name: 'agent stalled' }).getAttribute('data-state')).toBe('stalled');
  });

  it('finds the drop target from the tab centres', () => {
    const centres = [50, 150, 250, 350];
    expect(dropTarget(0, 4, centres)).toBe(0);
    expect(dropTarget(0, 210, centres)).toBe(2);
    expect(dropTarget(3, -250, centres)).toBe(1);
    expect(dropTarget(3, -310, centres)).toBe(0);
    expect(dropTarget(1, 0, centres)).toBe(1);
  });

  it('shows a cancelled task read only, offering re-open, follow-up and delete instead of a start', async () => {
    const record = { id: 'tc', title: 'Dropped', stage: 'design', status: 'cancelled', stages: { scope: { status: 'approved' } }, events: [], body: '# Dropped\n' };
    installIpc({ read_task: { value: record }, list_discussions: { value: [] } });
    useTaskStore.setState({ tasks: { tc: task('tc', { title: 'Dropped', stage: 'design', status: 'cancelled' }) }, hasLoadedOnce: true });
    useAppStore.setState({ openTabs: [{ id: 'tc', title: 'Dropped', type: 'task' }], activeTabId: 'tc' });
    render(<TabArea />);
    const card = await screen.findByTestId('closed-task');
    expect(card.textContent).toContain('This task was cancelled');
    // Stopped in design, it comes back in the build stage: the card promises no more.
    expect(card.textContent).toContain('Re-open it to take it up again on its branch in the build stage');
    expect(within(card).getAllByRole('button').map((b) => b.textContent?.trim())).toEqual(['Re-open task', 'Create follow-up task', 'Delete task']);
    await screen.findByRole('navigation', { name: 'Stage navigation' });
    expect(screen.queryByRole('button', { name: /Start|Approve|Resume|Retry/ })).toBeNull();
  });

  it("shows a task whose agent another window of the project runs read only, saying so, until that agent stops", async () => {
    const record = { id: 'tw', title: 'Shared', stage: 'scope', status: 'active', stages: { scope: { status: 'in_progress' } }, events: [], body: '# Shared\n' };
    installIpc({ read_task: { value: record }, list_discussions: { value: [] } });
    useTaskStore.setState({ tasks: { tw: task('tw', { title: 'Shared', stage: 'scope', currentStageStatus: 'in_progress' }) }, hasLoadedOnce: true });
    const peer = { sessionId: 'OTHER', builder: { displayName: 'Ada' }, activeTasks: [{ taskId: 'tw', stage: 'scope' }] };
    usePeersStore.getState().setPeers([peer]);
    useAppStore.setState({ openTabs: [{ id: 'tw', title: 'Shared', type: 'task' }], activeTabId: 'tw' });
    render(<TabArea />);
    const card = await screen.findByTestId('task-elsewhere');
    expect(card.textContent).toContain('Its scope agent is running in another window of this project (Ada)');
    const { unmount } = render(<TabStrip />);
    expect(screen.getByTestId('tab-activity-indicator').getAttribute('data-state')).toBe('running');
    unmount();
    await screen.findByRole('navigation', { name: 'Stage navigation' });
    expect(screen.queryByRole('button', { name: /Start|Resume/ })).toBeNull();
    // That agent stopped: the next presence event lists no task, and the panel offers its start again.
    act(() => usePeersStore.getState().setPeers([{ ...peer, activeTasks: [] }]));
    expect(screen.queryByTestId('task-elsewhere')).toBeNull();
    expect(await screen.findByRole('button', { name: /Start Scoping/ })).toBeTruthy();
    usePeersStore.getState().reset();
  });

  it('a closed task whose agent still runs here (closed in another window or by a pull) says so and offers to stop it', async () => {
    const record = { id: 'tc', title: 'Dropped', stage: 'implementation', status: 'cancelled', stages: {}, events: [], body: '# Dropped\n' };
    const sessions = [{ sessionId: 'pty-1', taskId: 'tc', status: 'running', stage: 'implementation' }];
    const { sent } = installIpc({ read_task: { value: record }, list_discussions: { value: [] }, list_pty_sessions: { value: sessions }, abort_stage: { value: null } });
    useTaskStore.setState({ tasks: { tc: task('tc', { title: 'Dropped', stage: 'implementation', status: 'cancelled' }) }, hasLoadedOnce: true });
    useStageExecutionStore.getState().setStageExecution('tc', { taskId: 'tc', stage: 'implementation', status: 'running', progress: 0, startedAt: '2025-01-01T00:00:00Z' });
    useAppStore.setState({ openTabs: [{ id: 'tc', title: 'Dropped', type: 'task' }], activeTabId: 'tc' });
    render(<TabArea />);
    const card = await screen.findByTestId('closed-task');
    expect(card.textContent).not.toContain('It runs no agents');
    expect(card.textContent).toContain('Its agent is still running');
    fireEvent.click(within(card).getByRole('button', { name: 'Stop agent' }));
    await waitFor(() => expect(sent.filter((m) => m.cmd === 'abort_stage').map((m) => m.args)).toEqual([{ sessionId: 'pty-1' }]));
    // Once it has ended, the card says the task runs none.
    act(() => useStageExecutionStore.getState().removeStageExecution('tc'));
    expect(card.textContent).toContain('It runs no agents');
    expect(within(card).queryByRole('button', { name: 'Stop agent' })).toBeNull();
  });

  it('a task opened from its row takes the keyboard into its panel; other openings leave it be', () => {
    installIpc({ read_task: { error: 'not here' }, list_directory: { value: [] } });
    useTaskStore.setState({ tasks: { 'task-a-1': task('task-a-1', { title: 'Add dark mode' }), 'task-b-2': task('task-b-2') }, hasLoadedOnce: true });
    localStorage.setItem('quorvel:nav:idle', 'true');
    useAppStore.setState({ sidebarCollapsed: false });
    render(
      <>
        <Sidebar />
        <TabArea />
      </>,
    );
    const row = document.querySelector<HTMLButtonElement>('[data-task-id="task-a-1"]')!;
    row.focus();
    act(() => row.click());
    expect(document.activeElement).toBe(document.querySelector('.tab-area'));
    expect(document.activeElement?.getAttribute('aria-label')).toBe('Add dark mode');
    const search = document.createElement('input');
    document.body.appendChild(search);
    search.focus();
    act(() => useAppStore.getState().openTab({ id: 'task-b-2', title: 'task-b-2', type: 'task' }));
    expect(document.activeElement).toBe(search);
    search.remove();
  });

  it('closes tabs of vanished tasks once the list has loaded, and says so before', () => {
    useAppStore.setState({ openTabs: [{ id: 'gone', title: 'Gone', type: 'task' }], activeTabId: 'gone' });
    useTaskStore.setState({ tasks: {}, hasLoadedOnce: false });
    render(<TabArea />);
    expect(screen.getByText('Task not found')).toBeTruthy();
    act(() => useTaskStore.setState({ hasLoadedOnce: true }));
    expect(useAppStore.getState().openTabs).toEqual([]);
    expect(screen.getByText('Select a task to get started')).toBeTruthy();
  });
});

describe('a task deleted elsewhere while its agent runs here', () => {
  afterEach(() => resetStoresForSwitch());

  // The other window or the pull that deleted it stopped nothing here: the tab stays to say so and
  // to stop the agent, and goes once the agent has ended.
  it('keeps its tab, which says the agent still runs and stops it', async () => {
    const { sent } = installIpc({ abort_stage: { value: null } });
    useAppStore.setState({ openTabs: [{ id: 'gone', title: 'Gone', type: 'task' }], activeTabId: 'gone' });
    const executions = useStageExecutionStore.getState();
    executions.setStageExecution('gone', { taskId: 'gone', stage: 'implementation', status: 'running', progress: 0, startedAt: '' });
    executions.setPtySession('gone', 'pty-9');
    useTaskStore.setState({ tasks: {}, hasLoadedOnce: true });
    render(<TabArea />);
    expect(useAppStore.getState().openTabs.map((t) => t.id)).toEqual(['gone']);
    expect(screen.getByTestId('deleted-task-agent').textContent).toContain('its agent is still running here');
    fireEvent.click(screen.getByRole('button', { name: /Stop agent/ }));
    await waitFor(() => expect(sent.find((m) => m.cmd === 'abort_stage')?.args).toEqual({ sessionId: 'pty-9' }));
    act(() => executions.setStageExecution('gone', { taskId: 'gone', stage: 'implementation', status: 'aborted', progress: 0, startedAt: '' }));
    expect(useAppStore.getState().openTabs).toEqual([]);
  });
});

describe('shortcuts', () => {
  afterEach(() => resetStoresForSwitch());

  const key = (init: KeyboardEventInit, target?: HTMLElement) => {
    const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
    if (target) Object.defineProperty(event, 'target', { value: target });
    return event;
  };

  it('uses Control off the Mac and leaves Control+W to a focused terminal', () => {
    installIpc({ telemetry_track: { value: null } });
    useAppStore.setState({ openTabs: [{ id: 'a', title: 'A', type: 'file' }], activeTabId: 'a' });
    const table = shortcutTable();
    const terminal = document.createElement('div');
    terminal.setAttribute('data-quorvel-pooled-terminal', 'a');
    const area = document.createElement('textarea');
    terminal.append(area);
    expect(handleShortcut(key({ key: 'w', metaKey: true }), table, false)).toBe(false);
    expect(handleShortcut(key({ key: 'w', ctrlKey: true }, area), table, false)).toBe(false);
    expect(useAppStore.getState().openTabs).toHaveLength(1);
    const plain = key({ key: 'w', ctrlKey: true });
    expect(handleShortcut(plain, table, false)).toBe(true);
    expect(plain.defaultPrevented).toBe(true);
    expect(useAppStore.getState().openTabs).toHaveLength(0);
  });

  it('switches tabs by number and cuts display keys into caps', () => {
    installIpc({ telemetry_track: { value: null } });
    useAppStore.setState({
      openTabs: ['a', 'b', 'c'].map((id) => ({ id, title: id, type: 'file' as const })),
      activeTabId: 'a',
    });
    handleShortcut(key({ key: '9', ctrlKey: true }), shortcutTable(), false);
    expect(useAppStore.getState().activeTabId).toBe('c');
    handleShortcut(key({ key: '5', ctrlKey: true }), shortcutTable(), false);
    expect(useAppStore.getState().activeTabId).toBe('c');
    handleShortcut(key({ key: '[', ctrlKey: true }), shortcutTable(), false);
    expect(useAppStore.getState().activeTabId).toBe('b');
    expect(keyCaps('⇧⌘V')).toEqual(['⇧', '⌘', 'V']);
    expect(keyCaps('⌘1–8')).toEqual(['⌘', '1–8']);
  });
});

// No layout here: every row is taken as the fallback height, and the list's top follows the
// scroll by hand.
const ROW = 44;
const COUNT = 450;

// Idle tasks, newest first as "t0", "t1", ...
function idleTasks(count: number): Record<string, TaskSummary> {
  const out: Record<string, TaskSummary> = {};
  for (let i = 0; i < count; i++) {
    const created = new Date(Date.UTC(2026, 0, 1) - i * 60_000).toISOString();
    out[`t${i}`] = task(`t${i}`, { title: `Task ${i}`, createdAt: created, updatedAt: created });
  }
  return out;
}

const drawn = () => Array.from(document.querySelectorAll<HTMLElement>('nav.sidebar [data-task-id]')).map((r) => r.dataset.taskId!);
const spacers = () => Array.from(document.querySelectorAll<HTMLElement>('.sidebar__list--windowed > li[aria-hidden]')).map((li) => parseFloat(li.style.height));

function mount(count: number) {
  useTaskStore.setState({ tasks: idleTasks(count), hasLoadedOnce: true });
  localStorage.setItem('quorvel:nav:idle', 'true');
  render(<Sidebar />);
  const scroller = document.querySelector<HTMLElement>('.sidebar__scroll')!;
  Object.defineProperty(scroller, 'clientHeight', { value: 600, configurable: true });
  const list = document.querySelector<HTMLElement>('.sidebar__list--windowed');
  if (list) list.getBoundingClientRect = () => ({ top: -scroller.scrollTop, height: 0 }) as DOMRect;
  const scrollTo = (top: number) => {
    scroller.scrollTop = top;
    fireEvent.scroll(scroller);
  };
  return { scroller, scrollTo };
}

describe('a long sidebar group', () => {
  let style: HTMLStyleElement;
  beforeAll(() => {
    // jsdom has no CSS.escape; the ids here need no escaping.
    (globalThis as { CSS?: unknown }).CSS ??= { escape: (s: string) => s };
    style = document.createElement('style');
    style.textContent = '.sidebar__scroll { overflow-y: auto; }';
    document.head.append(style);
  });
  afterAll(() => style.remove());
  beforeEach(() => {
    installIpc({ list_directory: { value: [] } });
    useAppStore.setState({ repoInfo: null, openTabs: [], activeTabId: null, sidebarCollapsed: false });
  });
  afterEach(() => {
    resetStoresForSwitch();
    localStorage.clear();
  });

  it('draws every row below the threshold, and past it only those near view with spacers for the rest', async () => {
    mount(SIDEBAR_WINDOW_FROM - 1);
    expect(drawn()).toHaveLength(SIDEBAR_WINDOW_FROM - 1);
    expect(document.querySelector('.sidebar__list--windowed')).toBeNull();
    resetStoresForSwitch();
    document.body.innerHTML = '';

    const { scrollTo } = mount(COUNT);
    expect(drawn().length).toBeLessThan(60);
    expect(drawn()[0]).toBe('t0');
    // The rows not drawn keep their place: the spacers and the drawn rows stand for all of them.
    expect(spacers().reduce((a, b) => a + b, 0)).toBe((COUNT - drawn().length) * ROW);

    scrollTo(300 * ROW);
    await waitFor(() => expect(drawn()).toContain('t300'));
    expect(drawn()).not.toContain('t0');
    expect(drawn().length).toBeLessThan(60);
    const first = Number(drawn()[0].slice(1));
    expect(spacers()[0]).toBe(first * ROW);

    // A drawn row far down opens its task and its menu as any row does.
    fireEvent.click(screen.getByText('Task 305'));
    expect(useAppStore.getState().activeTabId).toBe('t305');
    fireEvent.contextMenu(screen.getByText('Task 306'), { clientX: 10, clientY: 10 });
    expect(await screen.findByRole('menuitem', { name: /Cancel task/ })).toBeTruthy();
  });

  it('keeps the row with the keyboard focus drawn when the list scrolls away from it', async () => {
    const { scrollTo } = mount(COUNT);
    const row = document.querySelector<HTMLElement>('[data-task-id="t3"]')!;
    act(() => row.focus());
    scrollTo(300 * ROW);
    await waitFor(() => expect(drawn()).toContain('t300'));
    expect(drawn()).toContain('t3');
    expect(document.activeElement?.getAttribute('data-task-id')).toBe('t3');
    // Its place stays: a spacer before it and one between it and the band.
    expect(spacers()[0]).toBe(3 * ROW);
    act(() => row.blur());
    await waitFor(() => expect(drawn()).not.toContain('t3'));
  });

  it('scrolls a task asked to be revealed into the drawn band, so the reveal finds its row', async () => {
    const { scroller } = mount(COUNT);
    expect(drawn()).not.toContain('t400');
    act(() => useAppStore.getState().revealTask('t400'));
    expect(scroller.scrollTop).toBe(400 * ROW - 300);
    fireEvent.scroll(scroller);
    await waitFor(() => expect(drawn()).toContain('t400'));
    await waitFor(() => expect(useAppStore.getState().revealTaskId).toBeNull());
    expect(useAppStore.getState().activeTabId).toBe('t400');
  });
});
