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
  // A project switch stops every run terminal of the project left.
  reset: () => void;
}

// A command that fails at once can end before its start has answered: the end of a session not yet
// attached is remembered, so attaching it shows it ended instead of running for ever.
const EARLY_ENDS_KEPT = 32;
const earlyEnds: string[] = [];

export const useRunTerminalStore = create<RunTerminalState>((set, get) => ({
  sessions: {},
  dialog: null,
  attach: (taskId, sessionId, command) => {
    const ended = earlyEnds.indexOf(sessionId);
    if (ended >= 0) earlyEnds.splice(ended, 1);
    const status: RunStatus = ended >= 0 ? 'exited' : 'alive';
    set((s) => ({ sessions: { ...s.sessions, [taskId]: { sessionId, status, command } } }));
  },
  setExited: (taskId) =>
    set((s) => {
      const record = s.sessions[taskId];
      if (!record || record.status === 'exited') return {};
      return { sessions: { ...s.sessions, [taskId]: { ...record, status: 'exited' } } };
    }),
  setExitedBySession: (sessionId) => {
    const entry = Object.entries(get().sessions).find(([, record]) => record.sessionId === sessionId);
    if (entry) {
      get().setExited(entry[0]);
      return;
    }
    earlyEnds.push(sessionId);
    if (earlyEnds.length > EARLY_ENDS_KEPT) earlyEnds.shift();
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
  reset: () => {
    earlyEnds.length = 0;
    set({ sessions: {}, dialog: null });
  },
}));

export function runPaneKey(taskId: string): string {
  return `${taskId}:run`;
}
