// Text goes into a terminal widget a slice at a time, the next slice once the widget has parsed the
// last, for a few milliseconds at a time: then the widget yields to the page for a turn (a frame
// that is due is drawn, a click is handled) before it goes on. However much output waits, the page
// stays responsive. (Waiting for an animation frame instead starved the parsing on a busy machine
// without a GPU, where a frame takes a tenth of a second or more.) What the widget has not
// been given yet waits here, where a flood of plain output that the widget could not keep up with
// is cut (see floodCut). Every writer of a widget goes through its one queue, so their text keeps
// its order.
import type { Terminal } from '@xterm/xterm';

import { cutFlood, keepLinesFor } from './floodCut';

// Small enough that one slice parses well within a frame on a slow, busy machine.
export const WRITE_SLICE = 4 * 1024;
// Parsing a widget does before it yields a turn.
export const TURN_BUDGET_MS = 8;
const FRAME_MS = 16;
// Waiting text beyond this is looked at for a cut; a look that finds nothing to cut waits for as
// much again before the next.
export const CUT_FROM = 1024 * 1024;

type Widget = Pick<Terminal, 'write'> & { rows?: number; options?: { scrollback?: number } };

interface Feed {
  queue: string[];
  queued: number;
  inFlight: boolean;
  nextCutAt: number;
  // Parsing spent in the current turn, which began at turnAt; waiting for the next turn.
  spent: number;
  turnAt: number;
  awaitingTurn: boolean;
}

export interface WriteClock {
  now: () => number;
  nextTurn: (run: () => void) => void;
}

const pageClock: WriteClock = { now: () => performance.now(), nextTurn: (run) => void setTimeout(run, 0) };
let clock = pageClock;

// Tests drive time and turns themselves (none: the page's own).
export function setWriteClock(replacement: WriteClock = pageClock): void {
  clock = replacement;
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

function awaitTurn(widget: Widget, feed: Feed): void {
  if (feed.awaitingTurn) return;
  feed.awaitingTurn = true;
  clock.nextTurn(() => {
    feed.awaitingTurn = false;
    feed.spent = 0;
    feed.turnAt = clock.now();
    pump(widget, feed, false);
  });
}

// `chained`: called from the widget's callback for the slice before, so the next slice's parsing
// starts now and its time until its callback is parsing (the first slice of a burst also waits for
// the widget's own timer: that wait is not counted).
function pump(widget: Widget, feed: Feed, chained: boolean): void {
  while (!feed.inFlight && feed.queued > 0) {
    if (feed.awaitingTurn) return;
    if (feed.spent >= TURN_BUDGET_MS) {
      awaitTurn(widget, feed);
      return;
    }
    maybeCut(widget, feed);
    const slice = take(feed, WRITE_SLICE);
    feed.inFlight = true;
    const counted = chained;
    const writtenAt = clock.now();
    let returned = false;
    try {
      widget.write(slice, () => {
        feed.inFlight = false;
        if (counted) feed.spent += clock.now() - writtenAt;
        if (returned) pump(widget, feed, true);
      });
    } catch {
      // a disposed widget takes nothing more
      feed.queue = [];
      feed.queued = 0;
      feed.inFlight = false;
    }
    returned = true;
    chained = true;
  }
}

export function writeChunked(widget: Widget, text: string): void {
  if (!text) return;
  let feed = feeds.get(widget);
  if (!feed) {
    feed = { queue: [], queued: 0, inFlight: false, nextCutAt: CUT_FROM, spent: 0, turnAt: clock.now(), awaitingTurn: false };
    feeds.set(widget, feed);
  }
  const idle = feed.queued === 0 && !feed.inFlight && !feed.awaitingTurn;
  feed.queue.push(text);
  feed.queued += text.length;
  if (!idle) return;
  // Text after a pause is parsed at once; a burst soon after another shares its budget.
  const now = clock.now();
  if (now - feed.turnAt >= FRAME_MS) {
    feed.spent = 0;
    feed.turnAt = now;
  }
  pump(widget, feed, false);
}
