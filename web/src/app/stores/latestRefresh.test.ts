import { describe, expect, it } from 'vitest';

import { latestRefresh } from './latestRefresh';

function deferredRuns() {
  const runs: { resolve: () => void; reject: (e: unknown) => void }[] = [];
  const run = () =>
    new Promise<void>((resolve, reject) => {
      runs.push({ resolve, reject });
    });
  return { runs, run };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('latestRefresh', () => {
  it.each([
    ['one ask while a run runs', 1],
    ['three asks while a run runs', 3],
  ])('%s: exactly one more run follows it, and every ask waits for that one', async (_name, asks) => {
    const { runs, run } = deferredRuns();
    const refresh = latestRefresh(run);
    const first = refresh();
    const waiting = Array.from({ length: asks }, () => refresh());
    expect(runs).toHaveLength(1);
    let settled = 0;
    for (const p of waiting) void p.then(() => (settled += 1));
    runs[0].resolve();
    await first;
    await settle();
    expect([runs.length, settled]).toEqual([2, 0]);
    runs[1].resolve();
    await Promise.all(waiting);
    expect(settled).toBe(asks);
    // Idle again: the next ask runs at once.
    void refresh();
    expect(runs).toHaveLength(3);
  });

  it('a failed run still lets the asked-for run follow', async () => {
    const { runs, run } = deferredRuns();
    const refresh = latestRefresh(run);
    const first = refresh().catch((e: unknown) => e);
    const second = refresh();
    runs[0].reject(new Error('read failed'));
    expect(await first).toEqual(new Error('read failed'));
    await settle();
    expect(runs).toHaveLength(2);
    runs[1].resolve();
    await second;
  });

  it('a join takes the running run, or starts one when idle, and never asks for a run to follow', async () => {
    const { runs, run } = deferredRuns();
    const refresh = latestRefresh(run);
    const joined = refresh.join();
    expect(runs).toHaveLength(1);
    const alsoJoined = refresh.join();
    expect(runs).toHaveLength(1);
    runs[0].resolve();
    await Promise.all([joined, alsoJoined]);
    await settle();
    expect(runs).toHaveLength(1);
    void refresh.join();
    expect(runs).toHaveLength(2);
  });
});
