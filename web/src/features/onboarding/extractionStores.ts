// Status of the design-system and project-profile extractions.
import { create } from 'zustand';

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
  setStatus: (status: ExtractionStatus) => void;
  reset: () => void;
}

const makeStore = () =>
  create<ExtractionState>((set) => ({
    status: INITIAL_EXTRACTION,
    setStatus: (status) => set({ status }),
    reset: () => set({ status: INITIAL_EXTRACTION }),
  }));

export const useDesignExtractionStore = makeStore();
export const useProfileExtractionStore = makeStore();
