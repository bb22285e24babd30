import { describe, expect, it } from 'vitest';

import { CUT_FROM, WRITE_SLICE, writeChunked } from './writeChunked';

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
