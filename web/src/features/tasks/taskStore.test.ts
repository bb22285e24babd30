import { afterEach, describe, expect, it } from 'vitest';

import type { TaskSummary } from '../../ipc/types';
import { holdAnswers, installIpc } from '../../testing/fakeHost';
import { taskRow } from '../../testing/taskRows';
import { mergeRows, taskRefreshFor, useTaskStore, type TaskMap } from './taskStore';

function row(id: string, extra: Partial<TaskSummary> = {}): TaskSummary {
  return taskRow(id, { mode: 'manual', createdAt: `2026-06-01T00:00:0${id.slice(-1)}Z`, updatedAt: '2026-06-01T00:00:00Z', ...extra });
}

const map = (...rows: TaskSummary[]): TaskMap => Object.fromEntries(rows.map((r) => [r.id, r]));

describe('the rows of the tasks a change names', () => {
  it.each<[string, TaskMap, string[], TaskSummary[], TaskMap]>([
    ['a changed row in its place', map(row('t1'), row('t2'), row('t3')), ['t2'], [row('t2', { title: 'new' })], map(row('t1'), row('t2', { title: 'new' }), row('t3'))],
    ['a task that is gone drops out', map(row('t1'), row('t2')), ['t1'], [], map(row('t2'))],
    ['a new task joins', map(row('t1')), ['t2'], [row('t2')], map(row('t1'), row('t2'))],
    ['a name that is no task changes nothing', map(row('t1')), ['README.md'], [], map(row('t1'))],
    [
      'a new follow-up is listed under its parent, oldest first',
      map(row('t1', { followedUpBy: ['t2'] }), row('t2', { followsFrom: 't1' })),
      ['t3'],
      [row('t3', { followsFrom: 't1' })],
      map(row('t1', { followedUpBy: ['t2', 't3'] }), row('t2', { followsFrom: 't1' }), row('t3', { followsFrom: 't1' })),
    ],
    [
      'a deleted follow-up leaves its parent',
      map(row('t1', { followedUpBy: ['t2'] }), row('t2', { followsFrom: 't1' })),
      ['t2'],
      [],
      map(row('t1')),
    ],
    [
      'a refreshed parent keeps its follow-ups',
      map(row('t1', { followedUpBy: ['t2'] }), row('t2', { followsFrom: 't1' })),
      ['t1'],
      [row('t1', { title: 'renamed' })],
      map(row('t1', { title: 'renamed', followedUpBy: ['t2'] }), row('t2', { followsFrom: 't1' })),
    ],
  ])('%s', (_, before, ids, rows, after) => {
    const merged = mergeRows(before, ids, rows);
    expect(merged).toEqual(after);
    expect(Object.keys(merged)).toEqual(Object.keys(after));
  });
});

describe('what a change under .quorvel asks of the task list', () => {
  it.each<[string, { paths?: string[]; affectedTaskIds?: string[] }, 'all' | string[] | null]>([
    ['files of named tasks', { paths: ['/r/.quorvel/tasks/t1/state.json', '/r/.quorvel/tasks/t2/task.md'], affectedTaskIds: ['t1', 't2'] }, ['t1', 't2']],
    ['nothing outside the tasks', { paths: ['/r/.quorvel/backlog/b.md', '/r/.quorvel/config.yaml'] }, null],
    ['the tasks folder itself', { paths: ['/r/.quorvel/tasks'], affectedTaskIds: [] }, 'all'],
    ['the tasks folder beside a named task', { paths: ['/r/.quorvel/tasks/', '/r/.quorvel/tasks/t1/state.json'], affectedTaskIds: ['t1'] }, 'all'],
    ['the state folder itself', { paths: ['/r/.quorvel'] }, 'all'],
    ['a change under tasks that names no task', { paths: ['/r/.quorvel/tasks/t1/x'] }, 'all'],
    ['no paths at all', {}, 'all'],
    ['a folder that only starts like the tasks folder', { paths: ['/r/.quorvel/tasksold/x'] }, null],
  ])('%s', (_, payload, wanted) => {
    expect(taskRefreshFor(payload)).toEqual(wanted);
  });
});

describe('refreshes of the task list', () => {
  afterEach(() => useTaskStore.getState().reset());

  it('run one after another: a task row asked for while the whole list is read is read after it', async () => {
    const ipc = installIpc({
      list_tasks: { value: [row('t1', { title: 'old' }), row('t2')] },
      list_tasks_by_id: { value: [row('t1', { title: 'new' })] },
    });
    const { release: releaseList, order } = holdAnswers('list_tasks');
    const whole = useTaskStore.getState().refresh();
    const one = useTaskStore.getState().refreshTasks(['t1']);
    // The row is not asked for while the list is on its way.
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(order).toEqual(['list_tasks']);
    releaseList();
    await Promise.all([whole, one]);
    expect(order).toEqual(['list_tasks', 'list_tasks_by_id']);
    expect(ipc.sent[1]).toEqual({ cmd: 'list_tasks_by_id', args: { ids: ['t1'] } });
    expect(useTaskStore.getState().tasks.t1.title).toBe('new');
    expect(Object.keys(useTaskStore.getState().tasks)).toEqual(['t1', 't2']);
    expect(useTaskStore.getState().loading).toBe(false);
  });

  it('joins the tasks asked for meanwhile into one call, and a whole-list ask takes them in', async () => {
    const ipc = installIpc({ list_tasks: { value: [row('t1')] }, list_tasks_by_id: { value: [] } });
    const first = useTaskStore.getState().refreshTasks(['t1']);
    const second = useTaskStore.getState().refreshTasks(['t2']);
    const third = useTaskStore.getState().refreshTasks(['t3']);
    await Promise.all([first, second, third]);
    const a = useTaskStore.getState().refreshTasks(['t4']);
    const b = useTaskStore.getState().refresh();
    const c = useTaskStore.getState().refreshTasks(['t5']);
    await Promise.all([a, b, c]);
    expect(ipc.sent).toEqual([
      { cmd: 'list_tasks_by_id', args: { ids: ['t1'] } },
      { cmd: 'list_tasks_by_id', args: { ids: ['t2', 't3'] } },
      { cmd: 'list_tasks_by_id', args: { ids: ['t4'] } },
      { cmd: 'list_tasks' },
    ]);
  });
});

describe('a whole listing read again', () => {
  afterEach(() => useTaskStore.getState().reset());

  it('keeps the rows that did not change, and the map itself when none did', async () => {
    installIpc({ list_tasks: { value: [row('t1'), row('t2', { followedUpBy: ['t3'] }), row('t3', { followsFrom: 't2' })] } });
    await useTaskStore.getState().refresh();
    const first = useTaskStore.getState().tasks;

    await useTaskStore.getState().refresh();
    expect(useTaskStore.getState().tasks).toBe(first);

    installIpc({ list_tasks: { value: [row('t1', { title: 'renamed' }), row('t2', { followedUpBy: ['t3'] }), row('t3', { followsFrom: 't2' })] } });
    await useTaskStore.getState().refresh();
    const second = useTaskStore.getState().tasks;
    expect(second).not.toBe(first);
    expect(second.t1.title).toBe('renamed');
    expect(second.t2).toBe(first.t2);
    expect(second.t3).toBe(first.t3);

    // A task gone, one new, one whose follow-ups changed, and the same rows in another order.
    installIpc({ list_tasks: { value: [row('t4'), row('t2', { followedUpBy: ['t3', 't4'] }), row('t3', { followsFrom: 't2' })] } });
    await useTaskStore.getState().refresh();
    const third = useTaskStore.getState().tasks;
    expect(Object.keys(third)).toEqual(['t4', 't2', 't3']);
    expect(third.t2.followedUpBy).toEqual(['t3', 't4']);
    expect(third.t3).toBe(first.t3);
    installIpc({ list_tasks: { value: [row('t2', { followedUpBy: ['t3', 't4'] }), row('t4'), row('t3', { followsFrom: 't2' })] } });
    await useTaskStore.getState().refresh();
    expect(Object.keys(useTaskStore.getState().tasks)).toEqual(['t2', 't4', 't3']);
    expect(useTaskStore.getState().tasks.t2).toBe(third.t2);
  });
});
