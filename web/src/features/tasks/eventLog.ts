// Small facts read from a task's event log.
export type Entry = Record<string, unknown>;

// The log's object entries, in log order; anything else is skipped.
export function entries(events: unknown): Entry[] {
  return Array.isArray(events) ? (events.filter((e) => e !== null && typeof e === 'object' && !Array.isArray(e)) as Entry[]) : [];
}

// The backend records a stage's content as "stage_content_updated" (scope's as "scope_update").
function latestContentEntry(events: unknown, stage: string): Entry | undefined {
  const list = entries(events);
  for (let i = list.length - 1; i >= 0; i -= 1) {
    const e = list[i];
    if (stage === 'scope' ? e.type === 'scope_update' : e.type === 'stage_content_updated' && e.stage === stage) return e;
  }
  return undefined;
}

export function latestContentRevision(events: unknown, stage: string): number {
  const revision = latestContentEntry(events, stage)?.revision;
  return typeof revision === 'number' ? revision : 0;
}

export function latestChangeSummary(events: unknown, stage: string): string | undefined {
  const summary = latestContentEntry(events, stage)?.change_summary;
  return typeof summary === 'string' ? summary : undefined;
}

function newestFirst(events: unknown): Entry[] {
  return entries(events).reverse();
}

function text(value: unknown): string | undefined {
  return typeof value === 'string' ? value : undefined;
}

// A number, or text that reads as one.
export function numeric(value: unknown): number | undefined {
  if (typeof value === 'number') return Number.isFinite(value) ? value : undefined;
  if (typeof value === 'string' && value.trim() !== '') {
    const n = Number(value);
    return Number.isFinite(n) ? n : undefined;
  }
  return undefined;
}

export interface PhaseChangeRequest {
  feedback?: string;
  timestamp?: string;
}

// The newest change request for a phase (0-based index), if any.
export function phaseChangeRequest(events: unknown, phaseIndex: number): PhaseChangeRequest | undefined {
  const found = newestFirst(events).find((e) => e.type === 'phase_changes_requested' && numeric(e.phase) === phaseIndex);
  return found ? { feedback: text(found.feedback), timestamp: text(found.timestamp) } : undefined;
}

export type PhaseStatus = 'running' | 'awaiting_approval' | 'approved' | 'changes_requested';

// Where the given phase (0-based, the record's `phase`) stands, from its newest deciding event.
export function phaseStatus(events: unknown, phaseIndex: number): PhaseStatus {
  for (const e of newestFirst(events)) {
    if (numeric(e.phase) !== phaseIndex) continue;
    if (e.type === 'phase_approved') return 'approved';
    if (e.type === 'phase_changes_requested') return 'changes_requested';
    if (e.type === 'phase_awaiting_approval') return 'awaiting_approval';
    if (e.type === 'work_resumed' || e.type === 'worktree_drift_detected') return 'running';
  }
  return 'running';
}

export interface DriftNotice {
  kind: 'phase' | 'stage';
  phase: number;
  whatChanged?: string;
}

const DRIFT_CLEARED = new Set(['phase_awaiting_approval', 'phase_approved', 'stage_work_complete', 'stage_approved', 'worktree_drift_resolved']);

// Worktree drift detected since the last gate, if any; `currentPhase` is 1-based.
export function driftNotice(events: unknown, currentPhase: number): DriftNotice | undefined {
  for (const e of newestFirst(events)) {
    if (typeof e.type === 'string' && DRIFT_CLEARED.has(e.type)) return undefined;
    if (e.type === 'worktree_drift_detected') {
      const phase = numeric(e.phase);
      return phase !== undefined
        ? { kind: 'phase', phase: phase + 1, whatChanged: text(e.what_changed) }
        : { kind: 'stage', phase: currentPhase, whatChanged: text(e.what_changed) };
    }
  }
  return undefined;
}

export type MergeBlock = { blocked: false } | { blocked: true; reason: 'conflict' | 'merge_failed'; detail: string; paths: string[] };

function textItems(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((p): p is string => typeof p === 'string') : [];
}

// Whether the newest merge attempt of an unfinished task left it blocked.
export function mergeBlock(record: { status?: unknown; events?: unknown } | null | undefined): MergeBlock {
  if (!record || record.status === 'completed') return { blocked: false };
  for (const e of newestFirst(record.events)) {
    if (e.type === 'worktree_merged' || e.type === 'worktree_merge_conflict_acknowledged') return { blocked: false };
    if (e.type === 'worktree_merge_conflict') return { blocked: true, reason: 'conflict', detail: text(e.message) ?? '', paths: textItems(e.paths) };
    if (e.type === 'worktree_merge_failed') return { blocked: true, reason: 'merge_failed', detail: text(e.error) ?? '', paths: textItems(e.paths) };
  }
  return { blocked: false };
}

export interface LoopBackState {
  history: unknown[];
  mostRecent: unknown;
  active: boolean;
}

export function loopBackState(record: { status?: unknown; events?: unknown; loopBackHistory?: unknown } | null | undefined): LoopBackState {
  const history = Array.isArray(record?.loopBackHistory) ? record.loopBackHistory : [];
  let active = false;
  if (record && record.status !== 'completed' && record.status !== 'cancelled') {
    const decisive = newestFirst(record.events).find((e) => e.type === 'stage_looped_back' || e.type === 'task_completed' || e.type === 'task_cancelled');
    active = decisive?.type === 'stage_looped_back';
  }
  return { history, mostRecent: history[history.length - 1], active };
}
