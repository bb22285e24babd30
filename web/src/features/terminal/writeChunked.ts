// Text goes into a terminal widget a slice at a time, the next slice once the widget has parsed the
// last, and only so much in one animation frame: once a frame's share is given (in characters or
// in time spent parsing) the rest waits for the next frame, so the page draws between and a long
// replay or a burst of output never freezes the window. What the widget has not been given yet
// waits here, where a flood of plain output that the widget could not keep up with is cut (see
// floodCut). Every writer of a widget goes through its one queue, so their text keeps its order.
import type { Terminal } from '@xterm/xterm';

import { cutFlood, keepLinesFor } from './floodCut';

export const WRITE_SLICE = 16 * 1024;
// A frame's share: at most this many characters, and no further slice once the frame's time is
// spent: FRAME_MS at 60 frames a second; when frames come further apart (a busy machine draws
// slower) half the time since the last, up to MAX_FRAME_MS, so output is not held back behind slow
// frames while the page still draws between shares.
export const FRAME_CHARS = 256 * 1024;
export const FRAME_MS = 8;
export const MAX_FRAME_MS = 50;
const FRAME_PART = 0.5;
// Waiting text beyond this is looked at for a cut; a look that finds nothing to cut waits for as
// much again before the next.
export const CUT_FROM = 1024 * 1024;

type Widget = Pick<Terminal, 'write'> & { rows?: number; options?: { scrollback?: number } };

interface Feed {
  queue: string[];
  queued: number;
  inFlight: boolean;
  nextCutAt: number;
  frameChars: number; // given to the widget since the current frame began
  frameStart: number; // when this frame's first slice was given
  frameMs: number; // this frame's time for slices
  lastFrame: number; // when the last frame asked for began
  frameAsked: boolean;
}

const feeds = new WeakMap<Widget, Feed>();

function take(feed: Feed, max: number): string {
  let text = '';
  while (feed.queue.length && text.length < max) {
    const head = feed.queue[0];
    const room = max - text.length;
    if (head.length <= room) {
      text += head;
      feed.queue.shift();
    } else {
      let end = room;
      // Never end a slice between the two halves of a surrogate pair.
      const last = head.charCodeAt(end - 1);
      if (last >= 0xd800 && last <= 0xdbff) end -= 1;
      if (end <= 0 && text) break;
      end = Math.max(end, 1);
      text += head.slice(0, end);
      feed.queue[0] = head.slice(end);
    }
  }
  feed.queued -= text.length;
  return text;
}

function maybeCut(widget: Widget, feed: Feed): void {
  if (feed.queued < feed.nextCutAt) return;
  const keepLines = keepLinesFor(widget.options?.scrollback ?? 1000, widget.rows ?? 24);
  const all = feed.queue.join('');
  const cut = cutFlood(all, keepLines);
  feed.queue = [cut ?? all];
  feed.queued = feed.queue[0].length;
  feed.nextCutAt = cut ? CUT_FROM : feed.queued + CUT_FROM;
}

function nextFrame(run: () => void): void {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(run);
  else setTimeout(run, 16);
}

// A frame's share starts with its first slice; the frame after it starts the next share, its time
// set by how far apart frames come (after a pause, a 60 Hz frame's).
function startShare(widget: Widget, feed: Feed): void {
  feed.frameStart = performance.now();
  if (feed.frameStart - feed.lastFrame >= 4 * MAX_FRAME_MS) feed.frameMs = FRAME_MS;
  if (feed.frameAsked) return;
  feed.frameAsked = true;
  nextFrame(() => {
    const now = performance.now();
    const gap = now - feed.lastFrame;
    feed.frameMs = gap < 4 * MAX_FRAME_MS ? Math.min(MAX_FRAME_MS, Math.max(FRAME_MS, gap * FRAME_PART)) : FRAME_MS;
    feed.lastFrame = now;
    feed.frameAsked = false;
    feed.frameChars = 0;
    pump(widget, feed);
  });
}

function shareSpent(feed: Feed): boolean {
  return feed.frameChars >= FRAME_CHARS || (feed.frameChars > 0 && performance.now() - feed.frameStart >= feed.frameMs);
}

function pump(widget: Widget, feed: Feed): void {
  while (!feed.inFlight && feed.queued > 0 && !shareSpent(feed)) {
    if (feed.frameChars === 0) startShare(widget, feed);
    maybeCut(widget, feed);
    const slice = take(feed, WRITE_SLICE);
    feed.frameChars += slice.length;
    feed.inFlight = true;
    let returned = false;
    try {
      widget.write(slice, () => {
        feed.inFlight = false;
        if (returned) pump(widget, feed);
      });
    } catch {
      // a disposed widget takes nothing more
      feed.queue = [];
      feed.queued = 0;
      feed.inFlight = false;
    }
    returned = true;
  }
}

export function writeChunked(widget: Widget, text: string): void {
  if (!text) return;
  let feed = feeds.get(widget);
  if (!feed) {
    feed = { queue: [], queued: 0, inFlight: false, nextCutAt: CUT_FROM, frameChars: 0, frameStart: 0, frameMs: FRAME_MS, lastFrame: -Infinity, frameAsked: false };
    feeds.set(widget, feed);
  }
  feed.queue.push(text);
  feed.queued += text.length;
  pump(widget, feed);
}
