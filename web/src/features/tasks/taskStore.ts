// The task list of the open project.
import { create } from 'zustand';

import { reportError } from '../../app/observability/crashReporter';
import { latestRefresh } from '../../app/stores/latestRefresh';
import { listTasks, reopenTask as reopenTaskCommand } from '../../ipc/commands';
import type { TaskFull, TaskSummary } from '../../ipc/types';

export type TaskMap = Record<string, TaskSummary>;

interface TaskState {
  tasks: TaskMap;
  loading: boolean;
  hasLoadedOnce: boolean;
  justCompletedTaskId: string | null;
  refresh: () => Promise<void>;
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

export const useTaskStore = create<TaskState>((set, get) => ({
  tasks: {},
  loading: false,
  hasLoadedOnce: false,
  justCompletedTaskId: null,
  refresh: latestRefresh(async () => {
    set({ loading: true });
    try {
      const rows = await listTasks();
      const tasks: TaskMap = {};
      for (const row of rows) tasks[row.id] = { ...row, type: row.type || 'task' };
      set({ tasks, hasLoadedOnce: true });
    } catch (error) {
      reportError({ category: 'tasks.refresh' }, error);
    } finally {
      set({ loading: false });
    }
  }),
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
}));
