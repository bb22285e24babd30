// Delivery speed of the open project, computed from the task list alone: a size and points for
// every completed task, weekly buckets in the builder's local time, totals, the peak week, the
// size and type mixes, the change against the previous period and the chart's buckets.
// Everything here is pure; "now" is an argument so the figures can be checked at any instant.

export type SizeBucket = 'XS' | 'S' | 'M' | 'L' | 'XL';
export type SpeedTaskType = 'task' | 'bug' | 'improvement';
export type PresetRange = '7d' | '30d' | '90d' | 'all';
export type SpeedRange = { kind: 'preset'; value: PresetRange } | { kind: 'custom'; from: string; to: string };
export type ContributorMode = 'everyone' | 'me';
export type Aggregation = 'day' | 'week' | 'month' | 'quarter';

export const SIZE_BUCKETS: readonly SizeBucket[] = ['XS', 'S', 'M', 'L', 'XL'];
export const TASK_TYPES: readonly SpeedTaskType[] = ['task', 'bug', 'improvement'];
export const PRESET_RANGES: readonly PresetRange[] = ['7d', '30d', '90d', 'all'];
export const BUCKET_POINTS: Record<SizeBucket, number> = { XS: 1, S: 2, M: 3, L: 5, XL: 8 };
export const DEFAULT_RANGE: SpeedRange = { kind: 'preset', value: '30d' };

const HOUR_MS = 3_600_000;
const PRESET_DAYS: Record<Exclude<PresetRange, 'all'>, number> = { '7d': 7, '30d': 30, '90d': 90 };
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

// The fields of a task record these figures read.
export interface SpeedTask {
  id: string;
  title: string;
  status: string;
  type?: string;
  totalPhases?: number;
  createdAt?: string;
  updatedAt?: string;
  createdBy?: string | null;
  assignee?: string | null;
}

// A completed task as counted: its instant, size and points resolved once.
export interface CountedTask {
  task: SpeedTask;
  completedAt: number;
  dayKey: string;
  size: SizeBucket;
  points: number;
  type: SpeedTaskType;
}

export interface WeekBucket {
  weekStart: string;
  taskCount: number;
  pointsTotal: number;
  sizeMix: Record<SizeBucket, number>;
  typeMix: Record<SpeedTaskType, number>;
  activeDays: number;
  tasks: CountedTask[];
}

export interface SpeedSnapshot {
  weeks: WeekBucket[];
  totalPoints: number;
  totalTasks: number;
  avgPointsPerWeek: number;
  totalActiveDays: number;
  avgPointsPerActiveDay: number;
  peak: WeekBucket | null;
  sizeDistribution: { bucket: SizeBucket; tasks: number; points: number; share: number }[];
  typeDistribution: { type: SpeedTaskType; tasks: number; points: number; share: number }[];
  delta: { delta: number; percent: number } | null;
  filteredTasks: CountedTask[];
  empty: boolean;
}

export interface ChartBucket {
  key: string;
  label: string;
  pointsTotal: number;
  taskCount: number;
  activeDays: number;
}

interface Bounds {
  from: number | null;
  to: number | null;
}

const pad = (n: number, width = 2) => String(n).padStart(width, '0');

export function localDateKey(date: Date): string {
  return `${pad(date.getFullYear(), 4)}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

// The Monday on or before the local date (a Sunday belongs to the week begun six days earlier).
export function weekStartKey(date: Date): string {
  const back = (date.getDay() + 6) % 7;
  return localDateKey(new Date(date.getFullYear(), date.getMonth(), date.getDate() - back));
}

function parseTime(text: string | undefined): number | null {
  if (typeof text !== 'string' || text === '') return null;
  const ms = Date.parse(text);
  return Number.isNaN(ms) ? null : ms;
}

export function taskType(task: SpeedTask): SpeedTaskType {
  return task.type === 'bug' || task.type === 'improvement' ? task.type : 'task';
}

export function durationHours(task: SpeedTask): number {
  const created = parseTime(task.createdAt);
  const updated = parseTime(task.updatedAt);
  if (created === null || updated === null || updated <= created) return 0;
  return (updated - created) / HOUR_MS;
}

// Size rule: phases, plus a term for how long the task took, plus one for how much happened in it.
export function taskSize(task: SpeedTask, eventCounts?: ReadonlyMap<string, number>): { bucket: SizeBucket; points: number } {
  const hours = durationHours(task);
  const events = eventCounts?.get(task.id) ?? 0;
  let score = task.totalPhases ?? 0;
  score += hours < 2 ? -1 : hours < 12 ? 0 : hours < 36 ? 1 : hours < 96 ? 2 : 3;
  score += events < 15 ? -1 : events < 40 ? 0 : events < 100 ? 1 : 2;
  const bucket: SizeBucket = score <= 1 ? 'XS' : score <= 3 ? 'S' : score <= 5 ? 'M' : score <= 7 ? 'L' : 'XL';
  return { bucket, points: BUCKET_POINTS[bucket] };
}

const DATE_TEXT = /^(\d{4})-(\d{2})-(\d{2})$/;

// 00:00 local of a "YYYY-MM-DD" text, or null when it is not one.
function localMidnight(text: string): number | null {
  const match = DATE_TEXT.exec(text);
  if (!match) return null;
  const [year, month, day] = match.slice(1).map(Number);
  if (year === 0 || month === 0 || day === 0) return null;
  return new Date(year, month - 1, day).getTime();
}

function endOfDay(startOfDay: number): number {
  const d = new Date(startOfDay);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate(), 23, 59, 59, 999).getTime();
}

export function rangeBounds(range: SpeedRange, now: Date): Bounds {
  if (range.kind === 'preset') {
    if (range.value === 'all') return { from: null, to: null };
    const days = PRESET_DAYS[range.value];
    const from = new Date(now.getFullYear(), now.getMonth(), now.getDate() - (days - 1)).getTime();
    const to = new Date(now.getFullYear(), now.getMonth(), now.getDate(), 23, 59, 59, 999).getTime();
    return { from, to };
  }
  let { from, to } = range;
  if (from && to && to < from) [from, to] = [to, from];
  const start = localMidnight(from ?? '');
  const end = localMidnight(to ?? '');
  return { from: start, to: end === null ? null : endOfDay(end) };
}

function inRange(ms: number, bounds: Bounds): boolean {
  return !(bounds.from !== null && ms < bounds.from) && !(bounds.to !== null && ms > bounds.to);
}

// The period of as many local calendar days right before the range. Counted in days, not in
// milliseconds, so that a daylight-saving change inside either period cannot shift it by a day.
export function previousBounds(bounds: Bounds): Bounds | null {
  if (bounds.from === null || bounds.to === null) return null;
  const first = new Date(bounds.from);
  const last = new Date(bounds.to);
  const days =
    Math.round(
      (Date.UTC(last.getFullYear(), last.getMonth(), last.getDate()) -
        Date.UTC(first.getFullYear(), first.getMonth(), first.getDate())) /
        (24 * HOUR_MS),
    ) + 1;
  const from = new Date(first.getFullYear(), first.getMonth(), first.getDate() - days).getTime();
  const to = endOfDay(new Date(first.getFullYear(), first.getMonth(), first.getDate() - 1).getTime());
  return { from, to };
}

export function contributorFilter(tasks: readonly SpeedTask[], mode: ContributorMode, handle: string | null): SpeedTask[] {
  if (mode === 'everyone') return [...tasks];
  return tasks.filter((task) => {
    if (!task.createdBy && !task.assignee) return true;
    return handle !== null && handle !== '' && (task.createdBy === handle || task.assignee === handle);
  });
}

// The completed tasks of the range, each resolved once (tasks without a readable completion time
// are left out of every figure).
function countTasks(tasks: readonly SpeedTask[], bounds: Bounds): CountedTask[] {
  const counted: CountedTask[] = [];
  for (const task of tasks) {
    if (task.status !== 'completed') continue;
    const completedAt = parseTime(task.updatedAt);
    if (completedAt === null) {
      console.warn(`speed: task ${task.id} has unparseable updatedAt; skipping`);
      continue;
    }
    if (!inRange(completedAt, bounds)) continue;
    const { bucket, points } = taskSize(task);
    counted.push({ task, completedAt, dayKey: localDateKey(new Date(completedAt)), size: bucket, points, type: taskType(task) });
  }
  return counted;
}

const newestFirst = (a: CountedTask, b: CountedTask) => b.completedAt - a.completedAt;

function emptyMix<K extends string>(keys: readonly K[]): Record<K, number> {
  return Object.fromEntries(keys.map((k) => [k, 0])) as Record<K, number>;
}

export function weeklyBuckets(counted: readonly CountedTask[]): WeekBucket[] {
  const weeks = new Map<string, WeekBucket & { days: Set<string> }>();
  for (const item of counted) {
    const key = weekStartKey(new Date(item.completedAt));
    let week = weeks.get(key);
    if (!week) {
      week = {
        weekStart: key,
        taskCount: 0,
        pointsTotal: 0,
        sizeMix: emptyMix(SIZE_BUCKETS),
        typeMix: emptyMix(TASK_TYPES),
        activeDays: 0,
        tasks: [],
        days: new Set(),
      };
      weeks.set(key, week);
    }
    week.taskCount += 1;
    week.pointsTotal += item.points;
    week.sizeMix[item.size] += 1;
    week.typeMix[item.type] += 1;
    week.tasks.push(item);
    week.days.add(item.dayKey);
  }
  return [...weeks.values()]
    .sort((a, b) => (a.weekStart < b.weekStart ? -1 : a.weekStart > b.weekStart ? 1 : 0))
    .map(({ days, ...week }) => ({ ...week, activeDays: days.size, tasks: [...week.tasks].sort(newestFirst) }));
}

function sumPoints(counted: readonly CountedTask[]): number {
  return counted.reduce((sum, item) => sum + item.points, 0);
}

export function speedSnapshot(
  tasks: readonly SpeedTask[],
  range: SpeedRange,
  mode: ContributorMode,
  handle: string | null,
  now: Date,
): SpeedSnapshot {
  const filtered = contributorFilter(tasks, mode, handle);
  const bounds = rangeBounds(range, now);
  const counted = countTasks(filtered, bounds);
  const weeks = weeklyBuckets(counted);
  const totalPoints = weeks.reduce((sum, w) => sum + w.pointsTotal, 0);
  const totalTasks = weeks.reduce((sum, w) => sum + w.taskCount, 0);
  const workedWeeks = weeks.filter((w) => w.taskCount > 0).length;
  const totalActiveDays = new Set(counted.map((c) => c.dayKey)).size;

  let peak: WeekBucket | null = null;
  for (const week of weeks) if (!peak || week.pointsTotal > peak.pointsTotal) peak = week;

  const sizeDistribution = SIZE_BUCKETS.map((bucket) => {
    const count = weeks.reduce((sum, w) => sum + w.sizeMix[bucket], 0);
    const points = count * BUCKET_POINTS[bucket];
    return { bucket, tasks: count, points, share: totalPoints > 0 ? points / totalPoints : 0 };
  });

  // A week's points are shared among the types by their task counts in that week.
  const typePoints = emptyMix(TASK_TYPES);
  for (const week of weeks) {
    if (week.taskCount === 0) continue;
    for (const type of TASK_TYPES) typePoints[type] += (week.pointsTotal * week.typeMix[type]) / week.taskCount;
  }
  const typeSum = TASK_TYPES.reduce((sum, t) => sum + typePoints[t], 0);
  const typeDistribution = TASK_TYPES.map((type) => ({
    type,
    tasks: weeks.reduce((sum, w) => sum + w.typeMix[type], 0),
    points: typePoints[type],
    share: typeSum > 0 ? typePoints[type] / typeSum : 0,
  }));

  let delta: SpeedSnapshot['delta'] = null;
  const previous = previousBounds(bounds);
  if (previous && totalActiveDays >= 3) {
    const before = sumPoints(countTasks(filtered, previous));
    if (before > 0) delta = { delta: totalPoints - before, percent: ((totalPoints - before) / before) * 100 };
  }

  return {
    weeks,
    totalPoints,
    totalTasks,
    avgPointsPerWeek: workedWeeks > 0 ? totalPoints / workedWeeks : 0,
    totalActiveDays,
    avgPointsPerActiveDay: totalActiveDays > 0 ? totalPoints / totalActiveDays : 0,
    peak,
    sizeDistribution,
    typeDistribution,
    delta,
    filteredTasks: weeks.flatMap((w) => w.tasks).sort(newestFirst),
    empty: totalTasks === 0,
  };
}

// --- formats ---

// "May 4" for "2026-05-04".
export function dayLabel(key: string): string {
  const match = DATE_TEXT.exec(key);
  if (!match) return key;
  return `${MONTHS[Number(match[2]) - 1] ?? match[2]} ${Number(match[3])}`;
}

export const AGGREGATIONS: ReadonlyArray<{ value: Aggregation; button: string; title: string }> = [
  { value: 'day', button: 'D', title: 'Daily' },
  { value: 'week', button: 'W', title: 'Weekly' },
  { value: 'month', button: 'M', title: 'Monthly' },
  { value: 'quarter', button: 'Q', title: 'Quarterly' },
];

function bucketKeyAndLabel(date: Date, aggregation: Exclude<Aggregation, 'week'>): [string, string] {
  const year = date.getFullYear();
  const month = date.getMonth() + 1;
  if (aggregation === 'day') {
    const key = localDateKey(date);
    return [key, dayLabel(key)];
  }
  if (aggregation === 'month') return [`${pad(year, 4)}-${pad(month)}`, `${MONTHS[month - 1]} ${pad(year % 100)}`];
  const quarter = Math.floor((month - 1) / 3) + 1;
  return [`${pad(year, 4)}-Q${quarter}`, `${pad(year, 4)} Q${quarter}`];
}

export function chartBuckets(snapshot: SpeedSnapshot, aggregation: Aggregation): ChartBucket[] {
  if (aggregation === 'week') {
    return snapshot.weeks.map((w) => ({
      key: w.weekStart,
      label: dayLabel(w.weekStart),
      pointsTotal: w.pointsTotal,
      taskCount: w.taskCount,
      activeDays: w.activeDays,
    }));
  }
  const buckets = new Map<string, ChartBucket & { days: Set<string> }>();
  for (const item of snapshot.filteredTasks) {
    const [key, label] = bucketKeyAndLabel(new Date(item.completedAt), aggregation);
    let bucket = buckets.get(key);
    if (!bucket) {
      bucket = { key, label, pointsTotal: 0, taskCount: 0, activeDays: 0, days: new Set() };
      buckets.set(key, bucket);
    }
    bucket.pointsTotal += taskSize(item.task).points;
    bucket.taskCount += 1;
    bucket.days.add(item.dayKey);
  }
  return [...buckets.values()]
    .sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0))
    .map(({ days, ...bucket }) => ({ ...bucket, activeDays: days.size }));
}

export function leadTime(task: SpeedTask): string {
  const hours = durationHours(task);
  if (hours <= 0) return '—';
  if (hours < 1) return `${Math.max(1, Math.round(hours * 60))}m`;
  if (hours < 24) return hours < 10 ? `${hours.toFixed(1)}h` : `${Math.round(hours)}h`;
  const days = hours / 24;
  if (days < 7) return `${days.toFixed(1)}d`;
  if (days < 35) return `${(days / 7).toFixed(1)}w`;
  const months = days / 30;
  return months < 10 ? `${months.toFixed(1)}mo` : `${Math.round(months)}mo`;
}

export function rangeCaption(range: SpeedRange): string {
  if (range.kind === 'custom') return `${range.from} → ${range.to}`;
  return { '7d': 'last 7 days', '30d': 'last 30 days', '90d': 'last 90 days', all: 'all time' }[range.value];
}

export function deltaText(delta: { delta: number; percent: number }): string {
  const sign = delta.delta >= 0 ? '+' : '';
  return `${sign}${delta.percent.toFixed(0)}%`;
}

// --- stored choices ---

export function parseStoredRange(text: string | null): SpeedRange {
  if (text === null) return DEFAULT_RANGE;
  try {
    const value = JSON.parse(text) as Record<string, unknown> | null;
    if (value && typeof value === 'object') {
      if (value.kind === 'preset' && PRESET_RANGES.includes(value.value as PresetRange)) {
        return { kind: 'preset', value: value.value as PresetRange };
      }
      if (value.kind === 'custom' && typeof value.from === 'string' && typeof value.to === 'string') {
        return { kind: 'custom', from: value.from, to: value.to };
      }
    }
  } catch {
    // A damaged value falls back to the default.
  }
  return DEFAULT_RANGE;
}

export function parseStoredContributor(text: string | null): ContributorMode {
  return text === 'me' ? 'me' : 'everyone';
}
