import { act, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { useStageExecutionStore } from './stageExecutionStore';
import { bindStageSession, handlePtyOutput } from './terminalWiring';
import { TerminalView } from './TerminalView';

const written: string[] = [];
vi.mock('@xterm/xterm', () => ({
  Terminal: class {
    loadAddon() {}
    open() {}
    write(data: string) {
      written.push(data);
    }
    onData() {
      return { dispose() {} };
    }
    onResize() {
      return { dispose() {} };
    }
    dispose() {}
  },
}));
vi.mock('@xterm/addon-fit', () => ({ FitAddon: class { fit() {} } }));
vi.mock('@xterm/xterm/css/xterm.css', () => ({}));

const b64 = (text: string) => btoa(text);

describe('terminal view', () => {
  afterEach(() => useStageExecutionStore.getState().reset());

  it('replays what arrived before it mounted, then writes live output', async () => {
    bindStageSession('t', 's', 'scope');
    handlePtyOutput({ sessionId: 's', data: b64('early\r\n') });
    render(<TerminalView paneId="t" />);
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    handlePtyOutput({ sessionId: 's', data: b64('late') });
    expect(written).toEqual(['early\r\n', 'late']);
  });
});
