// The backlog view's filters, search and grouping: one set of choices for the whole page (not per
// project), kept in local storage so they survive a restart and a project switch.
import { create } from 'zustand';

import { readJson, writeStorage } from '../../app/stores/storage';
import { GROUP_BY, ITEM_TYPES, SIZES, type GroupBy, type ViewFilters } from './backlogModel';

export const BACKLOG_VIEW_KEY = 'quorvel:backlogView';

export interface BacklogViewChoices extends ViewFilters {
  collapsedGroups: Set<string>;
}

interface BacklogViewState extends BacklogViewChoices {
  setTypeFilter: (v: string[]) => void;
  setEpicFilter: (v: string[]) => void;
  setModuleFilter: (v: string[]) => void;
  setSizeFilter: (v: string[]) => void;
  setLabelFilter: (v: string[]) => void;
  setSearch: (v: string) => void;
  setGroupBy: (v: GroupBy) => void;
  setShowPromoted: (v: boolean) => void;
  toggleGroup: (key: string) => void;
  clearFilters: () => void;
  reset: () => void;
}

export function defaultChoices(): BacklogViewChoices {
  return {
    typeFilter: [],
    epicFilter: [],
    moduleFilter: [],
    sizeFilter: [],
    labelFilter: [],
    search: '',
    groupBy: 'none',
    collapsedGroups: new Set(),
    showPromoted: false,
  };
}

// A list field as stored: its text entries (only the allowed ones when `allowed` is given). An
// older single text becomes a one-entry list, or none when it is empty, "all" or not allowed.
function listField(value: unknown, allowed?: readonly string[], allWord = false): string[] {
  const ok = (v: string) => !allowed || allowed.includes(v);
  if (Array.isArray(value)) return value.filter((v): v is string => typeof v === 'string' && ok(v));
  if (typeof value === 'string') {
    if (value === '' || (allWord && value === 'all') || !ok(value)) return [];
    return [value];
  }
  return [];
}

// The stored choices, each field checked; anything unreadable takes its default.
export function parseChoices(stored: unknown): BacklogViewChoices {
  const out = defaultChoices();
  if (stored === null || typeof stored !== 'object' || Array.isArray(stored)) return out;
  const s = stored as Record<string, unknown>;
  out.typeFilter = listField(s.typeFilter, ITEM_TYPES, true);
  out.epicFilter = listField(s.epicFilter);
  out.moduleFilter = listField(s.moduleFilter);
  out.sizeFilter = listField(s.sizeFilter, SIZES, true);
  out.labelFilter = listField(s.labelFilter);
  if (typeof s.search === 'string') out.search = s.search;
  if (typeof s.groupBy === 'string' && (GROUP_BY as readonly string[]).includes(s.groupBy)) out.groupBy = s.groupBy as GroupBy;
  if (Array.isArray(s.collapsedGroups) && s.collapsedGroups.every((g) => typeof g === 'string'))
    out.collapsedGroups = new Set(s.collapsedGroups as string[]);
  if (typeof s.showPromoted === 'boolean') out.showPromoted = s.showPromoted;
  return out;
}

function persist(c: BacklogViewChoices): void {
  writeStorage(
    BACKLOG_VIEW_KEY,
    JSON.stringify({
      typeFilter: c.typeFilter,
      epicFilter: c.epicFilter,
      moduleFilter: c.moduleFilter,
      sizeFilter: c.sizeFilter,
      labelFilter: c.labelFilter,
      search: c.search,
      groupBy: c.groupBy,
      collapsedGroups: [...c.collapsedGroups],
      showPromoted: c.showPromoted,
    }),
  );
}

export const useBacklogViewStore = create<BacklogViewState>((set) => ({
  ...parseChoices(readJson(BACKLOG_VIEW_KEY)),
  setTypeFilter: (typeFilter) => set({ typeFilter }),
  setEpicFilter: (epicFilter) => set({ epicFilter }),
  setModuleFilter: (moduleFilter) => set({ moduleFilter }),
  setSizeFilter: (sizeFilter) => set({ sizeFilter }),
  setLabelFilter: (labelFilter) => set({ labelFilter }),
  setSearch: (search) => set({ search }),
  setGroupBy: (groupBy) => set({ groupBy }),
  setShowPromoted: (showPromoted) => set({ showPromoted }),
  toggleGroup: (key) =>
    set((s) => {
      const collapsedGroups = new Set(s.collapsedGroups);
      if (collapsedGroups.has(key)) collapsedGroups.delete(key);
      else collapsedGroups.add(key);
      return { collapsedGroups };
    }),
  clearFilters: () => set({ typeFilter: [], epicFilter: [], moduleFilter: [], sizeFilter: [], labelFilter: [], search: '' }),
  reset: () => set(defaultChoices()),
}));

useBacklogViewStore.subscribe((state) => persist(state));
