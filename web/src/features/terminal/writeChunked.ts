// Text goes into a terminal widget a slice at a time, the next slice once the widget has parsed the
// last: the widget yields to the page between slices, so a long replay or a burst of output never
// freezes the window, and what it has not been given yet waits here, where a flood of plain
// output that the widget could not keep up with is cut (see floodCut). Every writer of a widget
// goes through its one queue, so their text keeps its order.
//
// Text written again from a replay buffer (a widget rebuilt, a session shown anew) has had its
// questions to the terminal answered once already: while the widget parses such text, the
// sequences that make it answer into the terminal's input (device attributes and status, mode and
// setting requests, colour queries) are swallowed, so an agent never receives a second answer,
// at a moment it asked nothing, as if the builder had typed it.
import type { IDisposable, Terminal } from '@xterm/xterm';

import { cutFlood, keepLinesFor } from './floodCut';
import type { OutputBuffer } from './outputBuffer';

export const WRITE_SLICE = 32 * 1024;
// Waiting text beyond this is looked at for a cut; a look that finds nothing to cut waits for as
// much again before the next.
export const CUT_FROM = 1024 * 1024;

type Widget = Pick<Terminal, 'write'> & {
  rows?: number;
  options?: { scrollback?: number };
  parser?: Pick<Terminal['parser'], 'registerCsiHandler' | 'registerDcsHandler' | 'registerOscHandler'>;
};

interface Queued {
  text: string;
  replay: boolean;
}

interface Feed {
  queue: Queued[];
  queued: number;
  inFlight: boolean;
  // The slice the widget is parsing is replayed text (one slice is in flight at a time, and a
  // widget parses only between being given a slice and calling back, so this is exact).
  parsingReplay: boolean;
  nextCutAt: number;
  mutes: IDisposable[] | null;
}

const feeds = new WeakMap<Widget, Feed>();

// Slices never mix replayed and live text.
function take(feed: Feed, max: number): Queued {
  let text = '';
  const replay = feed.queue[0]?.replay ?? false;
  while (feed.queue.length && text.length < max && feed.queue[0].replay === replay) {
    const head = feed.queue[0].text;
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
      feed.queue[0] = { text: head.slice(end), replay };
    }
  }
  feed.queued -= text.length;
  return { text, replay };
}

// Each run of replayed or live text is cut on its own: a cut keeps the lines after it within its
// run, and the widget's state where the run begins is the same either way.
function maybeCut(widget: Widget, feed: Feed): void {
  if (feed.queued < feed.nextCutAt) return;
  const keepLines = keepLinesFor(widget.options?.scrollback ?? 1000, widget.rows ?? 24);
  const runs: Queued[] = [];
  for (const item of feed.queue) {
    const last = runs.at(-1);
    if (last && last.replay === item.replay) last.text += item.text;
    else runs.push({ ...item });
  }
  let anyCut = false;
  for (const run of runs) {
    const cut = cutFlood(run.text, keepLines);
    if (cut !== null) {
      run.text = cut;
      anyCut = true;
    }
  }
  feed.queue = runs;
  feed.queued = runs.reduce((sum, run) => sum + run.text.length, 0);
  feed.nextCutAt = anyCut ? CUT_FROM : feed.queued + CUT_FROM;
}

// A colour query asks with "?" where a colour would be set.
const COLOUR_QUERY = /(^|;)\?($|;)/;

function muteAnswersDuringReplay(widget: Widget, feed: Feed): void {
  if (feed.mutes || !widget.parser) return;
  const parser = widget.parser;
  const muted = () => feed.parsingReplay;
  feed.mutes = [
    ...[{ final: 'c' }, { prefix: '>', final: 'c' }, { final: 'n' }, { prefix: '?', final: 'n' }].map((id) =>
      parser.registerCsiHandler(id, muted),
    ),
    parser.registerCsiHandler({ intermediates: '$', final: 'p' }, muted),
    parser.registerCsiHandler({ prefix: '?', intermediates: '$', final: 'p' }, muted),
    parser.registerDcsHandler({ intermediates: '$', final: 'q' }, muted),
    ...[4, 10, 11, 12].map((ident) => parser.registerOscHandler(ident, (data) => muted() && COLOUR_QUERY.test(data))),
  ];
}

function pump(widget: Widget, feed: Feed): void {
  while (!feed.inFlight && feed.queued > 0) {
    maybeCut(widget, feed);
    const slice = take(feed, WRITE_SLICE);
    feed.inFlight = true;
    feed.parsingReplay = slice.replay;
    let returned = false;
    try {
      widget.write(slice.text, () => {
        feed.inFlight = false;
        feed.parsingReplay = false;
        if (returned) pump(widget, feed);
      });
    } catch {
      // a disposed widget takes nothing more
      feed.queue = [];
      feed.queued = 0;
      feed.inFlight = false;
      feed.parsingReplay = false;
    }
    returned = true;
  }
}

// `replay`: the text was shown before and its questions answered (see the top of this file).
export function writeChunked(widget: Widget, text: string, options: { replay?: boolean } = {}): void {
  if (!text) return;
  let feed = feeds.get(widget);
  if (!feed) {
    feed = { queue: [], queued: 0, inFlight: false, parsingReplay: false, nextCutAt: CUT_FROM, mutes: null };
    feeds.set(widget, feed);
  }
  const replay = options.replay === true;
  if (replay) muteAnswersDuringReplay(widget, feed);
  const last = feed.queue.at(-1);
  if (last && last.replay === replay) last.text += text;
  else feed.queue.push({ text, replay });
  feed.queued += text.length;
  pump(widget, feed);
}

// A replay buffer's text from `from` on into a widget: what was given to a widget before goes as
// replayed text, the rest as new.
export function writeBuffered(widget: Widget, buffer: OutputBuffer, from?: number): void {
  const { answered, fresh } = buffer.takeForWidget(from);
  writeChunked(widget, answered, { replay: true });
  writeChunked(widget, fresh);
}
