// What the memory view shows of the project's memory: the entries, the health summary, the
// entries agents read most recently, failed consolidation runs and memory files edited outside the
// program. Each action wraps one memory command; the view decides when to reload.
import { create } from 'zustand';

import {
  archiveMemoryEntry,
  detectExternalEdits,
  dismissConsolidationFailure,
  getConsolidationFailures,
  getMemoryHealth,
  getRecentMemoryReads,
  listMemoryEntries,
  resolveExternalEdit as resolveExternalEditCommand,
  retryConsolidationFailure,
  runConsolidation,
  supersedeMemoryEntry,
  updateMemoryEntry,
} from '../../ipc/commands';
import { errorText } from '../../ipc/errors';
import type { JsonObject, MemoryEntry } from '../../ipc/types';

export const RECENT_READS_LIMIT = 20;

export interface MemoryEntryView extends MemoryEntry {
  file: string;
  categoryLabel: string;
  sourceTaskId: string;
  createdAt: string;
  updatedAt: string;
  useCount: number;
  lastUsedAt?: string | null;
  helpfulCount?: number;
  noiseCount?: number;
  misleadingCount?: number;
  supersedes?: string | null;
  supersededBy?: string | null;
}

export interface CategoryHealth {
  category: string;
  categoryLabel: string;
  file: string;
  countActive: number;
  countArchived: number;
  softTarget: number;
}

export interface ConsolidationSummary {
  taskId: string;
  timestamp: string;
  entriesCreated: number;
  entriesUpdated: number;
  entriesArchived: number;
}

export interface MemoryHealth {
  categories: CategoryHealth[];
  lastConsolidation?: ConsolidationSummary | null;
  tasksSinceConsolidation: number;
  totalActive: number;
  totalArchived: number;
  /** Lines of entries.jsonl that do not read as entries: skipped, kept as they are. */
  unreadableLines?: number;
}

export interface UsageRecord {
  entryId: string;
  taskId: string;
  stage: string;
  timestamp: string;
}

export interface ConsolidationFailure {
  id: string;
  taskId: string;
  error: string;
  timestamp: string;
  retried: boolean;
  dismissed: boolean;
}

export interface PendingExternalEdit {
  file: string;
  detectedAt: string;
  lastKnownHash?: string | null;
  currentHash: string;
}

export interface EntryChanges {
  id: string;
  summary?: string | null;
  content?: string | null;
  importance?: number | null;
}

export interface SupersedeRequest {
  oldId: string;
  summary: string;
  content: string;
  importance: number;
  sourceTaskId?: string | null;
}

interface MemoryState {
  entries: Map<string, MemoryEntryView>;
  selectedEntryId: string | null;
  showArchived: boolean;
  health: MemoryHealth | null;
  recentReads: UsageRecord[];
  loading: boolean;
  error: string | null;
  consolidationPending: boolean;
  failures: ConsolidationFailure[];
  pendingExternalEdits: PendingExternalEdit[];
  // `afterChange`: asked because the record changed; a load already reading may have read before
  // the change, so one more follows it instead of being joined.
  loadAll: (options?: { afterChange?: boolean }) => Promise<void>;
  refreshHealth: () => Promise<void>;
  refreshRecentReads: () => Promise<void>;
  selectEntry: (id: string | null) => void;
  setShowArchived: (flag: boolean) => Promise<void>;
  updateEntry: (changes: EntryChanges) => Promise<void>;
  archiveEntry: (id: string) => Promise<void>;
  supersedeEntry: (request: SupersedeRequest) => Promise<void>;
  // The backend's answer when it started no consolidation, else null.
  triggerConsolidation: () => Promise<string | null>;
  applyEntry: (entry: MemoryEntryView) => void;
  refreshFailures: () => Promise<void>;
  refreshPendingExternalEdits: () => Promise<void>;
  retryFailure: (id: string) => Promise<void>;
  dismissFailure: (id: string) => Promise<void>;
  resolveExternalEdit: (file: string, action: 'reload' | 'overwrite') => Promise<void>;
  reset: () => void;
}

const ENTRY_DEFAULTS = {
  file: '',
  categoryLabel: '',
  category: '',
  summary: '',
  content: '',
  sourceTaskId: '',
  createdAt: '',
  updatedAt: '',
  importance: 0.5,
  useCount: 0,
  archived: false,
};

// A returned entry over the one held (a command answers the entry without its file and label).
function merged(held: MemoryEntryView | undefined, entry: JsonObject): MemoryEntryView {
  return { ...ENTRY_DEFAULTS, ...held, ...entry } as MemoryEntryView;
}

function withEntry(entries: Map<string, MemoryEntryView>, entry: MemoryEntryView): Map<string, MemoryEntryView> {
  const next = new Map(entries);
  next.set(entry.id, entry);
  return next;
}

function initial() {
  return {
    entries: new Map<string, MemoryEntryView>(),
    selectedEntryId: null,
    showArchived: false,
    health: null,
    recentReads: [],
    loading: false,
    error: null,
    consolidationPending: false,
    failures: [],
    pendingExternalEdits: [],
  };
}

// How the backend's answer begins when a consolidation session was started.
const SESSION_STARTED = 'Consolidation started';

// The load running now, shared by every caller asking for the same archive option until it ends.
let runningLoad: { id: number; showArchived: boolean; done: Promise<void> } | null = null;
// The load that follows the running one for the changes reported while it reads, shared by every
// such report until it starts.
let followingLoad: { showArchived: boolean; done: Promise<void> } | null = null;
let loads = 0;
// Counts the resets (a project switch among them): a read asked for before one brings the project
// left behind, and what it brings is dropped instead of shown as the new project's.
let generation = 0;

export const useMemoryStore = create<MemoryState>((set, get) => {
  // Sets `error` to the failure's message and hands the failure on to the caller.
  const failed = (error: unknown): never => {
    set({ error: errorText(error) });
    throw error;
  };

  return {
    ...initial(),

    loadAll: (options) => {
      // A load asked with the other archive option answers a list the box no longer asks for:
      // it is not joined, and what it brings is dropped.
      const { showArchived } = get();
      const asked = generation;
      if (runningLoad?.showArchived === showArchived) {
        if (!options?.afterChange) return runningLoad.done;
        if (followingLoad?.showArchived === showArchived) return followingLoad.done;
        const following = {
          showArchived,
          done: runningLoad.done.then(() => {
            if (followingLoad === following) followingLoad = null;
            if (asked !== generation || get().showArchived !== showArchived) return undefined;
            return get().loadAll();
          }),
        };
        followingLoad = following;
        return following.done;
      }
      const id = ++loads;
      const stillWanted = () => asked === generation && get().showArchived === showArchived;
      set({ loading: true, error: null });
      const done = (async () => {
        try {
          const [list, health, reads, failures, edits] = await Promise.all([
            listMemoryEntries(showArchived),
            getMemoryHealth(),
            getRecentMemoryReads(RECENT_READS_LIMIT),
            getConsolidationFailures(),
            detectExternalEdits(),
          ]);
          if (!stillWanted()) return;
          set({
            entries: new Map(list.map((e) => [e.id, merged(undefined, e)])),
            health: health as unknown as MemoryHealth,
            recentReads: reads as unknown as UsageRecord[],
            failures: failures as unknown as ConsolidationFailure[],
            pendingExternalEdits: edits as unknown as PendingExternalEdit[],
            loading: false,
          });
        } catch (error) {
          if (stillWanted()) set({ loading: false, error: errorText(error) });
        } finally {
          // After a reset or a change of the archive option the load running (if any) is another.
          if (runningLoad?.id === id) runningLoad = null;
        }
      })();
      runningLoad = { id, showArchived, done };
      return done;
    },

    refreshHealth: async () => {
      const asked = generation;
      try {
        const health = (await getMemoryHealth()) as unknown as MemoryHealth;
        if (asked === generation) set({ health });
      } catch {
        // A refresh keeps what it had.
      }
    },

    refreshRecentReads: async () => {
      const asked = generation;
      try {
        const recentReads = (await getRecentMemoryReads(RECENT_READS_LIMIT)) as unknown as UsageRecord[];
        if (asked === generation) set({ recentReads });
      } catch {
        // A refresh keeps what it had.
      }
    },

    selectEntry: (selectedEntryId) => set({ selectedEntryId }),

    setShowArchived: async (showArchived) => {
      set({ showArchived });
      await get().loadAll();
    },

    updateEntry: async ({ id, summary, content, importance }) => {
      try {
        const entry = await updateMemoryEntry(id, { summary, content, importance });
        set((s) => ({ entries: withEntry(s.entries, merged(s.entries.get(id), entry)) }));
      } catch (error) {
        failed(error);
      }
      void get().refreshHealth();
    },

    archiveEntry: async (id) => {
      try {
        const entry = await archiveMemoryEntry(id);
        set((s) => {
          const selectedEntryId = s.selectedEntryId === id ? null : s.selectedEntryId;
          if (s.showArchived) return { entries: withEntry(s.entries, merged(s.entries.get(id), entry)), selectedEntryId };
          const entries = new Map(s.entries);
          entries.delete(id);
          return { entries, selectedEntryId };
        });
      } catch (error) {
        failed(error);
      }
      void get().refreshHealth();
    },

    supersedeEntry: async (request) => {
      let created: MemoryEntry;
      try {
        created = await supersedeMemoryEntry(request);
      } catch (error) {
        return failed(error);
      }
      await get().loadAll({ afterChange: true });
      set({ selectedEntryId: created.id });
    },

    triggerConsolidation: async () => {
      if (get().consolidationPending) return null;
      set({ consolidationPending: true, error: null });
      let answer: unknown;
      try {
        answer = await runConsolidation();
      } catch (error) {
        set({ consolidationPending: false });
        return failed(error);
      }
      // With no task waiting the backend answers so and starts nothing: no session will finish
      // to clear the mark, so it is cleared here and the answer handed on for the builder.
      if (typeof answer === 'string' && !answer.startsWith(SESSION_STARTED)) {
        set({ consolidationPending: false });
        return answer;
      }
      return null;
    },

    applyEntry: (entry) => set((s) => ({ entries: withEntry(s.entries, entry) })),

    refreshFailures: async () => {
      const asked = generation;
      try {
        const failures = (await getConsolidationFailures()) as unknown as ConsolidationFailure[];
        if (asked === generation) set({ failures });
      } catch {
        // A refresh keeps what it had.
      }
    },

    refreshPendingExternalEdits: async () => {
      const asked = generation;
      try {
        const pendingExternalEdits = (await detectExternalEdits()) as unknown as PendingExternalEdit[];
        if (asked === generation) set({ pendingExternalEdits });
      } catch {
        // A refresh keeps what it had.
      }
    },

    retryFailure: async (id) => {
      try {
        await retryConsolidationFailure(id);
      } catch (error) {
        set({ error: errorText(error) });
        await get().refreshFailures();
        throw error;
      }
      await get().refreshFailures();
    },

    dismissFailure: async (id) => {
      try {
        await dismissConsolidationFailure(id);
      } catch (error) {
        failed(error);
      }
      set((s) => ({ failures: s.failures.filter((f) => f.id !== id) }));
    },

    resolveExternalEdit: async (file, action) => {
      try {
        await resolveExternalEditCommand(file, action);
      } catch (error) {
        failed(error);
      }
      set((s) => ({ pendingExternalEdits: s.pendingExternalEdits.filter((e) => e.file !== file) }));
    },

    reset: () => {
      generation += 1;
      runningLoad = null;
      followingLoad = null;
      set(initial());
    },
  };
});
