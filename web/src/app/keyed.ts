// Small helpers for things kept by a string key.

// One trailing timer per key: each call replaces the pending function and restarts the wait.
const timers = new Map<string, ReturnType<typeof setTimeout>>();
export function debounce(key: string, fn: () => void, ms = 300): void {
  const pending = timers.get(key);
  if (pending !== undefined) clearTimeout(pending);
  timers.set(
    key,
    setTimeout(() => {
      timers.delete(key);
      fn();
    }, ms),
  );
}

// A copy of the record without the entry under `id`.
export function withoutKey<T>(map: Record<string, T>, id: string): Record<string, T> {
  const next = { ...map };
  delete next[id];
  return next;
}
