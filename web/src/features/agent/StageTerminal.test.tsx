import { render, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';

import { installIpc } from '../../testing/fakeHost';
import { FakeTerminal, fakeTerminalModules, resetFakeTerminals } from '../../testing/fakeTerminal';
import { installTerminalPool } from '../terminal/terminalPool';
import { StageTerminal } from './StageTerminal';
import type { StageController } from './stageController';
import { useStageExecutionStore } from './stageExecutionStore';

const controller = {
  binding: { sessionId: 's', status: 'running', write: async () => undefined, resize: async () => undefined },
  setTerminal: () => undefined,
} as unknown as StageController;

describe('a stage terminal', () => {
  afterEach(() => useStageExecutionStore.getState().reset());

  it('does not take the keyboard when it appears or when the window regains focus', async () => {
    resetFakeTerminals();
    const pool = installTerminalPool(fakeTerminalModules, { replaceExisting: true });
    installIpc({ pty_resize: { value: null } });
    render(<StageTerminal controller={controller} taskId="t" stage="scope" />);
    await waitFor(() => expect(FakeTerminal.instances).toHaveLength(1));
    window.dispatchEvent(new Event('focus'));
    expect(FakeTerminal.instances[0].focused).toBe(0);
    pool.disposeAll();
  });
});
