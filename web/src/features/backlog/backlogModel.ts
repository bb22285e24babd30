// What the backlog screens show of the items: the filters, the groups, the labels of a row and
// the per-item menu. Pure functions over the items, so the view only draws their results.
import { parseTimestamp } from '../../app/observability/timestamps';
import type { BacklogItem, BacklogSize, TaskSummary } from '../../ipc/types';

export type ItemType = 'task' | 'bug' | 'improvement';
export type GroupBy = 'none' | 'epic' | 'module' | 'type' | 'size';

export const ITEM_TYPES: readonly ItemType[] = ['task', 'bug', 'improvement'];
export const ITEM_TYPE_LABELS: Record<ItemType, string> = { task: 'Task', bug: 'Bug', improvement: 'Improvement' };
export const SIZES: readonly BacklogSize[] = ['xs', 's', 'm', 'l', 'xl'];
export const GROUP_BY: readonly GroupBy[] = ['none', 'epic', 'module', 'type', 'size'];
export const ALL_GROUP = '__all__';
export const UNASSIGNED_GROUP = '__unassigned__';

// The fields of an item the page reads beyond the typed ones.
export interface ViewItem extends BacklogItem {
  epic?: string | null;
  module?: string | null;
  size?: string | null;
  duplicateOf?: string | null;
  groomingError?: string | null;
  groomedAt?: string | null;
  createdAt?: string;
}

export interface ViewFilters {
  typeFilter: string[];
  epicFilter: string[];
  moduleFilter: string[];
  sizeFilter: string[];
  labelFilter: string[];
  search: string;
  groupBy: GroupBy;
  showPromoted: boolean;
}

export interface ItemGroup {
  key: string;
  label: string;
  items: ViewItem[];
}

export interface BacklogLists {
  all: ViewItem[];
  base: ViewItem[];
  promotedCount: number;
  epicOptions: string[];
  moduleOptions: string[];
  labelOptions: string[];
  filtered: ViewItem[];
  groups: ItemGroup[];
}

export const byCreatedDesc = (a: ViewItem, b: ViewItem): number => {
  const x = a.createdAt ?? '';
  const y = b.createdAt ?? '';
  return x < y ? 1 : x > y ? -1 : 0;
};

function distinctSorted(values: Iterable<string | null | undefined>): string[] {
  const set = new Set<string>();
  for (const v of values) if (v) set.add(v);
  return [...set].sort();
}

export function filtersActive(f: Pick<ViewFilters, 'typeFilter' | 'epicFilter' | 'moduleFilter' | 'sizeFilter' | 'labelFilter' | 'search'>): boolean {
  return (
    f.typeFilter.length > 0 ||
    f.epicFilter.length > 0 ||
    f.moduleFilter.length > 0 ||
    f.sizeFilter.length > 0 ||
    f.labelFilter.length > 0 ||
    f.search.trim() !== ''
  );
}

export function matchesFilters(item: ViewItem, f: ViewFilters, search: string): boolean {
  if (f.typeFilter.length > 0 && !f.typeFilter.includes(item.type)) return false;
  if (f.epicFilter.length > 0 && !f.epicFilter.includes(item.epic ?? '')) return false;
  if (f.moduleFilter.length > 0 && !f.moduleFilter.includes(item.module ?? '')) return false;
  if (f.sizeFilter.length > 0 && !(item.size && f.sizeFilter.includes(item.size))) return false;
  if (f.labelFilter.length > 0 && !item.labels.some((l) => f.labelFilter.includes(l))) return false;
  if (search !== '' && !`${item.title} ${item.rawText}`.toLowerCase().includes(search)) return false;
  return true;
}

export function sizeLabel(size: string): string {
  return size.toUpperCase();
}

function groupKey(item: ViewItem, by: GroupBy): string {
  switch (by) {
    case 'epic':
      return item.epic || UNASSIGNED_GROUP;
    case 'module':
      return item.module || UNASSIGNED_GROUP;
    case 'size':
      return item.size || UNASSIGNED_GROUP;
    case 'type':
      return item.type;
    default:
      return ALL_GROUP;
  }
}

function groupLabel(key: string, by: GroupBy): string {
  if (key === ALL_GROUP) return 'All';
  if (key === UNASSIGNED_GROUP) return 'Unassigned';
  if (by === 'size' && (SIZES as readonly string[]).includes(key)) return sizeLabel(key);
  return key;
}

const collator = new Intl.Collator();

export function groupItems(items: ViewItem[], by: GroupBy): ItemGroup[] {
  if (by === 'none') return [{ key: ALL_GROUP, label: 'All', items }];
  const groups = new Map<string, ViewItem[]>();
  for (const item of items) {
    const key = groupKey(item, by);
    const list = groups.get(key);
    if (list) list.push(item);
    else groups.set(key, [item]);
  }
  const out = [...groups].map(([key, list]) => ({ key, label: groupLabel(key, by), items: list }));
  const sizeRank = (key: string) => {
    const i = (SIZES as readonly string[]).indexOf(key);
    return i < 0 ? SIZES.length : i;
  };
  out.sort((a, b) => {
    if (a.key === UNASSIGNED_GROUP || b.key === UNASSIGNED_GROUP) return a.key === UNASSIGNED_GROUP ? (b.key === UNASSIGNED_GROUP ? 0 : 1) : -1;
    if (by === 'size') return sizeRank(a.key) - sizeRank(b.key) || collator.compare(a.label, b.label);
    return collator.compare(a.label, b.label);
  });
  return out;
}

// The view's lists from the store's items and the view's choices.
export function backlogLists(items: Iterable<ViewItem>, f: ViewFilters): BacklogLists {
  const all = [...items].sort(byCreatedDesc);
  const base = f.showPromoted ? all : all.filter((i) => !i.promotedTaskId);
  const search = f.search.trim().toLowerCase();
  const filtered = base.filter((item) => matchesFilters(item, f, search));
  return {
    all,
    base,
    promotedCount: all.filter((i) => i.promotedTaskId).length,
    epicOptions: distinctSorted(all.map((i) => i.epic)),
    moduleOptions: distinctSorted(all.map((i) => i.module)),
    labelOptions: distinctSorted(all.flatMap((i) => i.labels)),
    filtered,
    groups: groupItems(filtered, f.groupBy),
  };
}

// The name of what `duplicateOf` points at: a backlog item's title (its id when untitled), else a
// task's title, else the reference itself.
export function referenceName(ref: string, items: Record<string, ViewItem>, tasks?: Record<string, TaskSummary>): string {
  const item = items[ref];
  if (item) return item.title || item.id;
  const task = tasks?.[ref];
  if (task) return task.title;
  return ref;
}

export function itemName(item: Pick<ViewItem, 'title' | 'rawText'>): string {
  return item.title || item.rawText;
}

export function isGrooming(item: Pick<ViewItem, 'groomingStatus'>): boolean {
  return item.groomingStatus === 'pending' || item.groomingStatus === 'running';
}

// "just now", "{m}m", "{h}h", "{d}d", "{d/30}mo"; empty when the time cannot be read.
export function ageText(createdAt: string | undefined, now: number): string {
  const at = parseTimestamp(createdAt);
  if (Number.isNaN(at)) return '';
  const minutes = Math.floor(Math.max(0, now - at) / 60_000);
  if (minutes < 1) return 'just now';
  if (minutes < 60) return `${minutes}m`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h`;
  const days = Math.floor(hours / 24);
  if (days < 30) return `${days}d`;
  return `${Math.floor(days / 30)}mo`;
}

export const MAX_LABEL_CHIPS = 3;
const MAX_CHIP_CHARS = 18;

export interface LabelChips {
  chips: { text: string; title: string }[];
  more: { text: string; title: string } | null;
}

export function labelChips(labels: string[]): LabelChips {
  const chips = labels.slice(0, MAX_LABEL_CHIPS).map((label) => {
    const chars = [...label];
    return { text: chars.length > MAX_CHIP_CHARS ? `${chars.slice(0, MAX_CHIP_CHARS - 1).join('')}…` : label, title: label };
  });
  const rest = labels.slice(MAX_LABEL_CHIPS);
  return { chips, more: rest.length > 0 ? { text: `+${rest.length}`, title: rest.join(', ') } : null };
}

export type MenuAction = 'open-task' | 'start-scoping' | 'regroom' | 'delete';

// The per-item menu of the view and the sidebar section, in order.
export function menuActions(item: Pick<ViewItem, 'promotedTaskId' | 'groomingStatus'>): MenuAction[] {
  if (item.promotedTaskId) return ['open-task', 'delete'];
  if (isGrooming(item)) return ['delete'];
  if (item.groomingStatus === 'failed') return ['regroom', 'start-scoping', 'delete'];
  return ['start-scoping', 'regroom', 'delete'];
}

export function plural(n: number, one: string, many: string): string {
  return `${n} ${n === 1 ? one : many}`;
}
