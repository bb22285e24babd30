// Large text goes into a terminal widget as several writes: the widget parses one write at a time
// without yielding, but yields to the page between writes, so a long replay or a burst of output
// never freezes the window.
import type { Terminal } from '@xterm/xterm';

export const WRITE_SLICE = 32 * 1024;

export function writeChunked(terminal: Pick<Terminal, 'write'>, text: string): void {
  let start = 0;
  while (start < text.length) {
    let end = Math.min(text.length, start + WRITE_SLICE);
    // Never end a slice between the two halves of a surrogate pair.
    const last = text.charCodeAt(end - 1);
    if (end < text.length && last >= 0xd800 && last <= 0xdbff) end -= 1;
    terminal.write(text.slice(start, end));
    start = end;
  }
}
