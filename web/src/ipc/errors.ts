// Recognisers for the machine prefixes that backend error texts carry.

// The text of an error as the page shows it: an error object's message, else the value's string form.
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (error !== null && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message;
  }
  return String(error);
}

export const SYNC_CONFLICT_PREFIX = 'ERR_SYNC_CONFLICT:';
export const FOLLOWUP_INVALID_PARENT_PREFIX = 'ERR_FOLLOWUP_INVALID_PARENT:';
export const REOPEN_BRANCH_GONE_PREFIX = 'ERR_REOPEN_BRANCH_GONE:';
export const WORKTREE_DRIFT_RECOVERED_PREFIX = 'ERR_WORKTREE_DRIFT_RECOVERED:';
// Stored by the setup flow as the error of a profile extraction that the agent CLI's sign-in refused.
export const SIGNIN_UNCONFIRMED = 'signin_unconfirmed';

export function isSyncConflictError(error: unknown): boolean {
  if (error === null || error === undefined) return false;
  return errorText(error).startsWith(SYNC_CONFLICT_PREFIX);
}

export function isTaskNotFoundError(error: unknown): boolean {
  if (error === null || error === undefined) return false;
  return errorText(error).includes('Task not found');
}
