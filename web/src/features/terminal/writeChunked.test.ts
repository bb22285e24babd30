import { afterEach, describe, expect, it } from 'vitest';

import { CUT_FROM, TURN_BUDGET_MS, WRITE_SLICE, setWriteClock, writeChunked } from './writeChunked';

// A clock the test moves, and the page's turns (here: frames), which run when the test says so.
function testClock() {
  let time = 0;
  const frames: (() => void)[] = [];
  setWriteClock({ now: () => time, nextTurn: (run) => frames.push(run) });
  return {
    advance: (ms: number) => {
      time += ms;
    },
    frames,
    runFrame: () => {
      time += 16;
      frames.shift()?.();
    },
  };
}

afterEach(() => setWriteClock());

// A widget that parses each slice when the test says so.
function slowWidget() {
  const writes: string[] = [];
  const waiting: (() => void)[] = [];
  const widget = {
    rows: 24,
    options: { scrollback: 100 },
    write: (data: string | Uint8Array, callback?: () => void) => {
      writes.push(data as string);
      if (callback) waiting.push(callback);
    },
  };
  const parseOne = () => waiting.shift()?.();
  const parseAll = () => {
    while (waiting.length) parseOne();
  };
  return { widget, writes, parseOne, parseAll };
}

describe('widget writes', () => {
  it.each([
    ['empty text', ''],
    ['short text', 'hello'],
    ['several slices', 'x'.repeat(WRITE_SLICE * 2 + 5)],
    ['a surrogate pair on a slice boundary', 'a'.repeat(WRITE_SLICE - 1) + '🚀' + 'b'.repeat(10)],
  ])('%s: slices within the limit, never splitting a pair, nothing lost', (_name, text) => {
    const { widget, writes, parseAll } = slowWidget();
    writeChunked(widget, text);
    parseAll();
    expect(writes.join('')).toBe(text);
    for (const slice of writes) {
      expect(slice.length).toBeLessThanOrEqual(WRITE_SLICE);
      const last = slice.charCodeAt(slice.length - 1);
      expect(last >= 0xd800 && last <= 0xdbff).toBe(false);
    }
  });

  it('hands over the next slice only once the widget has parsed the last, keeping every writer in order', () => {
    const { widget, writes, parseOne, parseAll } = slowWidget();
    writeChunked(widget, 'a'.repeat(WRITE_SLICE + 1));
    writeChunked(widget, 'from another writer');
    expect(writes).toHaveLength(1);
    parseOne();
    expect(writes).toHaveLength(2);
    parseAll();
    expect(writes.join('')).toBe('a'.repeat(WRITE_SLICE + 1) + 'from another writer');
  });

  // Parses slice after slice, each taking `ms`, until the widget is given nothing more for now.
  function parseUntilIdle(clock: ReturnType<typeof testClock>, widget: ReturnType<typeof slowWidget>, ms: number) {
    for (;;) {
      const before = widget.writes.length;
      clock.advance(ms);
      widget.parseOne();
      if (widget.writes.length === before) return;
    }
  }

  it('parses for about its budget, then yields a turn to the page, losing nothing', () => {
    const clock = testClock();
    const slow = slowWidget();
    const text = 'y'.repeat(WRITE_SLICE * 40);
    writeChunked(slow.widget, text);
    // Each slice takes 3 ms; the first of a burst is not counted (it also waited for the widget's
    // own timer), so 1 + ceil(budget / 3) slices go in one frame.
    const perFrame = 1 + Math.ceil(TURN_BUDGET_MS / 3);
    parseUntilIdle(clock, slow, 3);
    expect(slow.writes).toHaveLength(perFrame);
    expect(clock.frames).toHaveLength(1);
    clock.runFrame();
    parseUntilIdle(clock, slow, 3);
    expect(slow.writes).toHaveLength(2 * perFrame);
    while (clock.frames.length) {
      clock.runFrame();
      parseUntilIdle(clock, slow, 3);
    }
    expect(slow.writes.join('')).toBe(text);
  });

  it('puts text that comes while it yields after the rest, and takes text after a pause at once', () => {
    const clock = testClock();
    const slow = slowWidget();
    const flood = 'z'.repeat(WRITE_SLICE * 10);
    writeChunked(slow.widget, flood);
    parseUntilIdle(clock, slow, 5);
    expect(clock.frames).toHaveLength(1);
    const given = slow.writes.length;
    writeChunked(slow.widget, 'last');
    expect(slow.writes).toHaveLength(given);
    while (clock.frames.length) {
      clock.runFrame();
      parseUntilIdle(clock, slow, 5);
    }
    expect(slow.writes.join('')).toBe(flood + 'last');
    clock.advance(100);
    writeChunked(slow.widget, 'echo');
    expect(slow.writes.at(-1)).toBe('echo');
  });

  it('cuts a flood of plain lines that waited, keeping the widget its last lines', () => {
    const { widget, writes, parseAll } = slowWidget();
    const line = (i: number) => `\u001b[32m${String(i).padStart(8, '0')}\u001b[0m the quick brown fox\r\n`;
    writeChunked(widget, line(0));
    let flood = '';
    for (let i = 1; flood.length < 2 * CUT_FROM + WRITE_SLICE; i += 1) flood += line(i);
    writeChunked(widget, flood);
    parseAll();
    const given = writes.join('');
    expect(given.length).toBeLessThan(flood.length / 2);
    // The widget got the first line, then the flood's last lines in full, in order.
    expect(given.startsWith(line(0))).toBe(true);
    expect(given.endsWith(flood.slice(-(148 * line(1).length)))).toBe(true);
  });
});
