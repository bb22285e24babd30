import type { Terminal } from '@xterm/xterm';
import library from '../../../node_modules/@xterm/xterm/lib/xterm.mjs?raw';
import { describe, expect, it } from 'vitest';

import { paceRendering } from './renderPace';

// A widget whose render service records what it draws; a refresh request draws in the next frame,
// which the test runs.
function widgetWithRenderer() {
  let time = 0;
  const drawn: [number, number][] = [];
  const frames: (() => void)[] = [];
  const timers: { at: number; run: () => void }[] = [];
  const service = {
    _renderRows(start: number, end: number) {
      drawn.push([start, end]);
    },
    refreshRows(start: number, end: number) {
      frames.push(() => service._renderRows(start, end));
    },
  };
  const terminal = { _core: { _renderService: service } } as unknown as Terminal;
  // A draw's layout and paint end with the frame after it: by default at once.
  let paintMs = 0;
  const clock = {
    now: () => time,
    later: (run: () => void, ms: number) => timers.push({ at: time + ms, run }),
    nextFrame: (run: () => void) => {
      time += paintMs;
      run();
    },
  };
  const advance = (ms: number) => {
    time += ms;
    for (const due of timers.filter((t) => t.at <= time)) {
      timers.splice(timers.indexOf(due), 1);
      due.run();
    }
  };
  const change = (start: number, end: number) => service.refreshRows(start, end);
  const runFrame = () => frames.splice(0).forEach((run) => run());
  const setPaint = (ms: number) => {
    paintMs = ms;
  };
  return { terminal, clock, drawn, advance, change, runFrame, timers, setPaint };
}

describe('pacing the drawing of a busy widget', () => {
  it('draws a change after a quiet spell at once, then at most once an interval, the rows of all changes', () => {
    const w = widgetWithRenderer();
    expect(paceRendering(w.terminal, 100, w.clock)).toBe(true);
    w.change(5, 5);
    w.runFrame();
    expect(w.drawn).toEqual([[5, 5]]);
    // A flood: every frame changes rows.
    for (let frame = 0; frame < 12; frame += 1) {
      w.advance(16);
      w.change(frame % 3, 20 + (frame % 2));
      w.runFrame();
    }
    // 192 ms of frames: one draw at 100 ms (owed since the first frame), with every row changed.
    expect(w.drawn).toEqual([
      [5, 5],
      [0, 21],
    ]);
    // The last change is drawn once its interval has passed, though nothing changes after it.
    w.advance(100);
    w.runFrame();
    expect(w.drawn).toHaveLength(3);
    expect(w.drawn[2]).toEqual([0, 21]);
    w.advance(1000);
    w.runFrame();
    expect(w.drawn).toHaveLength(3);
    w.change(7, 7);
    w.runFrame();
    expect(w.drawn.at(-1)).toEqual([7, 7]);
  });

  it('after a draw that took longer than the interval to paint, waits as long again', () => {
    const w = widgetWithRenderer();
    paceRendering(w.terminal, 100, w.clock);
    w.setPaint(300);
    w.change(0, 10);
    w.runFrame();
    expect(w.drawn).toHaveLength(1);
    w.setPaint(0);
    // Painted at 300 ms: the next draw may start at 600 ms, not 100 ms.
    for (let t = 0; t < 14; t += 1) {
      w.advance(20);
      w.change(0, 10);
      w.runFrame();
    }
    expect(w.drawn).toHaveLength(1);
    w.advance(20);
    w.change(0, 10);
    w.runFrame();
    expect(w.drawn).toHaveLength(2);
  });

  it('leaves a widget without the render service it expects alone', () => {
    expect(paceRendering({} as Terminal)).toBe(false);
    expect(paceRendering({ _core: { _renderService: { _renderRows: () => undefined } } } as unknown as Terminal)).toBe(false);
  });

  // The pacing relies on the installed widget library drawing through its render service's
  // `_renderRows` from the frame its `refreshRows` asks for.
  it('matches the installed widget library', () => {
    expect(library).toContain('this._renderDebouncer=new');
    expect(library).toContain('(c,d)=>this._renderRows(c,d)');
    expect(library).toMatch(/refreshRows\(e,i,r=!1\)\{/);
  });
});
