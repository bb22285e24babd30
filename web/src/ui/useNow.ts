// The time now, read again once a minute: a text that says how long ago something happened ("just
// now", "5m", "2h ago") ages with the clock, not only when its record changes. One timer serves
// every reader, so a list of many rows costs one tick.
import { useCallback, useSyncExternalStore } from 'react';

export const NOW_TICK_MS = 60_000;

const readers = new Set<() => void>();
let now = Date.now();
let timer: ReturnType<typeof setInterval> | null = null;

function subscribe(reader: () => void): () => void {
  readers.add(reader);
  if (timer === null) {
    // The clock stood still while nothing read it: the first reader gets the time as it is.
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

const frozen = () => () => undefined;

function read(): number {
  // With no clock running the time is read afresh, but no more often than the clock would tick:
  // every read within one render sees the same value.
  if (timer === null && Date.now() - now >= NOW_TICK_MS) now = Date.now();
  return now;
}

// `active` false sets no tick (the time is as of the last drawing), for a view with no age on screen.
export function useNow(active = true): number {
  const sub = useCallback((reader: () => void) => (active ? subscribe(reader) : frozen()), [active]);
  return useSyncExternalStore(sub, read);
}
