// Status of the design-system and project-profile extractions.
import { create, type StoreApi, type UseBoundStore } from 'zustand';

import type { ExtractionStatus } from '../../ipc/types';

export const INITIAL_EXTRACTION: ExtractionStatus = {
  status: 'not_started',
  startedAt: null,
  completedAt: null,
  error: null,
  sessionId: null,
};

interface ExtractionState {
  status: ExtractionStatus;
  // Counts what changed the status since the page started other than a read: the backend's status
  // events and resets. A read asked before the last of them may answer for an older moment.
  changes: number;
  setStatus: (status: ExtractionStatus) => void;
  applyEvent: (status: ExtractionStatus) => void;
  reset: () => void;
}

export type ExtractionStore = UseBoundStore<StoreApi<ExtractionState>>;

const makeStore = (): ExtractionStore =>
  create<ExtractionState>((set) => ({
    status: INITIAL_EXTRACTION,
    changes: 0,
    setStatus: (status) => set({ status }),
    applyEvent: (status) => set((s) => ({ status, changes: s.changes + 1 })),
    reset: () => set((s) => ({ status: INITIAL_EXTRACTION, changes: s.changes + 1 })),
  }));

export const useDesignExtractionStore = makeStore();
export const useProfileExtractionStore = makeStore();

// Reads the backend's status into the store, unless the status changed while the read was under
// way. Every change of the backend's status comes as an event, so an event that came during the
// read is as new as its answer or newer: an answer arriving after a run's "completed" event would
// otherwise put "running" back, and no later event would ever take it away. Returns what was read.
export async function readStatusInto(store: ExtractionStore, read: () => Promise<ExtractionStatus>): Promise<ExtractionStatus> {
  const changes = store.getState().changes;
  const status = await read();
  if (store.getState().changes === changes) store.getState().setStatus(status);
  return status;
}
