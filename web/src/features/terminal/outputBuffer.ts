// Capped replay buffers of terminal output. A buffer keeps a suffix of everything appended to it,
// cut back to a quarter below its cap whenever it passes the cap; the cut falls just after a line
// feed, so a replay never begins inside a character or an escape sequence.

export const BUFFER_CAP_BYTES = 2_000_000;
export const BUFFER_TRIM_TARGET_BYTES = 1_500_000;
// 50 concurrently running tab sessions plus two spare, one buffer cap each.
export const GLOBAL_BUDGET_BYTES = (50 + 2) * BUFFER_CAP_BYTES;

const ASCII_ONLY = /^[\x00-\x7f]*$/;

export function utf8Length(text: string): number {
  // Terminal output is mostly ASCII: one native scan answers for it.
  if (ASCII_ONLY.test(text)) return text.length;
  // Counting without encoding: every UTF-16 unit below 0x80 is one byte, below 0x800 two, a
  // surrogate pair four, anything else three.
  let bytes = 0;
  for (let i = 0; i < text.length; i += 1) {
    const unit = text.charCodeAt(i);
    if (unit < 0x80) bytes += 1;
    else if (unit < 0x800) bytes += 2;
    else if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < text.length) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        bytes += 4;
        i += 1;
      } else bytes += 3;
    } else bytes += 3;
  }
  return bytes;
}

const ESC = 0x1b;
const BEL = 0x07;

// Where the escape sequence beginning at `start` (an ESC) ends, exclusive; the text's length when it
// runs past the end.
export function escapeSequenceEnd(text: string, start: number): number {
  const kind = text.charCodeAt(start + 1);
  if (Number.isNaN(kind)) return text.length;
  if (kind === 0x5b) {
    // CSI: parameters and intermediates, then one final byte 0x40..0x7e.
    for (let i = start + 2; i < text.length; i += 1) {
      const c = text.charCodeAt(i);
      if (c >= 0x40 && c <= 0x7e) return i + 1;
    }
    return text.length;
  }
  if (kind === 0x5d || kind === 0x50 || kind === 0x5f || kind === 0x5e || kind === 0x58) {
    // OSC, DCS, APC, PM, SOS: up to BEL or the string terminator ESC "\".
    for (let i = start + 2; i < text.length; i += 1) {
      const c = text.charCodeAt(i);
      if (c === BEL) return i + 1;
      if (c === ESC && text.charCodeAt(i + 1) === 0x5c) return i + 2;
    }
    return text.length;
  }
  return start + 2;
}

// Longest look-back for an escape sequence that may straddle a cut; longer ones (a huge OSC) are
// treated as ended.
const SEQUENCE_LOOKBACK = 4096;

// The first index at or after `from` where the retained text may begin: just after the next line
// feed; when no line feed follows, the nearest point that is neither inside a surrogate pair nor
// inside an escape sequence.
export function safeCutIndex(text: string, from: number): number {
  if (from <= 0) return 0;
  const lineFeed = text.indexOf('\n', from - 1);
  if (lineFeed >= 0 && lineFeed + 1 < text.length) return lineFeed + 1;
  let cut = from;
  const lowest = Math.max(0, cut - SEQUENCE_LOOKBACK);
  for (let i = cut - 1; i >= lowest; i -= 1) {
    const c = text.charCodeAt(i);
    if (c === 0x0a) break;
    if (c === ESC) {
      const end = escapeSequenceEnd(text, i);
      if (end > cut) cut = end;
      break;
    }
  }
  const unit = text.charCodeAt(cut);
  if (unit >= 0xdc00 && unit <= 0xdfff) cut += 1;
  return Math.min(cut, text.length);
}

export class OutputBuffer {
  data = '';
  byteLength = 0;
  lastAppendedAt = 0;
  totalCharsAppended = 0;
  // How far (counted like totalCharsAppended) the text has been given to a widget of its pane:
  // its questions to the terminal are answered, and a replay must not answer them again.
  answeredThrough = 0;

  get bytes(): number {
    return this.byteLength;
  }

  append(text: string): void {
    if (!text) return;
    this.totalCharsAppended += text.length;
    this.data += text;
    this.byteLength += utf8Length(text);
    if (this.byteLength <= BUFFER_CAP_BYTES) return;
    // The average bytes per character stands in for a scan of the whole text.
    const average = this.byteLength / Math.max(1, this.data.length);
    const keep = Math.max(1, Math.floor(BUFFER_TRIM_TARGET_BYTES / average));
    const from = safeCutIndex(this.data, Math.max(0, this.data.length - keep));
    this.data = this.data.slice(from);
    this.byteLength = utf8Length(this.data);
  }

  clear(): void {
    this.data = '';
    this.byteLength = 0;
  }

  toString(): string {
    return this.data;
  }

  // The kept text from `from` (counted like totalCharsAppended) on, split where it stops having
  // been answered; from then on all of it counts as answered.
  takeForWidget(from = 0): { answered: string; fresh: string } {
    const start = this.totalCharsAppended - this.data.length;
    const begin = Math.max(0, from - start);
    const split = Math.min(this.data.length, Math.max(begin, this.answeredThrough - start));
    this.answeredThrough = this.totalCharsAppended;
    return { answered: this.data.slice(begin, split), fresh: this.data.slice(split) };
  }
}

// The buffer maps of the stage-execution store, mutated in place: appends never notify the store's
// subscribers, so output volume re-renders nothing.
export interface ReplayBookkeeping {
  bytes: number;
  tick: number;
}

export interface BufferMaps {
  ptyBuffers: Map<string, OutputBuffer>;
  sessionBuffers: Map<string, OutputBuffer>;
  replayBookkeeping: ReplayBookkeeping;
}

export function emptyBufferMaps(): BufferMaps {
  return { ptyBuffers: new Map(), sessionBuffers: new Map(), replayBookkeeping: { bytes: 0, tick: 0 } };
}

export function appendTo(maps: BufferMaps, map: Map<string, OutputBuffer>, key: string, text: string): void {
  if (!text) return;
  let buffer = map.get(key);
  if (!buffer) {
    buffer = new OutputBuffer();
    map.set(key, buffer);
  }
  const before = buffer.bytes;
  buffer.append(text);
  const book = maps.replayBookkeeping;
  book.bytes += buffer.bytes - before;
  book.tick += 1;
  buffer.lastAppendedAt = book.tick;
  if (book.bytes > GLOBAL_BUDGET_BYTES) evictOverBudget(maps, buffer);
}

// Over the page-wide budget the buffers appended to least recently go first; the one being
// appended to is spared.
export function evictOverBudget(maps: BufferMaps, spared: OutputBuffer): void {
  const candidates: { map: Map<string, OutputBuffer>; key: string; buffer: OutputBuffer }[] = [];
  for (const map of [maps.ptyBuffers, maps.sessionBuffers]) {
    for (const [key, buffer] of map) if (buffer !== spared) candidates.push({ map, key, buffer });
  }
  candidates.sort((a, b) => a.buffer.lastAppendedAt - b.buffer.lastAppendedAt);
  const book = maps.replayBookkeeping;
  for (const { map, key, buffer } of candidates) {
    if (book.bytes <= GLOBAL_BUDGET_BYTES) break;
    book.bytes -= buffer.bytes;
    buffer.clear();
    map.delete(key);
  }
}

export function clearIn(maps: BufferMaps, map: Map<string, OutputBuffer>, key: string): void {
  const buffer = map.get(key);
  if (!buffer) return;
  maps.replayBookkeeping.bytes -= buffer.bytes;
  buffer.clear();
  map.delete(key);
}
