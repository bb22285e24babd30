// The task list of the open project.
import { create } from 'zustand';

import { reportError } from '../../app/observability/crashReporter';
import { listTasks, listTasksById, reopenTask as reopenTaskCommand } from '../../ipc/commands';
import type { TaskFull, TaskSummary } from '../../ipc/types';

export type TaskMap = Record<string, TaskSummary>;

interface TaskState {
  tasks: TaskMap;
  loading: boolean;
  hasLoadedOnce: boolean;
  justCompletedTaskId: string | null;
  refresh: () => Promise<void>;
  // Reads again only the rows of the tasks named (one whose directory is gone drops out).
  refreshTasks: (ids: string[]) => Promise<void>;
  reopenTask: (taskId: string, instructions?: string | null) => Promise<void>;
  setTask: (summary: TaskSummary) => void;
  removeTask: (taskId: string) => void;
  setJustCompleted: (taskId: string) => void;
  reset: () => void;
}

export const JUST_COMPLETED_MS = 1500;

// A summary made from a whole record carries no derived fields until the next refresh.
export function summaryFromRecord(record: TaskFull): TaskSummary {
  const r = record as TaskFull & Partial<TaskSummary>;
  return {
    id: r.id,
    title: r.title,
    stage: r.stage,
    status: r.status,
    type: r.type || 'task',
    createdAt: r.createdAt ?? '',
    updatedAt: r.updatedAt ?? '',
    phase: r.phase ?? 0,
    totalPhases: r.totalPhases ?? 0,
    priority: r.priority ?? '',
    mode: r.mode ?? '',
  } as TaskSummary;
}

let justCompletedTimer: ReturnType<typeof setTimeout> | null = null;

const byCreation = (a: TaskSummary, b: TaskSummary) => (a.createdAt < b.createdAt ? -1 : a.createdAt > b.createdAt ? 1 : 0);

// The named rows put in place of the old ones, keeping every other row as it was (and the list's
// order); the parents whose follow-ups may have changed get their `followedUpBy` again from the
// rows at hand, as the full listing makes it: oldest first, equal times in list order.
export function mergeRows(tasks: TaskMap, ids: string[], rows: TaskSummary[]): TaskMap {
  const next: TaskMap = { ...tasks };
  const parents = new Set<string>();
  const found = new Set(rows.map((row) => row.id));
  for (const id of ids) {
    const old = next[id];
    if (old?.followsFrom) parents.add(old.followsFrom);
    if (!found.has(id)) delete next[id];
  }
  for (const row of rows) {
    const old = next[row.id];
    const merged: TaskSummary = { ...row, type: row.type || 'task' };
    delete (merged as Partial<TaskSummary>).followedUpBy;
    if (old?.followedUpBy) merged.followedUpBy = old.followedUpBy;
    next[row.id] = merged;
    if (row.followsFrom) parents.add(row.followsFrom);
  }
  for (const parent of parents) {
    const row = next[parent];
    if (!row) continue;
    const children = Object.values(next)
      .filter((t) => t.followsFrom === parent)
      .sort(byCreation)
      .map((t) => t.id);
    const updated: TaskSummary = { ...row };
    if (children.length > 0) updated.followedUpBy = children;
    else delete (updated as Partial<TaskSummary>).followedUpBy;
    next[parent] = updated;
  }
  return next;
}

function sameValue(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (Array.isArray(a) && Array.isArray(b)) return a.length === b.length && a.every((v, i) => sameValue(v, b[i]));
  if (a && b && typeof a === 'object' && typeof b === 'object') return sameRow(a as Record<string, unknown>, b as Record<string, unknown>);
  return false;
}

function sameRow(a: Record<string, unknown>, b: Record<string, unknown>): boolean {
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((key) => key in b && sameValue(a[key], b[key]));
}

// A whole listing as the task map, in the listing's order, each row that did not change kept as
// the very object it was, and the map itself when no row changed: what draws a task (a sidebar
// row, a tab) then draws again only for the tasks that changed, not for every task in the project.
export function keepUnchangedRows(tasks: TaskMap, rows: TaskSummary[]): TaskMap {
  const next: TaskMap = {};
  let changed = rows.length !== Object.keys(tasks).length;
  let i = 0;
  const oldIds = changed ? [] : Object.keys(tasks);
  for (const row of rows) {
    const fresh: TaskSummary = { ...row, type: row.type || 'task' };
    const old = tasks[row.id];
    const same = old !== undefined && sameRow(old as unknown as Record<string, unknown>, fresh as unknown as Record<string, unknown>);
    next[row.id] = same ? old : fresh;
    if (!same || (!changed && oldIds[i] !== row.id)) changed = true;
    i++;
  }
  return changed ? next : tasks;
}

// Refreshes run one at a time in the order asked, so a whole list read before a task changed never
// lands after that task's newer row; what is asked meanwhile joins the next run (a whole-list ask
// takes in the tasks asked for). Each ask's promise settles once a run that covers it has ended.
let wantAll = false;
const wantIds = new Set<string>();
let draining: Promise<void> | null = null;

export const useTaskStore = create<TaskState>((set, get) => {
  const runAll = async () => {
    const rows = await listTasks();
    set((s) => ({ tasks: keepUnchangedRows(s.tasks, rows), hasLoadedOnce: true }));
  };
  const runSome = async (ids: string[]) => {
    const rows = await listTasksById(ids);
    set((s) => ({ tasks: mergeRows(s.tasks, ids, rows) }));
  };
  const drain = async () => {
    set({ loading: true });
    for (;;) {
      if (!wantAll && wantIds.size === 0) {
        draining = null;
        set({ loading: false });
        return;
      }
      const all = wantAll;
      const ids = [...wantIds];
      wantAll = false;
      wantIds.clear();
      try {
        await (all ? runAll() : runSome(ids));
      } catch (error) {
        reportError({ category: 'tasks.refresh' }, error);
      }
    }
  };
  const ask = (all: boolean, ids: string[]): Promise<void> => {
    if (!all && ids.length === 0) return draining ?? Promise.resolve();
    if (all) wantAll = true;
    for (const id of ids) wantIds.add(id);
    draining ??= drain();
    return draining;
  };
  return {
  tasks: {},
  loading: false,
  hasLoadedOnce: false,
  justCompletedTaskId: null,
  refresh: () => ask(true, []),
  refreshTasks: (ids) => ask(false, ids),
  reopenTask: async (taskId, instructions) => {
    const record = await reopenTaskCommand(taskId, instructions ?? null);
    get().setTask(summaryFromRecord(record));
  },
  setTask: (summary) => set((s) => ({ tasks: { ...s.tasks, [summary.id]: summary } })),
  removeTask: (taskId) =>
    set((s) => {
      if (!(taskId in s.tasks)) return {};
      const tasks = { ...s.tasks };
      delete tasks[taskId];
      return { tasks };
    }),
  setJustCompleted: (taskId) => {
    if (justCompletedTimer) clearTimeout(justCompletedTimer);
    set({ justCompletedTaskId: taskId });
    justCompletedTimer = setTimeout(() => {
      justCompletedTimer = null;
      if (get().justCompletedTaskId === taskId) set({ justCompletedTaskId: null });
    }, JUST_COMPLETED_MS);
  },
  reset: () => {
    if (justCompletedTimer) clearTimeout(justCompletedTimer);
    justCompletedTimer = null;
    set({ tasks: {}, loading: false, hasLoadedOnce: false, justCompletedTaskId: null });
  },
  };
});

// What a change the watcher reports under `.quorvel/` asks of the task list: nothing when it is
// outside the tasks' folder, the rows of the tasks it names, or the whole list when it touches the
// tasks' folder itself or names nothing it could pin to a task.
export function taskRefreshFor(payload: { paths?: string[]; affectedTaskIds?: string[] | null } | null | undefined): 'all' | string[] | null {
  const paths = payload?.paths ?? [];
  const ids = payload?.affectedTaskIds ?? [];
  if (paths.length === 0) return 'all';
  let underTasks = false;
  for (const path of paths) {
    const at = path.lastIndexOf('/.quorvel/tasks');
    if (at < 0) {
      if (path.endsWith('/.quorvel')) return 'all';
      continue;
    }
    const rest = path.slice(at + '/.quorvel/tasks'.length);
    if (rest !== '' && !rest.startsWith('/')) continue;  // ".quorvel/tasksfoo"
    if (rest === '' || rest === '/') return 'all';
    underTasks = true;
  }
  if (!underTasks) return null;
  return ids.length > 0 ? ids : 'all';
}
