import { act, render, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { Terminal as HeadlessTerminal } from '@xterm/headless';
import type { Terminal } from '@xterm/xterm';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { useStageExecutionStore } from '../agent/stageExecutionStore';
import { installIpc, type SentMessage } from '../../testing/fakeHost';
import { fakeTerminalModules } from '../../testing/fakeTerminal';
import { PooledTerminalView } from './PooledTerminalView';
import { handlePtyOutput, resetDecoders } from './ptyOutput';
import { installTerminalPool, type TerminalModules, type TerminalPool } from './terminalPool';
import { useTerminalSession } from './useTerminalSession';
import { writeChunked } from './writeChunked';

// The real emulator without a screen: it parses and answers as the page's widget does.
class Widget extends HeadlessTerminal {
  constructor(options: Record<string, unknown>) {
    super({ allowProposedApi: true, cols: 80, rows: 24, scrollback: options.scrollback as number });
  }
  open() {}
  focus() {}
}
const modules = { ...fakeTerminalModules, Terminal: Widget } as unknown as TerminalModules;

const b64 = (text: string) => btoa(String.fromCharCode(...new TextEncoder().encode(text)));
const out = (sessionId: string, text: string) => act(() => handlePtyOutput({ sessionId, data: b64(text) }));

// Status and attribute requests, as an agent echoing a committed file would print them.
const QUESTIONS = '\u001b[6n\u001b[c\u001b[>c\u001b[5n\u001b[?6n\u001b[?2004$p\u001bP$qm\u001b\\';

function Pane({ shown }: { shown: boolean }) {
  const [terminal, setTerminal] = useState<Terminal | null>(null);
  const binding = useTerminalSession({ taskId: 't', terminal });
  return shown ? (
    <PooledTerminalView
      paneId="t"
      onData={(data) => void binding.write(data)}
      onTerminalReady={setTerminal}
      onTerminalDispose={() => setTerminal(null)}
    />
  ) : null;
}

const typed = (sent: SentMessage[]) => sent.filter((m) => m.cmd === 'pty_write').map((m) => (m.args as { data: string }).data);

describe('answers of the terminal into the agent', () => {
  let pool: TerminalPool;
  let sent: SentMessage[];
  beforeEach(() => {
    pool = installTerminalPool(modules, { replaceExisting: true });
    ({ sent } = installIpc({ pty_resize: { value: null }, pty_write: { value: null }, list_tasks: { value: [] } }));
    const store = useStageExecutionStore.getState();
    store.setPtySession('t', 's');
    store.setStageExecution('t', { taskId: 't', stage: 'design', status: 'running', progress: 0, startedAt: '2026-01-01T00:00:00Z' });
  });
  afterEach(() => {
    pool.disposeAll();
    useStageExecutionStore.getState().reset();
    resetDecoders();
  });

  it('each question is answered once: live, or when the pane first shows it; never again by a rebuilt widget', async () => {
    const view = render(<Pane shown />);
    await waitFor(() => expect(pool.entries.get('t')).toBeDefined());
    await out('s', 'reading notes.md\r\n\u001b[6n');
    await waitFor(() => expect(typed(sent)).toEqual(['\u001b[2;1R']));

    // Asked while the pane was closed: answered once, when it opens again.
    view.rerender(<Pane shown={false} />);
    await out('s', '\u001b[c');
    view.rerender(<Pane shown />);
    await waitFor(() => expect(typed(sent)).toEqual(['\u001b[2;1R', '\u001b[?1;2c']));

    // The widget is rebuilt and shown the whole history: it asks nothing the agent has not had
    // answered, so the agent hears nothing.
    view.rerender(<Pane shown={false} />);
    act(() => pool.destroy('t'));
    view.rerender(<Pane shown />);
    const line = (y: number) => (pool.entries.get('t')?.terminal as unknown as Widget | undefined)?.buffer.active.getLine(y)?.translateToString(true);
    await waitFor(() => expect(line(0)).toBe('reading notes.md'));
    await out('s', 'still here');
    await waitFor(() => expect(line(1)).toBe('still here'));
    expect(typed(sent)).toEqual(['\u001b[2;1R', '\u001b[?1;2c']);
  });
});

describe('replayed widget writes', () => {
  it('answer nothing, while live text around them is answered in order', async () => {
    const widget = new Widget({ scrollback: 100 });
    const answers: string[] = [];
    widget.onData((data) => answers.push(data));
    writeChunked(widget, '\u001b[c', { replay: false });
    writeChunked(widget, `old ${QUESTIONS}\u001b]11;?\u001b\\\u001b]4;1;?\u001b\\`, { replay: true });
    writeChunked(widget, '\u001b[5n');
    // The slices reach the widget one after another, each on the previous one's parse, and a busy
    // machine parses them across several turns: wait for the last answer rather than one write. An
    // answer to replayed text would come between these two, so the list never equals them then.
    await waitFor(() => expect(answers).toEqual(['\u001b[?1;2c', '\u001b[0n']));
    // Replayed text is still drawn, colours set by it still set.
    expect(widget.buffer.active.getLine(0)?.translateToString(true)).toBe('old ');
    answers.length = 0;
    writeChunked(widget, QUESTIONS);
    await waitFor(() => expect(answers.length).toBe(7));
  });
});
