// Without a GPU the widget draws with its DOM renderer, and on such a machine the web view lays
// out and paints a screenful of fresh rows in tens of milliseconds or more. A flood of output
// changes every row on every frame, so drawing each frame left the page a few frames per second
// and nothing for parsing. While rows change faster than that, the widget draws at most every
// `interval` ms, and never sooner after a draw than that draw took to lay out and paint (measured
// to the next frame), so a busy widget leaves at least half the page's time to everything else.
// The frames between cost next to nothing, and the last change is always drawn. A change after a
// quiet spell (a keystroke's echo) is drawn in the next frame as before.
//
// This reaches into the widget's render service, which its public interface does not expose; the
// test beside this file checks that the installed widget library still has the call sites this
// relies on.
import type { Terminal } from '@xterm/xterm';

type Rows = (start: number, end: number) => void;

interface RenderServiceLike {
  _renderRows?: Rows;
  refreshRows?: (start: number, end: number) => void;
}

export interface PaceClock {
  now: () => number;
  later: (run: () => void, ms: number) => void;
  nextFrame: (run: () => void) => void;
}

const pageClock: PaceClock = {
  now: () => performance.now(),
  later: (run, ms) => void setTimeout(run, ms),
  nextFrame: (run) => void requestAnimationFrame(() => run()),
};

export const SOFTWARE_DRAW_INTERVAL_MS = 100;

// Returns whether the widget's render service was found and paced.
export function paceRendering(terminal: Terminal, interval = SOFTWARE_DRAW_INTERVAL_MS, clock: PaceClock = pageClock): boolean {
  const service = (terminal as unknown as { _core?: { _renderService?: RenderServiceLike } })._core?._renderService;
  const render = service?._renderRows;
  const refresh = service?.refreshRows;
  if (!service || typeof render !== 'function' || typeof refresh !== 'function') return false;
  // The earliest time the next draw may start.
  let nextAt = -Infinity;
  let owed: { start: number; end: number } | null = null;
  let waiting = false;
  service._renderRows = (start: number, end: number) => {
    const now = clock.now();
    if (owed) {
      start = Math.min(start, owed.start);
      end = Math.max(end, owed.end);
    }
    if (now >= nextAt) {
      nextAt = now + interval;
      owed = null;
      render.call(service, start, end);
      clock.nextFrame(() => {
        const drawn = clock.now();
        nextAt = Math.max(nextAt, drawn + (drawn - now));
      });
      return;
    }
    owed = { start, end };
    if (waiting) return;
    waiting = true;
    clock.later(() => {
      waiting = false;
      const rows = owed;
      if (!rows) return;
      try {
        // Through the widget's own frame scheduling, which calls back in here.
        refresh.call(service, rows.start, rows.end);
      } catch {
        // a widget disposed meanwhile draws nothing
      }
    }, nextAt - now);
  };
  return true;
}
