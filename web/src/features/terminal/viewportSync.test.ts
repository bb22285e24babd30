import type { Terminal } from '@xterm/xterm';
import library from '../../../node_modules/@xterm/xterm/lib/xterm.mjs?raw';
import { describe, expect, it } from 'vitest';

import { foldViewportSync } from './viewportSync';

// A widget whose viewport records each measure it makes.
function widgetWithViewport() {
  const measured: unknown[][] = [];
  const viewport = {
    ydisp: 0,
    disposed: false,
    _sync(...args: unknown[]) {
      if (this.disposed) throw new Error('disposed');
      measured.push([this.ydisp, ...args]);
    },
  };
  const frames: (() => void)[] = [];
  const terminal = { _core: { _viewport: viewport } } as unknown as Terminal;
  const runFrame = () => frames.splice(0).forEach((run) => run());
  return { terminal, viewport, measured, schedule: (run: () => void) => frames.push(run), runFrame };
}

describe('folding the viewport measure', () => {
  it('measures once a frame however many lines scrolled, with the position reached by then', () => {
    const w = widgetWithViewport();
    expect(foldViewportSync(w.terminal, w.schedule)).toBe(true);
    for (let line = 1; line <= 5000; line += 1) {
      w.viewport.ydisp = line;
      w.viewport._sync();
    }
    expect(w.measured).toEqual([]);
    w.runFrame();
    expect(w.measured).toEqual([[5000]]);
    w.viewport._sync();
    w.runFrame();
    w.runFrame();
    expect(w.measured).toEqual([[5000], [5000]]);
  });

  it("runs the widget's own frame-time measure, which names a position, at once", () => {
    const w = widgetWithViewport();
    foldViewportSync(w.terminal, w.schedule);
    w.viewport._sync(undefined);
    w.viewport._sync(12);
    expect(w.measured).toEqual([[0, undefined], [0, 12]]);
  });

  it('leaves a widget without the viewport it expects alone, and survives a widget gone before the frame', () => {
    expect(foldViewportSync({} as Terminal)).toBe(false);
    expect(foldViewportSync({ _core: { _viewport: {} } } as unknown as Terminal)).toBe(false);
    const w = widgetWithViewport();
    foldViewportSync(w.terminal, w.schedule);
    w.viewport._sync();
    w.viewport.disposed = true;
    expect(() => w.runFrame()).not.toThrow();
    expect(w.measured).toEqual([]);
  });

  // The folding relies on how the installed widget library calls its viewport's measure: with no
  // argument on every scrolled line, with the position from its frame callback (the module build
  // is the one the page bundles).
  it('matches the installed widget library', () => {
    expect(library).toContain('this._bufferService.onScroll(()=>this._sync())');
    expect(library).toContain('this._sync(this._latestYDisp)');
  });
});
