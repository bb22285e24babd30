import { describe, expect, it } from 'vitest';

import { WRITE_SLICE, writeChunked } from './writeChunked';

describe('chunked widget writes', () => {
  it.each([
    ['empty text', ''],
    ['short text', 'hello'],
    ['several slices', 'x'.repeat(WRITE_SLICE * 2 + 5)],
    ['a surrogate pair on a slice boundary', 'a'.repeat(WRITE_SLICE - 1) + '🚀' + 'b'.repeat(10)],
  ])('%s: slices within the limit, never splitting a pair, nothing lost', (_name, text) => {
    const writes: string[] = [];
    writeChunked({ write: (data: string | Uint8Array) => writes.push(data as string) }, text);
    expect(writes.join('')).toBe(text);
    for (const slice of writes) {
      expect(slice.length).toBeLessThanOrEqual(WRITE_SLICE);
      const last = slice.charCodeAt(slice.length - 1);
      expect(last >= 0xd800 && last <= 0xdbff).toBe(false);
    }
  });
});
