import { create } from 'zustand';

interface ConsolidationState {
  isRunning: boolean;
  taskId: string | null;
  sessionId: string | null;
  setRunning: (taskId: string, sessionId: string) => void;
  setFinished: () => void;
  reset: () => void;
}

export const useConsolidationStore = create<ConsolidationState>((set) => ({
  isRunning: false,
  taskId: null,
  sessionId: null,
  setRunning: (taskId, sessionId) => set({ isRunning: true, taskId, sessionId }),
  setFinished: () => set({ isRunning: false, taskId: null, sessionId: null }),
  reset: () => set({ isRunning: false, taskId: null, sessionId: null }),
}));
