// The time now, read again once a minute: a text that says how long ago something happened ("just
// now", "5m", "2h ago") ages with the clock, not only when its record changes. One timer serves
// every reader, so a list of many rows costs one tick.
import { useSyncExternalStore } from 'react';

export const NOW_TICK_MS = 60_000;

const readers = new Set<() => void>();
let now = Date.now();
let timer: ReturnType<typeof setInterval> | null = null;

function subscribe(reader: () => void): () => void {
  readers.add(reader);
  if (timer === null) {
    now = Date.now();
    timer = setInterval(() => {
      now = Date.now();
      for (const r of [...readers]) r();
    }, NOW_TICK_MS);
  }
  return () => {
    readers.delete(reader);
    if (readers.size === 0 && timer !== null) {
      clearInterval(timer);
      timer = null;
    }
  };
}

function read(): number {
  // While no clock runs (before the first reader subscribes) the time is read afresh, to the
  // second, so that the reads of one drawing agree.
  if (timer === null && Date.now() - now >= 1000) now = Date.now();
  return now;
}

export function useNow(): number {
  return useSyncExternalStore(subscribe, read);
}
