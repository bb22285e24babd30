// Drawing only the rows of a long list that are in or near view. The drawn band changes only when
// the view leaves it, so a scroll re-renders once every few dozen rows instead of every frame.
import { useEffect, useState, type RefObject } from 'react';

export interface Band {
  start: number; // first drawn row
  end: number; // one past the last drawn row
}

// The band to draw for rows first..last (inclusive) in view: the current one while it still
// covers them, else a new one with `overscan` rows on each side.
export function nextBand(current: Band, first: number, last: number, count: number, overscan: number): Band {
  const lo = Math.max(0, Math.min(first, count - 1));
  const hi = Math.max(0, Math.min(last, count - 1));
  if (count === 0) return current.start === 0 && current.end === 0 ? current : { start: 0, end: 0 };
  if (lo >= current.start && hi < current.end && current.end <= count) return current;
  return { start: Math.max(0, lo - overscan), end: Math.min(count, hi + 1 + overscan) };
}

// The row at `y` (relative to the list's top) in rows whose tops are `tops` (ascending, tops[0] = 0).
export function rowAt(tops: readonly number[], y: number): number {
  let lo = 0;
  let hi = tops.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (tops[mid] <= y) lo = mid;
    else hi = mid - 1;
  }
  return Math.max(0, lo);
}

// The nearest ancestor that scrolls vertically (the document's scroller when none does).
export function scrollParent(el: HTMLElement): HTMLElement {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const overflow = getComputedStyle(p).overflowY;
    if (overflow === 'auto' || overflow === 'scroll') return p;
  }
  return (document.scrollingElement as HTMLElement | null) ?? document.documentElement;
}

// The band of `count` rows (the row at a list offset given by `indexAt`) to draw for the list
// element `list` inside its scrolling ancestor; follows scrolls and size changes.
export function useRowBand(list: RefObject<HTMLElement | null>, count: number, indexAt: (y: number) => number, overscan: number): Band {
  const [band, setBand] = useState<Band>(() => nextBand({ start: 0, end: 0 }, 0, overscan, count, overscan));
  useEffect(() => {
    const el = list.current;
    if (!el) return undefined;
    const scroller = scrollParent(el);
    let frame = 0;
    const update = () => {
      frame = 0;
      // The list's top inside the scroller's content; unchanged by the scroll itself.
      const offset = el.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
      const top = scroller.scrollTop - offset;
      const first = indexAt(Math.max(0, top));
      const last = indexAt(Math.max(0, top + scroller.clientHeight));
      setBand((b) => nextBand(b, first, last, count, overscan));
    };
    const schedule = () => {
      if (!frame) frame = requestAnimationFrame(update);
    };
    update();
    scroller.addEventListener('scroll', schedule, { passive: true });
    const resize = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(schedule);
    resize?.observe(scroller);
    return () => {
      scroller.removeEventListener('scroll', schedule);
      resize?.disconnect();
      if (frame) cancelAnimationFrame(frame);
    };
  }, [list, count, indexAt, overscan]);
  return nextBand(band, band.start, Math.max(band.start, band.end - 1), count, overscan);
}
