// The implementation panel's change, asked for as soon as its task opens: its file list beside the
// record, and the panel's code, the first render and the diff itself side by side instead of one
// after the other.
import { diffCacheKey, prefetchDiff, settleEarlyDiffFiles } from '../../diff/diffRequests';
import { diffView } from '../../diff/diffViewLoader';
import type { PhaseStatusValue } from './implementationModel';

type RecordLike = Record<string, unknown> | null | undefined;

export function implementationPhaseStatus(record: RecordLike): PhaseStatusValue | undefined {
  const status = (record?.stages as Record<string, { phaseStatus?: string }> | undefined)?.implementation?.phaseStatus;
  return status === 'awaiting_approval' || status === 'changes_requested' || status === 'approved' ? status : undefined;
}

// The steps of a phase's review: each one is a new state of the change to look at.
const REVIEW_STEPS = new Set(['phase_completed', 'phase_awaiting_approval', 'phase_changes_requested', 'phase_approved']);

// The panel's revision key for its diff: it changes when a phase is approved or its review moves.
// A phase sent back and awaiting approval again is in the same phase and status as its first
// round: the count of review steps tells the rounds apart. (Not every event: an agent's progress
// reports would fetch a large change again and again while nobody reviews it.)
export function implementationDiffRevision(record: RecordLike): string {
  const approved = typeof record?.phase === 'number' ? record.phase : 0;
  const events: unknown[] = Array.isArray(record?.events) ? record.events : [];
  const steps = events.filter((e) => REVIEW_STEPS.has(String((e as { type?: unknown } | null)?.type))).length;
  return `impl-${approved}-${implementationPhaseStatus(record) ?? 'idle'}-${steps}`;
}

// Starts (or joins) the request the panel's Changes tab makes, and the viewer's code with it; only
// a task with a worktree has one.
export function prefetchImplementationDiff(taskId: string, record: RecordLike): void {
  if (!record?.worktreePath) {
    settleEarlyDiffFiles(taskId, null);
    return;
  }
  const revision = implementationDiffRevision(record);
  settleEarlyDiffFiles(taskId, diffCacheKey(taskId, revision, true));
  prefetchDiff(taskId, revision, true);
  diffView.preload().catch(() => undefined);
}
