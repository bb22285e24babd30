import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { CUT_FROM, FRAME_CHARS, FRAME_MS, MAX_FRAME_MS, WRITE_SLICE, writeChunked } from './writeChunked';

// Animation frames run, and time passes, when the test says so.
let frames: FrameRequestCallback[] = [];
let clock = 1000;
const nextFrame = () => {
  const due = frames;
  frames = [];
  due.forEach((run) => run(performance.now()));
};
beforeEach(() => {
  frames = [];
  clock = 1000;
  vi.stubGlobal('requestAnimationFrame', (run: FrameRequestCallback) => frames.push(run));
  vi.spyOn(performance, 'now').mockImplementation(() => clock);
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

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
  // Parses what it is given until it is given nothing more in this frame.
  const parseGiven = () => {
    while (waiting.length) parseOne();
  };
  // ... and frame after frame until nothing more comes.
  const parseAll = () => {
    while (waiting.length || frames.length) {
      parseGiven();
      nextFrame();
    }
  };
  return { widget, writes, parseOne, parseGiven, parseAll };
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

  it('gives the widget at most a frame\'s share in one frame and the rest on the frames after, in order', () => {
    const { widget, writes, parseGiven, parseAll } = slowWidget();
    const text = Array.from({ length: (3 * FRAME_CHARS) / 16 + 3 }, (_, i) => String(i).padStart(15, '.') + '\n').join('');
    writeChunked(widget, text);
    const perFrame: number[] = [];
    for (let given = 0; given < text.length && perFrame.length < 10; nextFrame()) {
      parseGiven();
      const now = writes.join('').length;
      perFrame.push(now - given);
      given = now;
    }
    expect(perFrame).toEqual([FRAME_CHARS, FRAME_CHARS, FRAME_CHARS, 48]);
    parseAll();
    expect(writes.join('')).toBe(text);
  });

  it('leaves the rest of a frame\'s share to the next frame once a frame has spent its time on slices', () => {
    const { widget, writes, parseGiven } = slowWidget();
    writeChunked(widget, 'y'.repeat(4 * WRITE_SLICE));
    clock += FRAME_MS; // the first slice took a frame's time to parse
    parseGiven();
    expect(writes).toHaveLength(1);
    nextFrame();
    parseGiven();
    expect(writes.join('')).toBe('y'.repeat(4 * WRITE_SLICE));
  });

  it('gives slices for longer in a frame when frames come further apart, up to a bound', () => {
    const { widget, writes, parseOne } = slowWidget();
    writeChunked(widget, 'z'.repeat(40 * WRITE_SLICE));
    // Each slice takes 5 ms to parse; frames come further and further apart.
    const slicesPerFrame = (at: number) => {
      clock = at;
      const before = writes.length;
      nextFrame();
      for (let had = -1; had !== writes.length; ) {
        had = writes.length;
        clock += 5;
        parseOne();
      }
      return writes.length - before;
    };
    slicesPerFrame(1016);
    expect(slicesPerFrame(1032)).toBe(2); // 16 ms apart: 8 ms of slices
    expect(slicesPerFrame(1092)).toBe(6); // 60 ms apart: 30 ms
    expect(slicesPerFrame(1242)).toBe(MAX_FRAME_MS / 5); // 150 ms apart: at most 50 ms
    expect(slicesPerFrame(2242)).toBe(2); // after a pause: 8 ms again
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
