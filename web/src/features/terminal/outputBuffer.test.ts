import { describe, expect, it } from 'vitest';

import {
  appendTo,
  BUFFER_CAP_BYTES,
  BUFFER_TRIM_TARGET_BYTES,
  clearIn,
  emptyBufferMaps,
  GLOBAL_BUDGET_BYTES,
  OutputBuffer,
  utf8Length,
} from './outputBuffer';

const encoded = (text: string) => new TextEncoder().encode(text).length;

// Appends whole lines: as many as stay within `bytes`, or the first that pass it with `pass`.
function fill(buffer: OutputBuffer, line: string, bytes: number, pass = true): string {
  const count = (pass ? Math.ceil : Math.floor)(bytes / encoded(line));
  const text = line.repeat(count);
  buffer.append(text);
  return text;
}

describe('output buffer trimming', () => {
  it.each([
    ['ASCII lines', 'log line 0123456789 abcdefghijklmnopqrstuvwxyz\r\n'],
    ['two-byte characters', 'été à la plage, ça va très bien\r\n'],
    ['surrogate pairs and colours', '\u001b[32m✔\u001b[0m 🚀 deployed 🌍\r\n'],
  ])('cuts %s after a line feed, below the trim target, keeping the newest text', (_name, line) => {
    const buffer = new OutputBuffer();
    fill(buffer, line, BUFFER_CAP_BYTES, false);
    expect(buffer.bytes).toBeGreaterThan(BUFFER_CAP_BYTES - encoded(line));
    buffer.append(line.repeat(5) + 'tail');
    expect(buffer.bytes).toBeLessThanOrEqual(BUFFER_TRIM_TARGET_BYTES);
    expect(buffer.bytes).toBeGreaterThan(BUFFER_TRIM_TARGET_BYTES - 2 * encoded(line));
    expect(buffer.bytes).toBe(encoded(buffer.data));
    expect(buffer.data.startsWith(line)).toBe(true);
    expect(buffer.data.endsWith(line + 'tail')).toBe(true);
  });

  it('grows again after a trim until it next passes the cap', () => {
    const buffer = new OutputBuffer();
    const line = 'x'.repeat(99) + '\n';
    fill(buffer, line, BUFFER_CAP_BYTES + 1);
    const afterTrim = buffer.bytes;
    expect(afterTrim).toBe(BUFFER_TRIM_TARGET_BYTES);
    buffer.append(line.repeat(4000));
    expect(buffer.bytes).toBe(afterTrim + 400_000);
    buffer.append(line.repeat(1001));
    expect(buffer.bytes).toBe(BUFFER_TRIM_TARGET_BYTES);
  });

  it('without line feeds, never starts inside an escape sequence or a surrogate pair', () => {
    for (const unit of ['\u001b[38;5;123mAB', '\u001b]0;✳ title\u0007🚀']) {
      const buffer = new OutputBuffer();
      fill(buffer, unit, BUFFER_CAP_BYTES + 100);
      const first = buffer.data.charCodeAt(0);
      expect(first >= 0xdc00 && first <= 0xdfff).toBe(false);
      const beforeEscape = buffer.data.slice(0, buffer.data.indexOf('\u001b'));
      // Only the printable tail of a unit may come before the first whole sequence.
      expect(unit.endsWith(beforeEscape)).toBe(true);
      expect(unit.includes(beforeEscape + '\u001b')).toBe(beforeEscape === '');
      expect(buffer.bytes).toBe(encoded(buffer.data));
    }
  });

  it('counts every character ever appended; clearing keeps the count, empty text changes nothing', () => {
    const buffer = new OutputBuffer();
    buffer.append('');
    expect(buffer.totalCharsAppended).toBe(0);
    buffer.append('héllo');
    fill(buffer, 'y'.repeat(9) + '\n', BUFFER_CAP_BYTES + 1);
    const total = buffer.totalCharsAppended;
    expect(total).toBeGreaterThan(buffer.data.length);
    buffer.clear();
    expect([buffer.data, buffer.bytes, buffer.totalCharsAppended]).toEqual(['', 0, total]);
  });

  it('measures UTF-8 length as the encoder does', () => {
    for (const text of ['', 'abc', 'é', '€', '🚀', 'a\ud800b', '\udc00']) expect([text, utf8Length(text)]).toEqual([text, encoded(text)]);
  });
});

describe('the page-wide budget', () => {
  it('drops the buffers appended to least recently first and never the one being appended to', () => {
    const maps = emptyBufferMaps();
    const chunk = 'z'.repeat(1_900_000);
    const count = Math.floor(GLOBAL_BUDGET_BYTES / chunk.length);
    for (let i = 0; i < count; i += 1) appendTo(maps, i % 2 ? maps.sessionBuffers : maps.ptyBuffers, `k${i}`, chunk);
    expect(maps.replayBookkeeping.bytes).toBe(count * chunk.length);
    // k0 is the oldest; touching it makes k1 the oldest.
    appendTo(maps, maps.ptyBuffers, 'k0', 'a');
    appendTo(maps, maps.ptyBuffers, 'big', chunk);
    appendTo(maps, maps.ptyBuffers, 'big', 'more');
    expect(maps.sessionBuffers.has('k1')).toBe(false);
    expect(maps.ptyBuffers.has('k2')).toBe(true);
    expect(maps.ptyBuffers.has('k0')).toBe(true);
    expect(maps.ptyBuffers.get('big')?.bytes).toBe(chunk.length + 4);
    const sum = [...maps.ptyBuffers.values(), ...maps.sessionBuffers.values()].reduce((n, b) => n + b.bytes, 0);
    expect(maps.replayBookkeeping.bytes).toBe(sum);
    expect(sum).toBeLessThanOrEqual(GLOBAL_BUDGET_BYTES);
    clearIn(maps, maps.ptyBuffers, 'big');
    expect(maps.replayBookkeeping.bytes).toBe(sum - chunk.length - 4);
    // Over a hundred megabytes of text: slow on a loaded machine, not a timing dependency.
  }, 30_000);

  it('a single buffer above the budget is never evicted by its own append', () => {
    const maps = emptyBufferMaps();
    appendTo(maps, maps.ptyBuffers, 'only', 'q'.repeat(100));
    maps.replayBookkeeping.bytes = GLOBAL_BUDGET_BYTES;
    appendTo(maps, maps.ptyBuffers, 'only', 'r');
    expect(maps.ptyBuffers.get('only')?.data).toBe('q'.repeat(100) + 'r');
  });
});
