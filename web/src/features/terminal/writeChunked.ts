// Text goes into a terminal widget a slice at a time, the next slice once the widget has parsed the
// last: the widget yields to the page between slices, so a long replay or a burst of output never
// freezes the window, and what it has not been given yet waits here, where a flood of plain
// output that the widget could not keep up with is cut (see floodCut). Every writer of a widget
// goes through its one queue, so their text keeps its order.
import type { Terminal } from '@xterm/xterm';

import { cutFlood, keepLinesFor } from './floodCut';

export const WRITE_SLICE = 32 * 1024;
// Waiting text beyond this is looked at for a cut; a look that finds nothing to cut waits for as
// much again before the next.
export const CUT_FROM = 1024 * 1024;

type Widget = Pick<Terminal, 'write'> & { rows?: number; options?: { scrollback?: number } };

interface Feed {
  queue: string[];
  queued: number;
  inFlight: boolean;
  nextCutAt: number;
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

function pump(widget: Widget, feed: Feed): void {
  while (!feed.inFlight && feed.queued > 0) {
    maybeCut(widget, feed);
    const slice = take(feed, WRITE_SLICE);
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
    feed = { queue: [], queued: 0, inFlight: false, nextCutAt: CUT_FROM };
    feeds.set(widget, feed);
  }
  feed.queue.push(text);
  feed.queued += text.length;
  pump(widget, feed);
}
