// The page-wide cache of diff requests, one per key for the life of the page; a failed one is
// forgotten so a retry asks again. Apart from the viewer (a chunk loaded on first use), so a panel
// can ask for its diff while that chunk is still on its way.
import { getTaskDiff } from '../../ipc/commands';
import type { TaskDiff } from '../../ipc/types';

const requests = new Map<string, Promise<TaskDiff>>();

export function diffCacheKey(taskId: string, revision: string | number | null | undefined, includeWorkingTree: boolean): string {
  return `${taskId}:${revision ?? 0}:${includeWorkingTree ? 'wt' : 'head'}`;
}

export function requestDiff(key: string, taskId: string, includeWorkingTree: boolean): Promise<TaskDiff> {
  let pending = requests.get(key);
  if (!pending) {
    pending = getTaskDiff(taskId, includeWorkingTree);
    requests.set(key, pending);
    pending.catch(() => requests.delete(key));
  }
  return pending;
}

export function forgetDiff(key: string): void {
  requests.delete(key);
}

// Starts (or joins) the request a diff view with these arguments will make.
export function prefetchDiff(taskId: string, revisionKey: string, includeWorkingTree: boolean): void {
  void requestDiff(diffCacheKey(taskId, revisionKey, includeWorkingTree), taskId, includeWorkingTree).catch(() => undefined);
}
