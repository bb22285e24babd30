// The page's record of each task's run terminal (the project's run command in the builder's own
// shell), and the run-command dialog's state. Not persisted.
import { create } from 'zustand';

export type RunStatus = 'alive' | 'exited';

export interface RunSession {
  sessionId: string;
  status: RunStatus;
  command: string;
}

// Why the dialog is open: no run command is known yet, or a command that came with the shared
// configuration waits for this builder's confirmation before it first runs.
export type RunDialogReason = 'missing' | 'confirm';

export interface RunDialog {
  taskId: string;
  suggestion: string;
  reason: RunDialogReason;
}

interface RunTerminalState {
  sessions: Record<string, RunSession>;
  dialog: RunDialog | null;
  attach: (taskId: string, sessionId: string, command: string) => void;
  setExited: (taskId: string) => void;
  setExitedBySession: (sessionId: string) => void;
  clearForTask: (taskId: string) => void;
  getSession: (taskId: string) => RunSession | undefined;
  openDialog: (taskId: string, suggestion: string, reason?: RunDialogReason) => void;
  closeDialog: () => void;
}

export const useRunTerminalStore = create<RunTerminalState>((set, get) => ({
  sessions: {},
  dialog: null,
  attach: (taskId, sessionId, command) =>
    set((s) => ({ sessions: { ...s.sessions, [taskId]: { sessionId, status: 'alive', command } } })),
  setExited: (taskId) =>
    set((s) => {
      const record = s.sessions[taskId];
      if (!record || record.status === 'exited') return {};
      return { sessions: { ...s.sessions, [taskId]: { ...record, status: 'exited' } } };
    }),
  setExitedBySession: (sessionId) => {
    const entry = Object.entries(get().sessions).find(([, record]) => record.sessionId === sessionId);
    if (entry) get().setExited(entry[0]);
  },
  clearForTask: (taskId) =>
    set((s) => {
      if (!(taskId in s.sessions)) return {};
      const sessions = { ...s.sessions };
      delete sessions[taskId];
      return { sessions };
    }),
  getSession: (taskId) => get().sessions[taskId],
  openDialog: (taskId, suggestion, reason = 'missing') => set({ dialog: { taskId, suggestion, reason } }),
  closeDialog: () => set({ dialog: null }),
}));

export function runPaneKey(taskId: string): string {
  return `${taskId}:run`;
}
