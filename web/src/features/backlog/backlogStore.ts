// Backlog items of the open project, and the queue of items agents propose for review.
import { create } from 'zustand';

import { reportError } from '../../app/observability/crashReporter';
import { useAppStore } from '../../app/stores/appStore';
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
      const items: Record<string, BacklogItem> = Object.fromEntries(list.map((item) => [item.id, withLists(item)]));
      // An item deleted elsewhere (another window, a pull) is no longer selected: its inspect panel
      // closes and does not come back with a later item of the same id.
      set((s) => ({ items, selectedItemId: s.selectedItemId !== null && !items[s.selectedItemId] ? null : s.selectedItemId }));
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
  // Every project's proposals, oldest first, each tagged with its project.
  queue: Proposal[];
  // The review dialog's drafts of each queued proposal, by request id.
  drafts: Record<string, Draft[]>;
  enqueue: (request: Proposal) => void;
  resolve: (requestId: string) => void;
  setDrafts: (requestId: string, drafts: Draft[]) => void;
  reset: () => void;
}

// The project whose agents may still be speaking: the open one, else, while a switch is under
// way, the one open last.
let lastProject: string | null = useAppStore.getState().projectPath;
useAppStore.subscribe((state) => {
  if (state.projectPath) lastProject = state.projectPath;
});

// Proposals wait, with their drafts, in local storage until the builder has answered them.
export const useProposalQueueStore = create<ProposalQueueState>((set) => ({
  ...loadReview(),
  enqueue: (request) => {
    const projectPath = useAppStore.getState().projectPath || lastProject;
    if (!projectPath) {
      // No project was ever open in this window: no agent of it can have asked.
      console.warn('[quorvel] a backlog proposal arrived with no project open; left out');
      return;
    }
    set((s) => (s.queue.some((r) => r.requestId === request.requestId) ? {} : { queue: [...s.queue, { ...request, projectPath }] }));
  },
  resolve: (requestId) =>
    set((s) => {
      if (!s.queue.some((r) => r.requestId === requestId)) return {};
      const drafts = { ...s.drafts };
      delete drafts[requestId];
      return { queue: s.queue.filter((r) => r.requestId !== requestId), drafts };
    }),
  setDrafts: (requestId, drafts) => set((s) => ({ drafts: { ...s.drafts, [requestId]: drafts } })),
  reset: () => set({ queue: [], drafts: {} }),
}));

useProposalQueueStore.subscribe((s) => saveReview({ queue: s.queue, drafts: s.drafts }));
