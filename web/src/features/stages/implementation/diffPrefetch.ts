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

// The panel's revision key for its diff: it changes when a phase is approved or its review moves.
export function implementationDiffRevision(record: RecordLike): string {
  const approved = typeof record?.phase === 'number' ? record.phase : 0;
  return `impl-${approved}-${implementationPhaseStatus(record) ?? 'idle'}`;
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
