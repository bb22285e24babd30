// Whole task records through one small page-wide cache: concurrent reads of a task share one
// call, and mounted readers refetch when the watcher reports that the task's files changed (one
// refetch 300 ms after the last change of a burst).
import { useCallback, useEffect, useRef, useState } from 'react';

import { reportError } from '../../app/observability/crashReporter';
import { forgetOnProjectSwitch } from '../../app/projectCaches';
import { readTask } from '../../ipc/commands';
import { errorText, isTaskNotFoundError } from '../../ipc/errors';
import { listenBackendEvent, type Release } from '../../ipc/events';
import type { TaskFull } from '../../ipc/types';

export const CACHE_LIMIT = 20;
export const QUIET_MS = 300;

const cache = new Map<string, TaskFull>();
const inFlight = new Map<string, Promise<TaskFull>>();
const subscribers = new Map<string, Set<() => void>>();
const timers = new Map<string, ReturnType<typeof setTimeout>>();
let release: Release | null = null;
let registering = false;
// Counts project switches: a read begun before one answers for the project left, and is not kept.
let project = 0;
const readIn = new WeakMap<TaskFull, number>();

export function cachedTask(taskId: string): TaskFull | undefined {
  return cache.get(taskId);
}

export function storeInCache(taskId: string, record: TaskFull): void {
  if ((readIn.get(record) ?? project) !== project) return;
  cache.delete(taskId);
  cache.set(taskId, record);
  while (cache.size > CACHE_LIMIT) {
    const oldest = cache.keys().next().value as string;
    cache.delete(oldest);
  }
}

export function readTaskShared(taskId: string): Promise<TaskFull> {
  const pending = inFlight.get(taskId);
  if (pending) return pending;
  const askedIn = project;
  const call: Promise<TaskFull> = readTask(taskId)
    .then((record) => {
      readIn.set(record, askedIn);
      return record;
    })
    .finally(() => {
      if (inFlight.get(taskId) === call) inFlight.delete(taskId);
    });
  inFlight.set(taskId, call);
  return call;
}

// A read that began before a reported change may answer with the record as it was: the readers
// told of the change start a read of their own instead of joining it (the reader that started it
// reads again once it ends).
function forgetReadsBeforeChange(taskId: string): void {
  inFlight.delete(taskId);
}

function backgroundRefresh(taskId: string): void {
  readTaskShared(taskId).then(
    (record) => storeInCache(taskId, record),
    () => undefined,
  );
}

function runCallbacks(taskId: string): void {
  for (const callback of [...(subscribers.get(taskId) ?? [])]) callback();
}

interface ChangePayload {
  paths?: string[];
  affectedTaskIds?: string[] | null;
}

export function handleQuorvelChange(payload: ChangePayload | null | undefined): void {
  const affected = payload?.affectedTaskIds;
  if (affected && affected.length > 0) {
    for (const taskId of affected) {
      const previous = timers.get(taskId);
      if (previous) clearTimeout(previous);
      timers.set(
        taskId,
        setTimeout(() => {
          timers.delete(taskId);
          forgetReadsBeforeChange(taskId);
          if ((subscribers.get(taskId)?.size ?? 0) > 0) runCallbacks(taskId);
          else if (cache.has(taskId)) backgroundRefresh(taskId);
        }, QUIET_MS),
      );
    }
    return;
  }
  for (const taskId of [...inFlight.keys()]) forgetReadsBeforeChange(taskId);
  for (const taskId of [...subscribers.keys()]) runCallbacks(taskId);
  for (const taskId of [...cache.keys()]) if (!subscribers.has(taskId)) backgroundRefresh(taskId);
}

function ensureSubscription(): void {
  if (release || registering) return;
  registering = true;
  listenBackendEvent<ChangePayload>('fs:quorvel-changed', (event) => handleQuorvelChange(event.payload)).then(
    (fresh) => {
      registering = false;
      if (subscribers.size === 0 && cache.size === 0) {
        fresh();
        return;
      }
      release = fresh;
    },
    () => {
      registering = false;
    },
  );
}

function maybeReleaseSubscription(): void {
  if (subscribers.size > 0 || cache.size > 0 || !release) return;
  try {
    release();
  } catch {
    // swallowed
  }
  release = null;
}

export function subscribeTaskChanges(taskId: string, callback: () => void): () => void {
  ensureSubscription();
  let set = subscribers.get(taskId);
  if (!set) {
    set = new Set();
    subscribers.set(taskId, set);
  }
  set.add(callback);
  return () => {
    const current = subscribers.get(taskId);
    if (!current) return;
    current.delete(callback);
    if (current.size === 0) {
      subscribers.delete(taskId);
      if (!cache.has(taskId)) {
        const timer = timers.get(taskId);
        if (timer) clearTimeout(timer);
        timers.delete(taskId);
      }
    }
    maybeReleaseSubscription();
  };
}

// Another project's task of the same id is another task: what was read of this one goes, and
// what is still on its way is not kept (the change subscription and its readers stay).
forgetOnProjectSwitch(() => {
  project += 1;
  for (const timer of timers.values()) clearTimeout(timer);
  timers.clear();
  cache.clear();
  inFlight.clear();
});

// Test seam: forget everything the module holds.
export function resetTaskDetailCache(): void {
  for (const timer of timers.values()) clearTimeout(timer);
  timers.clear();
  cache.clear();
  inFlight.clear();
  subscribers.clear();
  if (release) {
    try {
      release();
    } catch {
      // swallowed
    }
  }
  release = null;
  registering = false;
}

export interface TaskDetail {
  task: TaskFull | null;
  loading: boolean;
  error: string | null;
  refetch: () => void;
}

export function useTaskDetail(taskId: string | null | undefined): TaskDetail {
  const id = taskId ?? null;
  const [task, setTask] = useState<TaskFull | null>(() => (id ? (cache.get(id) ?? null) : null));
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const running = useRef(false);
  const again = useRef(false);
  const idRef = useRef(id);
  idRef.current = id;
  const mounted = useRef(true);

  const fetch = useCallback((fromMount: boolean) => {
    const current = idRef.current;
    if (!current) {
      setTask(null);
      setLoading(false);
      setError(null);
      return;
    }
    if (running.current) {
      if (!fromMount) again.current = true;
      return;
    }
    running.current = true;
    setLoading(true);
    setError(null);
    readTaskShared(current)
      .then(
        (record) => {
          storeInCache(current, record);
          if (mounted.current && idRef.current === current) setTask(record);
        },
        (failure: unknown) => {
          const text = errorText(failure);
          if (mounted.current && idRef.current === current) {
            setError(text);
            setTask(null);
          }
          if (!isTaskNotFoundError(text)) reportError({ category: 'task.read' }, failure);
        },
      )
      .finally(() => {
        running.current = false;
        if (mounted.current) setLoading(false);
        if (again.current) {
          again.current = false;
          if (mounted.current) fetch(false);
        }
      });
  }, []);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    if (!id) {
      setTask(null);
      return undefined;
    }
    const cached = cache.get(id);
    if (cached) {
      setTask((shown) => (shown?.id === id ? shown : cached));
      // A read already under way (a change reported while no reader was mounted) brings a newer
      // record than the cached one, and lands only in the cache: this reader takes its answer.
      if (inFlight.has(id)) fetch(true);
    } else fetch(true);
    return subscribeTaskChanges(id, () => fetch(false));
  }, [id, fetch]);

  const refetch = useCallback(() => fetch(false), [fetch]);
  return { task, loading, error, refetch };
}
