// Backlog items of the open project, and the queue of items agents propose for review.
import { create } from 'zustand';

import { reportError } from '../../app/observability/crashReporter';
import { latestRefresh } from '../../app/stores/latestRefresh';
import { listBacklogItems } from '../../ipc/commands';
import type { BacklogItem } from '../../ipc/types';
import { loadReview, saveReview, type Draft, type Proposal } from './proposalModel';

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

// The service leaves out empty dependency and event lists; the page reads them as empty lists.
export function withLists(item: BacklogItem): BacklogItem {
  return { ...item, labels: item.labels ?? [], dependsOn: item.dependsOn ?? [] };
}

export const useBacklogStore = create<BacklogState>((set) => ({
  items: {},
  loading: false,
  selectedItemId: null,
  refresh: latestRefresh(async () => {
    set({ loading: true });
    try {
      const list = await listBacklogItems();
      set({ items: Object.fromEntries(list.map((item) => [item.id, withLists(item)])) });
    } catch (error) {
      reportError({ category: 'backlog.refresh' }, error);
    } finally {
      set({ loading: false });
    }
  }),
  setItem: (item) => set((s) => ({ items: { ...s.items, [item.id]: withLists(item) } })),
  removeItem: (id) =>
    set((s) => {
      const items = { ...s.items };
      delete items[id];
      return { items, selectedItemId: s.selectedItemId === id ? null : s.selectedItemId };
    }),
  setSelectedItem: (selectedItemId) => set({ selectedItemId }),
  reset: () => set({ items: {}, loading: false, selectedItemId: null }),
}));

export type ProposalRequest = Proposal;

interface ProposalQueueState {
  queue: Proposal[];
  // The review dialog's drafts of each queued proposal, by request id.
  drafts: Record<string, Draft[]>;
  enqueue: (request: Proposal) => void;
  resolveHead: () => void;
  setDrafts: (requestId: string, drafts: Draft[]) => void;
  reset: () => void;
}

// Proposals wait, with their drafts, in local storage until the builder has answered them.
export const useProposalQueueStore = create<ProposalQueueState>((set) => ({
  ...loadReview(),
  enqueue: (request) =>
    set((s) => (s.queue.some((r) => r.requestId === request.requestId) ? {} : { queue: [...s.queue, request] })),
  resolveHead: () =>
    set((s) => {
      const [head, ...rest] = s.queue;
      if (!head) return {};
      const drafts = { ...s.drafts };
      delete drafts[head.requestId];
      return { queue: rest, drafts };
    }),
  setDrafts: (requestId, drafts) => set((s) => ({ drafts: { ...s.drafts, [requestId]: drafts } })),
  reset: () => set({ queue: [], drafts: {} }),
}));

useProposalQueueStore.subscribe((s) => saveReview({ queue: s.queue, drafts: s.drafts }));
