// What a completed task's summary shows, read from its record: key figures, the merge into the
// base branch or the pull request, the clean-up of the remote branch, the recap and what to pick up
// next from the backlog.
import { parseTimestamp } from '../../app/observability/timestamps';
import { entries, type Entry as Event } from '../tasks/eventLog';
import { parseSections } from '../tasks/readers/sections';
import { plural } from './review/reviewModel';

function eventsOf(record: Record<string, unknown>): Event[] {
  return entries(record.events);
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

// A merge that found nothing to bring in (its "note" says so) put no commit on the base branch:
// there is no merge to claim.
export function mergeMilestone(record: Record<string, unknown>): MergeMilestone | null {
  const merged = newest(eventsOf(record), ['worktree_merged']);
  if (merged?.note === 'nothing_to_merge') return null;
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
  const t = parseTimestamp(timestamp);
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

export interface PullRequestMilestone {
  url: string;
  host: string;
  timestamp: string;
}

export function pullRequestMilestone(record: Record<string, unknown>): PullRequestMilestone | null {
  const opened = newest(eventsOf(record), ['pull_request_opened']);
  const url = text(opened?.url);
  const timestamp = text(opened?.timestamp);
  if (!url || !url.startsWith('https://') || !timestamp) return null;
  let host = url;
  try {
    host = new URL(url).host || url;
  } catch {
    // the whole address stands in for its host
  }
  return { url, host, timestamp };
}

export interface Recap {
  lead: string | null;
  expectedOutcome: string[];
  acceptedCriteria: string[];
  decisions: { decision: string; rationale: string | null }[];
  releaseNotes: string | null;
}

function sectionWith(body: string, phrases: string[]): string | null {
  const section = parseSections(body).find((s) => phrases.some((p) => s.heading.toLowerCase().includes(p)));
  return section ? section.content : null;
}

export function recap(record: Record<string, unknown>): Recap {
  const body = typeof record.body === 'string' ? record.body : '';
  const building = sectionWith(body, ["what we're building", 'what we are building']);
  const lead =
    building
      ?.split(/\n\s*\n/)
      .map((block) => block.trim())
      .find((block) => block !== '' && !block.startsWith('- ') && !block.startsWith('* ')) ?? null;
  const bullets = (content: string | null, pattern: RegExp) =>
    (content ?? '')
      .split('\n')
      .map((line) => pattern.exec(line.trim())?.[1]?.trim() ?? '')
      .filter((item) => item !== '');
  const decisions = eventsOf(record)
    .filter((e) => e.type === 'decision' && text(e.decision))
    .map((e) => ({ decision: (e.decision as string).trim(), rationale: text(e.rationale)?.trim() ?? null }));
  const notes = ((record.stageContent as Record<string, unknown> | undefined)?.release as string | undefined)?.trim();
  return {
    lead,
    expectedOutcome: bullets(sectionWith(body, ['expected outcome']), /^[-*] (.*)$/),
    acceptedCriteria: bullets(sectionWith(body, ['acceptance criteria']), /^[-*] \[[xX]\] (.*)$/),
    decisions,
    releaseNotes: notes ? notes : null,
  };
}

export function hasRecap(r: Recap): boolean {
  return Boolean(r.lead || r.expectedOutcome.length || r.acceptedCriteria.length || r.decisions.length || r.releaseNotes);
}

export function highlightsLabel(r: Recap): string | null {
  const parts: string[] = [];
  if (r.acceptedCriteria.length) parts.push(`${r.acceptedCriteria.length} accepted`);
  if (r.decisions.length) parts.push(plural(r.decisions.length, 'decision'));
  return parts.length ? `Highlights (${parts.join(', ')})` : null;
}

export interface TaskTags {
  epic: string;
  module: string;
  labels: string[];
}

export function taskTags(body: string): TaskTags {
  const find = (label: string) => {
    const match = new RegExp(`^(?:[-*] )?${label}:\\s*(.*)$`, 'im').exec(body);
    return match ? match[1].trim() : '';
  };
  const labels = find('Labels')
    .split(',')
    .map((l) => l.trim())
    .filter(Boolean);
  return { epic: find('Epic'), module: find('Module'), labels };
}

export interface SuggestionItem {
  id: string;
  title?: string | null;
  rawText?: string | null;
  epic?: string | null;
  module?: string | null;
  labels?: string[] | null;
  promotedTaskId?: string | null;
  createdAt?: string | null;
}

const norm = (value: string | null | undefined) => (value ?? '').trim().toLowerCase();

// Related backlog items: same epic 3, same module 2, one per shared label; the best three.
export function suggestions<T extends SuggestionItem>(tags: TaskTags, items: T[]): T[] {
  const labels = new Set(tags.labels.map(norm).filter(Boolean));
  const scored: { item: T; score: number }[] = [];
  for (const item of items) {
    if (item.promotedTaskId) continue;
    let score = 0;
    if (norm(tags.epic) && norm(item.epic) === norm(tags.epic)) score += 3;
    if (norm(tags.module) && norm(item.module) === norm(tags.module)) score += 2;
    for (const label of item.labels ?? []) if (labels.has(norm(label))) score += 1;
    if (score > 0) scored.push({ item, score });
  }
  scored.sort((a, b) => b.score - a.score || ((a.item.createdAt ?? '') < (b.item.createdAt ?? '') ? 1 : (a.item.createdAt ?? '') > (b.item.createdAt ?? '') ? -1 : 0));
  return scored.slice(0, 3).map((s) => s.item);
}

export function excerpt(rawText: string | null | undefined): string {
  const paragraph = (rawText ?? '').trim().split(/\n\s*\n/)[0]?.trim() ?? '';
  return paragraph.length > 140 ? `${paragraph.slice(0, 140).replace(/\s+$/, '')}…` : paragraph;
}
