import { describe, expect, it } from 'vitest';

import { nextBand, rowAt } from './rowWindow';

describe('row window', () => {
  it.each([
    // current band, rows in view, count, overscan -> band drawn
    { current: { start: 0, end: 0 }, first: 0, last: 10, count: 1000, want: { start: 0, end: 41 } },
    { current: { start: 0, end: 41 }, first: 5, last: 15, count: 1000, want: { start: 0, end: 41 } },
    { current: { start: 0, end: 41 }, first: 30, last: 41, count: 1000, want: { start: 0, end: 72 } },
    { current: { start: 100, end: 160 }, first: 90, last: 100, count: 1000, want: { start: 60, end: 131 } },
    { current: { start: 900, end: 1000 }, first: 990, last: 1200, count: 1000, want: { start: 900, end: 1000 } },
    { current: { start: 900, end: 1000 }, first: 990, last: 999, count: 50, want: { start: 19, end: 50 } },
    { current: { start: 0, end: 40 }, first: 0, last: 3, count: 0, want: { start: 0, end: 0 } },
  ])('keeps the band while it covers the view, else redraws around it ($first..$last of $count)', ({ current, first, last, count, want }) => {
    expect(nextBand(current, first, last, count, 30)).toEqual(want);
  });

  it('keeps the same band object while nothing needs drawing, so nothing re-renders', () => {
    const band = { start: 10, end: 80 };
    expect(nextBand(band, 20, 60, 500, 30)).toBe(band);
  });

  it('finds the row at an offset among rows of different heights', () => {
    const tops = [0, 36, 90, 126, 180];
    expect([0, 35, 36, 89, 90, 179, 180, 5000].map((y) => rowAt(tops, y))).toEqual([0, 0, 1, 1, 2, 3, 4, 4]);
  });
});
