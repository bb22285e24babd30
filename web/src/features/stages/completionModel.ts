// What a completed task's summary shows, read from its record: key figures, the merge into the
// base branch and the clean-up of the remote branch.

type Event = Record<string, unknown>;

function eventsOf(record: Record<string, unknown>): Event[] {
  return Array.isArray(record.events) ? (record.events as Event[]).filter((e) => e && typeof e === 'object') : [];
}

function newest(events: Event[], types: string[]): Event | undefined {
  for (let i = events.length - 1; i >= 0; i -= 1) if (types.includes(events[i].type as string)) return events[i];
  return undefined;
}

const text = (value: unknown) => (typeof value === 'string' && value.trim() !== '' ? value : null);
const finite = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : null);

export interface CompletionFigures {
  timeMs: number | null;
  phases: number | null;
  revisions: number | null;
  filesChanged: number | null;
  linesAdded: number | null;
  linesRemoved: number | null;
}

export function completionFigures(record: Record<string, unknown>): CompletionFigures {
  const events = eventsOf(record);
  const completedAt = text(record.completedAt) ?? text(newest(events, ['task_completed'])?.timestamp);
  const created = text(record.createdAt);
  let timeMs: number | null = null;
  if (completedAt && created) {
    const d = Date.parse(completedAt) - Date.parse(created);
    timeMs = Number.isFinite(d) && d >= 0 ? d : null;
  }
  const approvedPhases = events.filter((e) => e.type === 'phase_approved').length;
  const total = finite(record.totalPhases);
  const phases = approvedPhases > 0 ? approvedPhases : total && total > 0 ? total : null;
  const revisions = events.length === 0 ? null : events.filter((e) => ['phase_changes_requested', 'changes_requested', 'stage_looped_back'].includes(e.type as string)).length;
  const pick = (e: Event, a: string, b: string) => finite(e[a]) ?? finite(e[b]);
  let stats: Event | undefined;
  for (let i = events.length - 1; i >= 0 && !stats; i -= 1) {
    const e = events[i];
    if ([['files_changed', 'filesChanged'], ['lines_added', 'linesAdded'], ['lines_removed', 'linesRemoved']].some(([a, b]) => pick(e, a, b) !== null)) stats = e;
  }
  return {
    timeMs,
    phases,
    revisions,
    filesChanged: stats ? pick(stats, 'files_changed', 'filesChanged') : null,
    linesAdded: stats ? pick(stats, 'lines_added', 'linesAdded') : null,
    linesRemoved: stats ? pick(stats, 'lines_removed', 'linesRemoved') : null,
  };
}

export interface MergeMilestone {
  baseBranch: string;
  timestamp: string;
}

export function mergeMilestone(record: Record<string, unknown>): MergeMilestone | null {
  const merged = newest(eventsOf(record), ['worktree_merged']);
  const baseBranch = text(merged?.base_branch);
  const timestamp = text(merged?.timestamp);
  return baseBranch && timestamp ? { baseBranch, timestamp } : null;
}

export type RemoteCleanup = { kind: 'deleted'; branch: string } | { kind: 'failed'; branch: string; reason: string | null } | null;

export function remoteCleanup(record: Record<string, unknown>): RemoteCleanup {
  const e = newest(eventsOf(record), ['remote_branch_deleted', 'remote_branch_delete_failed']);
  const branch = text(e?.branch);
  if (!e || !branch) return null;
  return e.type === 'remote_branch_deleted' ? { kind: 'deleted', branch } : { kind: 'failed', branch, reason: text(e.reason) };
}

export function countText(n: number | null): string {
  return n === null ? '—' : n.toLocaleString('en-US');
}

export function completionDuration(ms: number | null): string {
  if (ms === null || ms < 0) return '—';
  const s = Math.floor(ms / 1000);
  if (s < 60) return `${s}s`;
  const m = Math.floor(s / 60);
  if (m < 60) return `${m}m`;
  const h = Math.floor(m / 60);
  if (h < 24) return m % 60 === 0 ? `${h}h` : `${h}h ${String(m % 60).padStart(2, '0')}m`;
  const d = Math.floor(h / 24);
  return h % 24 === 0 ? `${d}d` : `${d}d ${h % 24}h`;
}

export function relativeTime(timestamp: string, now = Date.now()): string {
  const t = Date.parse(timestamp);
  if (!Number.isFinite(t)) return '';
  const minutes = Math.floor((now - t) / 60_000);
  if (minutes < 1) return 'just now';
  if (minutes < 60) return minutes === 1 ? '1 minute ago' : `${minutes} minutes ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return hours === 1 ? '1 hour ago' : `${hours} hours ago`;
  const days = Math.floor(hours / 24);
  return days === 1 ? '1 day ago' : `${days} days ago`;
}

export function completionSubline(template: string | null, figures: CompletionFigures): string {
  const parts: string[] = [];
  if (template?.trim()) parts.push(`${template} workflow`);
  if (figures.timeMs !== null) parts.push(`shipped in ${completionDuration(figures.timeMs)}`);
  if (figures.phases) parts.push(figures.phases === 1 ? '1 phase' : `${figures.phases} phases`);
  if (figures.revisions) parts.push(figures.revisions === 1 ? '1 revision' : `${figures.revisions} revisions`);
  return parts.join(' · ');
}
