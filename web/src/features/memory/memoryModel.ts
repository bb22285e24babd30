// The memory view's rules that do not draw anything: ages, the category tabs with their counts,
// filters and sort orders, the health bars, the average helpful rate and when the view is locked.
import { parseTimestamp } from '../../app/observability/timestamps';
import type { CategoryHealth, MemoryEntryView } from './memoryStore';

export const CATEGORIES: ReadonlyArray<{ value: string; label: string }> = [
  { value: 'tech-stack', label: 'Tech Stack' },
  { value: 'convention', label: 'Conventions' },
  { value: 'pattern', label: 'Patterns' },
  { value: 'preference', label: 'Preferences' },
  { value: 'correction', label: 'Corrections' },
  { value: 'decision', label: 'Decisions' },
  { value: 'workflow', label: 'Workflows' },
  { value: 'mistake', label: 'Mistakes' },
  { value: 'anti-pattern', label: 'Anti-Patterns' },
];

export const MEMORY_FILES: ReadonlyArray<{ file: string; label: string }> = [
  { file: 'project-facts.md', label: 'Project facts' },
  { file: 'builder-preferences.md', label: 'Preferences' },
  { file: 'decisions.md', label: 'Decisions' },
  { file: 'workflows.md', label: 'Workflows' },
  { file: 'mistakes.md', label: 'Mistakes' },
];

export const UNLOCK_THRESHOLD = 3;

export type SortOrder = 'importance' | 'recency' | 'created' | 'helpfulness';
export const SORT_ORDERS: ReadonlyArray<{ value: SortOrder; label: string }> = [
  { value: 'importance', label: 'Importance' },
  { value: 'recency', label: 'Recently used' },
  { value: 'created', label: 'Newest first' },
  { value: 'helpfulness', label: 'Most helpful' },
];

// "just now", "{n}m", "{n}h", "{n}d", "{n}mo", "{n}y"; empty for a time that does not parse.
export function relativeAge(timestamp: string | null | undefined, now = Date.now()): string {
  if (!timestamp) return '';
  const then = parseTimestamp(timestamp);
  if (Number.isNaN(then)) return '';
  const seconds = Math.max(0, Math.floor((now - then) / 1000));
  if (seconds < 60) return 'just now';
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `${minutes}m`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h`;
  const days = Math.floor(hours / 24);
  if (days < 30) return `${days}d`;
  const months = Math.floor(days / 30);
  if (months < 12) return `${months}mo`;
  return `${Math.floor(months / 12)}y`;
}

export function feedbackTotal(e: MemoryEntryView): number {
  return (e.helpfulCount ?? 0) + (e.noiseCount ?? 0) + (e.misleadingCount ?? 0);
}

export function helpfulRate(e: MemoryEntryView): number {
  const total = feedbackTotal(e);
  return total === 0 ? 0 : (e.helpfulCount ?? 0) / total;
}

export interface Filters {
  search: string;
  tab: string; // 'all' or a category value
  minImportance: number;
}

export const NO_FILTERS: Filters = { search: '', tab: 'all', minImportance: 0 };

export function filtersActive(f: Filters): boolean {
  return f.search.trim() !== '' || f.tab !== 'all' || f.minImportance > 0;
}

export interface CategoryTab {
  value: string;
  label: string;
  count: number;
}

export interface Grouped {
  tabs: CategoryTab[];
  tab: string; // the selected tab, back to 'all' when its category has no entry left
  visible: MemoryEntryView[];
}

const byCreatedDesc = (a: MemoryEntryView, b: MemoryEntryView) =>
  a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0;

const ORDERS: Record<SortOrder, (a: MemoryEntryView, b: MemoryEntryView) => number> = {
  importance: (a, b) => b.importance - a.importance,
  recency: (a, b) => {
    const x = a.lastUsedAt ?? '';
    const y = b.lastUsedAt ?? '';
    return x < y ? 1 : x > y ? -1 : 0;
  },
  created: () => 0,
  helpfulness: (a, b) => helpfulRate(b) - helpfulRate(a),
};

export function sortEntries(entries: MemoryEntryView[], order: SortOrder): MemoryEntryView[] {
  return [...entries].sort((a, b) => ORDERS[order](a, b) || byCreatedDesc(a, b));
}

// Tab counts follow the search and the minimum importance, not the selected tab.
export function groupEntries(entries: Iterable<MemoryEntryView>, filters: Filters, order: SortOrder): Grouped {
  const needle = filters.search.trim().toLowerCase();
  const filtered = [...entries].filter(
    (e) =>
      e.importance >= filters.minImportance &&
      (needle === '' || `${e.summary} ${e.content}`.toLowerCase().includes(needle)),
  );
  const tabs: CategoryTab[] = [{ value: 'all', label: 'All', count: filtered.length }];
  for (const c of CATEGORIES) {
    const count = filtered.filter((e) => e.category === c.value).length;
    if (count > 0) tabs.push({ ...c, count });
  }
  const tab = tabs.some((t) => t.value === filters.tab) ? filters.tab : 'all';
  const visible = tab === 'all' ? filtered : filtered.filter((e) => e.category === tab);
  return { tabs, tab, visible: sortEntries(visible, order) };
}

export interface HealthBar {
  file: string;
  label: string;
  active: number;
  target: number;
  fill: number; // per cent
}

export function healthBars(categories: CategoryHealth[]): HealthBar[] {
  const sums = new Map<string, { active: number; target: number }>();
  for (const c of categories) {
    const s = sums.get(c.file) ?? { active: 0, target: 0 };
    s.active += c.countActive;
    s.target += c.softTarget;
    sums.set(c.file, s);
  }
  return MEMORY_FILES.filter((f) => sums.has(f.file)).map((f) => {
    const { active, target } = sums.get(f.file)!;
    return { ...f, active, target, fill: target === 0 ? 0 : Math.min(100, Math.round((active / target) * 100)) };
  });
}

// Over active entries with feedback; none when no entry has any.
export function averageHelpfulRate(entries: Iterable<MemoryEntryView>): number | null {
  const rated = [...entries].filter((e) => !e.archived && feedbackTotal(e) > 0);
  if (rated.length === 0) return null;
  return Math.round((rated.reduce((sum, e) => sum + helpfulRate(e), 0) / rated.length) * 100);
}

export function unlockProgress(completed: number): number {
  return Math.min(100, Math.max(0, Math.round((completed / UNLOCK_THRESHOLD) * 100)));
}

export type LockState = 'loading' | 'locked' | 'empty' | 'open';

export function lockState(input: {
  completed: number;
  tasksLoadingFirstTime: boolean;
  memoryLoadingFirstTime: boolean;
  entryCount: number;
}): LockState {
  if (input.tasksLoadingFirstTime) return 'open';
  if (input.completed < UNLOCK_THRESHOLD) return 'locked';
  if (!input.memoryLoadingFirstTime && input.entryCount === 0) return 'empty';
  return 'open';
}

// The task id of a recent-read chip: without a leading "task-", cut to 12 characters plus "…".
export function chipLabel(taskId: string): string {
  const bare = taskId.startsWith('task-') ? taskId.slice(5) : taskId;
  return bare.length > 12 ? `${bare.slice(0, 12)}…` : bare;
}

