// Two clones of one repository hold the same task ids. After a switch from one to the other, every
// view of a task shows the second clone's task, never what the page kept of the first.
import { renderHook, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';

import { claim, stageKey } from '../features/agent/startOnce';
import { diffCacheKey, requestDiff, requestDiffFiles } from '../features/diff/diffRequests';
import { useRunTerminalStore } from '../features/run/runTerminalStore';
import { cachedMockup, loadMockup } from '../features/stages/design/designModel';
import { useLiveContent } from '../features/tasks/liveContent';
import { useTaskDetail } from '../features/tasks/taskDetail';
import { handlePtyOutput, liveDecoderCount } from '../features/terminal/ptyOutput';
import { installTerminalPool, type TerminalPool } from '../features/terminal/terminalPool';
import { readTask } from '../ipc/commands';
import type { TaskFull } from '../ipc/types';
import { diffAnswers } from '../testing/diffAnswers';
import { holdAnswers, installIpc } from '../testing/fakeHost';
import { FakeTerminal, fakeTerminalModules, resetFakeTerminals } from '../testing/fakeTerminal';
import { resetStoresForSwitch } from './projectFlow';

// Task t1 as each clone holds it: the first clone's design went through three revisions, the
// second's through one.
function openClone(name: 'A' | 'B') {
  const revisions = name === 'A' ? 3 : 1;
  return installIpc({
    read_task: {
      value: {
        id: 't1',
        title: `${name}'s task`,
        stage: 'design',
        status: 'active',
        type: 'task',
        phase: 0,
        totalPhases: 0,
        body: '',
        stageContent: { design: `${name}'s design` },
        events: Array.from({ length: revisions }, (_, i) => ({ type: 'stage_content_updated', stage: 'design', revision: i + 1 })),
      },
    },
    read_design_mockup: { value: `<p>${name}'s mockup</p>` },
    ...diffAnswers(`diff --git a/${name}.txt b/${name}.txt\n--- a/${name}.txt\n+++ b/${name}.txt\n@@ -1 +1 @@\n-old\n+${name}\n`),
  });
}

async function taskDetailShown(): Promise<string | undefined> {
  const { result, unmount } = renderHook(() => useTaskDetail('t1'));
  await waitFor(() => expect(result.current.task).not.toBeNull());
  const shown = result.current.task?.title;
  unmount();
  return shown;
}

// The stage panel mounts before the task's record is in, then gets it.
async function stageContentShown(): Promise<string | null> {
  const { result, rerender, unmount } = renderHook(({ record }) => useLiveContent('t1', 'design', record), {
    initialProps: { record: null as TaskFull | null },
  });
  rerender({ record: await readTask('t1') });
  const shown = result.current.content;
  unmount();
  return shown;
}

// The viewer shows the mockup it has at once, and reads it when it has none.
async function mockupShown(): Promise<string> {
  return cachedMockup('t1', 'home.html') ?? loadMockup('t1', 'home.html');
}

const key = diffCacheKey('t1', 'r1', true);

describe('switching to a clone of the open project', () => {
  afterEach(() => resetStoresForSwitch());

  it.each([
    ['task detail', taskDetailShown, "A's task", "B's task"],
    ['stage content', stageContentShown, "A's design", "B's design"],
    ['design mockup', mockupShown, "<p>A's mockup</p>", "<p>B's mockup</p>"],
    ['changed files', async () => (await requestDiffFiles(key, 't1', true)).files.map((f) => f.path), ['A.txt'], ['B.txt']],
    ['change text', async () => (await requestDiff(key, 't1', true)).diffText.includes('+B'), false, true],
  ] as const)("shows the second clone's %s", async (_what, shown, first, second) => {
    openClone('A');
    expect(await shown()).toEqual(first);
    resetStoresForSwitch();
    openClone('B');
    expect(await shown()).toEqual(second);
  });

  // A read of the first clone's task that answers once the switch is done is not kept for the second.
  it.each([
    ['task detail', 'read_task', (): void => renderHook(() => useTaskDetail('t1')).unmount(), taskDetailShown, "B's task"],
    ['design mockup', 'read_design_mockup', (): void => void loadMockup('t1', 'home.html'), mockupShown, "<p>B's mockup</p>"],
  ] as const)("keeps none of the first clone's %s that lands after the switch", async (_what, command, start, shown, second) => {
    openClone('A');
    const { release } = holdAnswers(command);
    start();
    resetStoresForSwitch();
    openClone('B');
    release();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(await shown()).toBe(second);
  });

  it("lets the second clone's task be approved while the first clone's approval of it was under way", () => {
    expect(claim(stageKey('t1', 'design'))).toBe(true);
    resetStoresForSwitch();
    expect(claim(stageKey('t1', 'design'))).toBe(true);
  });

  it("shows the second clone's task terminal without the first clone's output", () => {
    resetFakeTerminals();
    const pool: TerminalPool = installTerminalPool(fakeTerminalModules, { replaceExisting: true });
    try {
      const pane = pool.acquire('t1', document.body, 'design');
      pane.terminal.write("A's agent output");
      pool.advancePaneState('t1', 16);
      pool.release('t1');
      useRunTerminalStore.getState().attach('t1', 'run-A', 'npm start');
      // The first clone's agent had written half a character when it was stopped.
      handlePtyOutput({ sessionId: 'agent-A', bytes: '\xc3' });

      resetStoresForSwitch();

      const again = pool.acquire('t1', document.body, 'design');
      expect((again.terminal as unknown as FakeTerminal).text()).toBe('');
      // From the start of the second clone's output: nothing of it counts as shown.
      expect(pool.getPaneState('t1')?.pinnedAt).toBe(0);
      expect(useRunTerminalStore.getState().getSession('t1')).toBeUndefined();
      expect(liveDecoderCount()).toBe(0);
    } finally {
      pool.disposeAll();
    }
  });
});
