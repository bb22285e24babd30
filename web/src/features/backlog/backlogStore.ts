// Backlog items of the open project, and the queue of items agents propose for review.
import { create } from 'zustand';

import { reportError } from '../../app/observability/crashReporter';
import { listBacklogItems } from '../../ipc/commands';
import type { BacklogItem } from '../../ipc/types';

interface BacklogState {
  items: Record<string, BacklogItem>;
  loading: boolean;
  selectedItemId: string | null;
  refresh: () => Promise<void>;
  setItem: (item: BacklogItem) => void;
  removeItem: (id: string) => void;
  setSelectedItem: (id: string | null) => void;
  reset: () => void;
}

export const useBacklogStore = create<BacklogState>((set) => ({
  items: {},
  loading: false,
  selectedItemId: null,
  refresh: async () => {
    set({ loading: true });
    try {
      const list = await listBacklogItems();
      set({ items: Object.fromEntries(list.map((item) => [item.id, item])) });
    } catch (error) {
      reportError({ category: 'backlog.refresh' }, error);
    } finally {
      set({ loading: false });
    }
  },
  setItem: (item) => set((s) => ({ items: { ...s.items, [item.id]: item } })),
  removeItem: (id) =>
    set((s) => {
      const items = { ...s.items };
      delete items[id];
      return { items, selectedItemId: s.selectedItemId === id ? null : s.selectedItemId };
    }),
  setSelectedItem: (selectedItemId) => set({ selectedItemId }),
  reset: () => set({ items: {}, loading: false, selectedItemId: null }),
}));

export interface ProposalRequest {
  requestId: string;
  [key: string]: unknown;
}

interface ProposalQueueState {
  queue: ProposalRequest[];
  enqueue: (request: ProposalRequest) => void;
  resolveHead: () => void;
}

export const useProposalQueueStore = create<ProposalQueueState>((set) => ({
  queue: [],
  enqueue: (request) =>
    set((s) => (s.queue.some((r) => r.requestId === request.requestId) ? {} : { queue: [...s.queue, request] })),
  resolveHead: () => set((s) => ({ queue: s.queue.slice(1) })),
}));
