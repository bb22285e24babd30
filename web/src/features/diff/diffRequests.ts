// The page-wide cache of diff requests, one per key, keeping only the newest revision of a task's
// change of each kind (a text can be large, and a passed revision is not shown again); a failed
// one is forgotten so a retry asks again. Apart from the viewer (a chunk loaded on first use), so
// a panel can ask for its diff while that chunk is still on its way. A change is read in two answers: its
// files with their counts (small, so a long list shows at once), then the whole diff text for the
// files' hunks.
import { forgetOnProjectSwitch } from '../../app/projectCaches';
import { getTaskDiff, getTaskDiffFiles } from '../../ipc/commands';
import type { TaskDiff, TaskDiffFiles } from '../../ipc/types';

const texts = new Map<string, Promise<TaskDiff>>();
const fileLists = new Map<string, Promise<TaskDiffFiles>>();
// The answers of the file lists that have come, by request: a view that mounts after its list came
// draws its rows in its first render instead of waiting a frame for its effect to hear of them.
const answered = new WeakMap<Promise<TaskDiffFiles>, TaskDiffFiles>();

// The key each task's change of each kind is filed under now.
const newest = new Map<string, string>();

function keepNewest(key: string, taskId: string, includeWorkingTree: boolean): void {
  const slot = `${taskId}:${includeWorkingTree ? 'wt' : 'head'}`;
  const previous = newest.get(slot);
  if (previous !== undefined && previous !== key) forgetDiff(previous);
  newest.set(slot, key);
}

function cached<T>(requests: Map<string, Promise<T>>, key: string, ask: () => Promise<T>): Promise<T> {
  let pending = requests.get(key);
  if (!pending) {
    pending = ask();
    requests.set(key, pending);
    pending.catch(() => requests.delete(key));
  }
  return pending;
}

export function diffCacheKey(taskId: string, revision: string | number | null | undefined, includeWorkingTree: boolean): string {
  return `${taskId}:${revision ?? 0}:${includeWorkingTree ? 'wt' : 'head'}`;
}

// The file lists of each task on their way (with whether they hold the working tree), so other
// git work on the same change can wait its turn, or use them.
type ListUnderWay = { pending: Promise<TaskDiffFiles>; includeWorkingTree: boolean };
const listsUnderWay = new Map<string, Set<ListUnderWay>>();

function underWay(taskId: string, pending: Promise<TaskDiffFiles>, includeWorkingTree: boolean): Promise<TaskDiffFiles> {
  let set = listsUnderWay.get(taskId);
  if (!set) {
    set = new Set();
    listsUnderWay.set(taskId, set);
  }
  const entry = { pending, includeWorkingTree };
  set.add(entry);
  const done = () => {
    set.delete(entry);
    if (set.size === 0 && listsUnderWay.get(taskId) === set) listsUnderWay.delete(taskId);
  };
  pending.then((files) => {
    answered.set(pending, files);
    done();
  }, done);
  return pending;
}

// Settles once the task's file lists asked for by now have come (at once when none is on its way):
// the status bar's count of the same change waits for it, so a task opening on a large change runs
// one git diff at a time and its list shows sooner. Gives the first of them that holds the working
// tree and came, if any: an implementation task's count is that very list summed up.
export function diffFilesSettled(taskId: string): Promise<TaskDiffFiles | null> {
  const set = listsUnderWay.get(taskId);
  if (!set || set.size === 0) return Promise.resolve(null);
  const lists = [...set];
  return Promise.allSettled(lists.map((l) => l.pending)).then((settled) => {
    const found = settled.find((s, i) => s.status === 'fulfilled' && lists[i].includeWorkingTree);
    return found?.status === 'fulfilled' ? found.value : null;
  });
}

// The file list filed under this key, when its answer has already come.
export function diffFilesIfCome(key: string): TaskDiffFiles | null {
  const pending = fileLists.get(key);
  return (pending && answered.get(pending)) ?? null;
}

export function requestDiffFiles(key: string, taskId: string, includeWorkingTree: boolean): Promise<TaskDiffFiles> {
  keepNewest(key, taskId, includeWorkingTree);
  return cached(fileLists, key, () => underWay(taskId, getTaskDiffFiles(taskId, includeWorkingTree), includeWorkingTree));
}

// A task that opens on its implementation asks for its change's files beside its record: the list
// does not depend on the record, only its cache key (the panel's revision) does, so the list no
// longer waits for the record's round trip. Once the record is in, `settleEarlyDiffFiles` files
// the answer under the panel's key, or drops it when the panel shows no change.
const early = new Map<string, Promise<TaskDiffFiles>>();
// The newest opening's list, kept after it came for the status bar's first count of that opening,
// which can start after it: the opened task's first frames hold the bar back while the list comes.
let opening: { taskId: string; pending: Promise<TaskDiffFiles> } | null = null;

export function requestDiffFilesEarly(taskId: string): void {
  if (early.has(taskId)) return;
  const pending = underWay(taskId, getTaskDiffFiles(taskId, true), true);
  pending.catch(() => undefined);
  early.set(taskId, pending);
  opening = { taskId, pending };
}

// The list the task's newest opening asked for beside its record, once (later counts follow edits,
// so they ask the backend); none when another task opened since or its view let the list go.
export function openingDiffFiles(taskId: string): Promise<TaskDiffFiles | null> {
  if (opening?.taskId !== taskId) return Promise.resolve(null);
  const { pending } = opening;
  opening = null;
  return pending.catch(() => null);
}

export function settleEarlyDiffFiles(taskId: string, key: string | null): void {
  const pending = early.get(taskId);
  if (!pending) return;
  early.delete(taskId);
  if (key === null && opening?.pending === pending) opening = null;
  if (key === null || fileLists.has(key)) return;
  keepNewest(key, taskId, true);
  fileLists.set(key, pending);
  pending.catch(() => fileLists.delete(key));
}

export function requestDiff(key: string, taskId: string, includeWorkingTree: boolean): Promise<TaskDiff> {
  keepNewest(key, taskId, includeWorkingTree);
  return cached(texts, key, () => getTaskDiff(taskId, includeWorkingTree));
}

export function forgetDiff(key: string): void {
  texts.delete(key);
  fileLists.delete(key);
}

// Starts (or joins) the requests a diff view with these arguments will make: the file list, and
// the text once the list is in (one git run at a time, the list's first).
export function prefetchDiff(taskId: string, revisionKey: string, includeWorkingTree: boolean): void {
  const key = diffCacheKey(taskId, revisionKey, includeWorkingTree);
  requestDiffFiles(key, taskId, includeWorkingTree)
    .then(() => requestDiff(key, taskId, includeWorkingTree))
    .catch(() => undefined);
}

// Another project's task of the same id has another change.
forgetOnProjectSwitch(() => {
  texts.clear();
  fileLists.clear();
  newest.clear();
  listsUnderWay.clear();
  early.clear();
  opening = null;
});
