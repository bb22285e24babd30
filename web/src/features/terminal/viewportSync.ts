// The widget re-measures its scroll area (scroll height, slider, scroll position) on every line
// that scrolls, synchronously: a flood of output scrolls thousands of lines between two frames,
// and in the web view that measuring costs two to three times the parsing itself. Only the last
// measure before a frame is ever seen, so the per-line ones are folded into one per frame. Calls
// made from the widget's own frame callback (they carry the position to show) still run at once.
//
// This reaches into the widget's viewport, which its public interface does not expose; the test
// beside this file checks that the installed widget library still has the two call sites this
// relies on.
import type { Terminal } from '@xterm/xterm';

type Sync = (...args: unknown[]) => void;

interface ViewportLike {
  _sync?: Sync;
}

export type FrameScheduler = (run: () => void) => void;

function nextFrame(run: () => void): void {
  requestAnimationFrame(() => run());
}

// Returns whether the widget's viewport was found and its measuring folded.
export function foldViewportSync(terminal: Terminal, schedule: FrameScheduler = nextFrame): boolean {
  const viewport = (terminal as unknown as { _core?: { _viewport?: ViewportLike } })._core?._viewport;
  const sync = viewport?._sync;
  if (!viewport || typeof sync !== 'function') return false;
  let queued = false;
  viewport._sync = (...args: unknown[]) => {
    // With an argument: the widget's frame callback, already once per frame.
    if (args.length > 0) {
      sync.apply(viewport, args);
      return;
    }
    if (queued) return;
    queued = true;
    schedule(() => {
      queued = false;
      try {
        sync.call(viewport);
      } catch {
        // a widget disposed meanwhile has nothing to measure
      }
    });
  };
  return true;
}
