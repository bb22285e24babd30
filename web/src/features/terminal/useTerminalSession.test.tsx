import { act, render, renderHook, waitFor } from '@testing-library/react';
import { useLayoutEffect, useState } from 'react';
import type { Terminal } from '@xterm/xterm';
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';

import { useStageExecutionStore } from '../agent/stageExecutionStore';
import { handlePtyRetrying } from '../agent/terminalWiring';
import { emit, installIpc } from '../../testing/fakeHost';
import { FakeTerminal, fakeTerminalModules, resetFakeTerminals } from '../../testing/fakeTerminal';
import { PooledTerminalView } from './PooledTerminalView';
import { handlePtyOutput, resetDecoders } from './ptyOutput';
import { installTerminalPool, type TerminalPool } from './terminalPool';
import { IDLE_COMPLETE_MS, IDLE_TITLE, NUDGE_DELAY_MS, useTerminalSession, type TerminalSession } from './useTerminalSession';

const b64 = (text: string) => btoa(String.fromCharCode(...new TextEncoder().encode(text)));
const out = (sessionId: string, text: string) => act(() => handlePtyOutput({ sessionId, data: b64(text) }));

function running(taskId: string, sessionId: string, stage = 'scope') {
  const store = useStageExecutionStore.getState();
  store.setPtySession(taskId, sessionId);
  store.setStageExecution(taskId, { taskId, stage, status: 'running', progress: 0, startedAt: '2026-01-01T00:00:00Z' });
}

let binding: TerminalSession;
function Pane({ shown, paneId = 't' }: { shown: boolean; paneId?: string }) {
  const [terminal, setTerminal] = useState<Terminal | null>(null);
  binding = useTerminalSession({ taskId: paneId, terminal });
  return shown ? <PooledTerminalView paneId={paneId} onTerminalReady={setTerminal} onTerminalDispose={() => setTerminal(null)} /> : null;
}

const widgetText = () => FakeTerminal.instances.at(-1)!.text();

describe('terminal session binding', () => {
  let pool: TerminalPool;
  beforeEach(() => {
    resetFakeTerminals();
    pool = installTerminalPool(fakeTerminalModules, { replaceExisting: true });
    installIpc({ pty_resize: { value: null }, pty_write: { value: null }, abort_stage: { value: null }, list_tasks: { value: [] } });
  });
  afterEach(() => {
    pool.disposeAll();
    useStageExecutionStore.getState().reset();
    resetDecoders();
    vi.useRealTimers();
  });

  it('a pane shown, hidden and shown again gets only what it missed; a rebuilt widget the whole buffer', async () => {
    running('t', 's');
    await out('s', 'one ');
    const view = render(<Pane shown />);
    await waitFor(() => expect(widgetText()).toBe('one '));
    expect(binding.reconnected).toBe(true);
    await out('s', 'two ');
    await waitFor(() => expect(widgetText()).toBe('one two '));
    view.rerender(<Pane shown={false} />);
    await out('s', 'three ');
    await out('s', 'four ');
    view.rerender(<Pane shown />);
    await waitFor(() => expect(widgetText()).toBe('one two three four '));
    expect(FakeTerminal.instances).toHaveLength(1);
    view.rerender(<Pane shown={false} />);
    act(() => pool.destroy('t'));
    await out('s', 'five');
    view.rerender(<Pane shown />);
    await waitFor(() => expect(FakeTerminal.instances).toHaveLength(2));
    await waitFor(() => expect(widgetText()).toBe('one two three four five'));
  });

  it("a pane opened while a retry's attempt runs shows that attempt, which stays counted as a retry", async () => {
    running('t', 's1', 'design');
    act(() => handlePtyRetrying({ sessionId: 's2', taskId: 't', retryCount: 1 }));
    await out('s2', 'second try ');
    render(<Pane shown />);
    await waitFor(() => expect(widgetText()).toBe('second try '));
    expect(binding).toMatchObject({ sessionId: 's2', status: 'running', reconnected: true });
    expect(useStageExecutionStore.getState().activeStages.t).toMatchObject({ status: 'retrying', retryAttempt: 1 });
  });

  type View = ReturnType<typeof render>;
  it.each<[string, (view: View) => void, (view: View) => void]>([
    ['closed', (view) => view.unmount(), () => render(<Pane shown />)],
    ['hidden', (view) => view.rerender(<Pane shown={false} />), (view) => view.rerender(<Pane shown />)],
  ])('output still waiting for its frame when the pane is %s is shown, in order, when it comes back', async (_, leave, comeBack) => {
    running('t', 's');
    const view = render(<Pane shown />);
    await out('s', 'one ');
    await waitFor(() => expect(widgetText()).toBe('one '));
    act(() => {
      handlePtyOutput({ sessionId: 's', data: b64('two ') });
      leave(view);
    });
    await out('s', 'three ');
    act(() => comeBack(view));
    await waitFor(() => expect(widgetText()).toBe('one two three '));
    expect(FakeTerminal.instances).toHaveLength(1);
  });

  it('register binds the pane, starts the record and shows what the session said before it was bound', async () => {
    running('t', 'old', 'scope');
    await out('old', 'previous stage ');
    await out('new', 'early ');
    render(<Pane shown />);
    await waitFor(() => expect(widgetText()).toBe('previous stage '));
    act(() => binding.register('new', 'design'));
    await out('new', 'late');
    await waitFor(() => expect(widgetText()).toBe('previous stage early late'));
    const store = useStageExecutionStore.getState();
    expect(store.ptySessions.t).toBe('new');
    expect(store.activeStages.t).toMatchObject({ stage: 'design', status: 'running' });
    expect(store.ptyBuffers.get('t')?.toString()).toBe('late');
    expect(binding.status).toBe('running');
  });

  it('adopts a session bound after it mounted, from the start of its output', async () => {
    render(<Pane shown />);
    await waitFor(() => expect(FakeTerminal.instances).toHaveLength(1));
    expect(binding.status).toBe('pending');
    await out('s', 'before binding ');
    act(() => running('t', 's'));
    await out('s', 'after');
    await waitFor(() => expect(widgetText()).toBe('before binding after'));
    expect(binding.status).toBe('running');
    act(() => binding.register('s', 'scope'));
    await out('s', '!');
    await waitFor(() => expect(widgetText()).toBe('before binding after!'));
  });

  it('a panel opened anew on a stalled agent keeps it stalled; a new session runs', async () => {
    running('t', 's');
    const store = useStageExecutionStore.getState();
    store.setStageExecution('t', { ...store.activeStages.t, status: 'stalled', stallError: 'API Error: 500' });
    render(<Pane shown />);
    act(() => binding.register('s', 'scope'));
    expect(useStageExecutionStore.getState().activeStages.t).toMatchObject({ status: 'stalled', stallError: 'API Error: 500' });
    act(() => binding.register('s2', 'scope'));
    expect(useStageExecutionStore.getState().activeStages.t.status).toBe('running');
  });

  it('adopts the session of the next stage, whichever of its binding and record comes first', async () => {
    const { useTaskStore } = await import('../tasks/taskStore');
    useTaskStore.setState({ tasks: { t: { id: 't', stage: 'design' } as never } });
    onTestFinished(() => useTaskStore.setState({ tasks: {} }));
    running('t', 'old', 'scope');
    useStageExecutionStore.getState().setStageExecution('t', { taskId: 't', stage: 'scope', status: 'aborted', progress: 0, startedAt: '' });
    render(<Pane shown />);
    await waitFor(() => expect(FakeTerminal.instances).toHaveLength(1));
    expect(binding.status).toBe('pending');
    // The binding first, then the record that names the new stage.
    act(() => useStageExecutionStore.getState().setPtySession('t', 'new'));
    expect(binding.status).toBe('pending');
    act(() => useStageExecutionStore.getState().setStageExecution('t', { taskId: 't', stage: 'design', status: 'running', progress: 0, startedAt: '' }));
    await out('new', 'designing');
    await waitFor(() => expect(widgetText()).toBe('designing'));
    expect(binding.status).toBe('running');
  });

  it('nudges the agent to redraw on reconnect: one column narrower, then the real width', async () => {
    vi.useFakeTimers();
    running('t', 's');
    const { sent } = installIpc({ pty_resize: { value: null } });
    const fake = new FakeTerminal({}) as unknown as Terminal;
    renderHook(() => useTerminalSession({ taskId: 't', terminal: fake }));
    expect(sent).toHaveLength(0);
    await act(async () => {
      vi.advanceTimersByTime(NUDGE_DELAY_MS);
    });
    expect(sent.map((m) => m.args)).toEqual([
      { sessionId: 's', cols: 79, rows: 24 },
      { sessionId: 's', cols: 80, rows: 24 },
    ]);
  });

  it.each([
    ['design agent finishing', 'design', [['x'.repeat(10_001)], [IDLE_TITLE]], 'completed'],
    ['too little output yet', 'design', [['x'.repeat(100)], [IDLE_TITLE]], 'running'],
    ['work resumes after the title', 'design', [['x'.repeat(10_001)], [IDLE_TITLE], ['y'.repeat(21)]], 'running'],
    ['a short redraw keeps the timer', 'design', [['x'.repeat(10_001)], [IDLE_TITLE], ['y'.repeat(20)]], 'completed'],
    ['implementation is never idle-completed', 'implementation', [['x'.repeat(10_001)], [IDLE_TITLE]], 'running'],
  ])('idle detection: %s', async (_name, stage, chunks, status) => {
    vi.useFakeTimers();
    const hook = renderHook(() => useTerminalSession({ taskId: 't', terminal: null }));
    act(() => hook.result.current.register('s', stage as string));
    for (const [chunk] of chunks as string[][]) await out('s', chunk);
    await act(async () => {
      vi.advanceTimersByTime(IDLE_COMPLETE_MS);
    });
    expect(hook.result.current.status).toBe(status);
  });

  it('keeps the agent CLI session id it sees for resuming', async () => {
    const hook = renderHook(() => useTerminalSession({ taskId: 't', terminal: null }));
    act(() => hook.result.current.register('s', 'scope'));
    await out('s', 'to continue run claude --resume 0a1b2c3d-4e5f-6789-abcd-ef0123456789\r\n');
    expect(hook.result.current.claudeSessionId).toBe('0a1b2c3d-4e5f-6789-abcd-ef0123456789');
  });

  it.each([
    ['completed', 0, 'completed'],
    ['aborted', 1, 'aborted'],
    ['timedOut', 143, 'failed'],
    ['crashed', 2, 'failed'],
  ])('an exit with reason %s ends the binding as %s', async (reason, exitCode, status) => {
    running('t', 's');
    const hook = renderHook(() => useTerminalSession({ taskId: 't', terminal: null }));
    await act(async () => emit('pty:exit', { sessionId: 'other', exitCode: 9, reason: 'completed' }));
    expect(hook.result.current.status).toBe('running');
    await act(async () => emit('pty:exit', { sessionId: 's', exitCode, reason, taskId: 't', stage: 'scope' }));
    expect([hook.result.current.status, hook.result.current.lastExitCode]).toEqual([status, exitCode]);
  });

  it('follows each retry of its session, shows the new attempt and ends with the last attempt as failed', async () => {
    running('t', 's1');
    render(<Pane shown />);
    await out('s1', 'first try ');
    await waitFor(() => expect(widgetText()).toBe('first try '));
    // Another task's retry is not this pane's business.
    await act(async () => emit('pty:retrying', { sessionId: 'x2', taskId: 'u', retryCount: 1, previousSessionId: 'x1' }));
    expect(binding.sessionId).toBe('s1');
    await act(async () => emit('pty:retrying', { sessionId: 's2', taskId: 't', retryCount: 1, previousSessionId: 's1' }));
    expect([binding.sessionId, binding.status]).toEqual(['s2', 'running']);
    await out('s2', 'second try ');
    await waitFor(() => expect(widgetText()).toContain('second try '));
    await act(async () => emit('pty:retrying', { sessionId: 's3', taskId: 't', retryCount: 2, previousSessionId: 's2' }));
    await act(async () => emit('pty:exit', { sessionId: 's3', exitCode: 1, reason: 'crashed', taskId: 't', stage: 'scope' }));
    expect([binding.sessionId, binding.status, binding.lastExitCode]).toEqual(['s3', 'failed', 1]);
  });

  it('keystrokes after the session ended are silent; other failures reach the caller; abort marks the record', async () => {
    running('t', 's');
    const hook = renderHook(() => useTerminalSession({ taskId: 't', terminal: null }));
    installIpc({ pty_write: { error: 'Session not found: s' }, pty_resize: { error: 'Failed to resize PTY: EBADF' } });
    await expect(hook.result.current.write('x')).resolves.toBeUndefined();
    await expect(hook.result.current.resize(10, 10)).rejects.toBe('Failed to resize PTY: EBADF');
    const { sent } = installIpc({ abort_stage: { error: 'Session not found: s' } });
    await act(() => hook.result.current.abort());
    expect(sent.map((m) => m.cmd)).toEqual(['abort_stage']);
    expect(hook.result.current.status).toBe('aborted');
    expect(useStageExecutionStore.getState().activeStages.t.status).toBe('aborted');
    const idle = renderHook(() => useTerminalSession({ taskId: 'none', terminal: null }));
    await idle.result.current.write('x');
    expect(sent).toHaveLength(1);
  });
});

describe('pooled terminal view', () => {
  let pool: TerminalPool;
  beforeEach(() => {
    resetFakeTerminals();
    pool = installTerminalPool(fakeTerminalModules, { replaceExisting: true });
  });
  afterEach(() => {
    pool.disposeAll();
    vi.restoreAllMocks();
  });

  // The frames are held, so what happens before the next one can be seen.
  function holdFrames(): () => void {
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((run) => frames.push(run));
    return () => frames.splice(0).forEach((run) => run(performance.now()));
  }

  it('builds a new widget only after the next frame, so the view around it is drawn first; a widget the pane has is taken at once', async () => {
    const nextFrame = holdFrames();
    const ready = vi.fn();
    const first = render(<PooledTerminalView paneId="t" onTerminalReady={ready} />);
    await act(async () => undefined);
    expect([FakeTerminal.instances.length, ready.mock.calls.length]).toEqual([0, 0]);
    act(() => nextFrame());
    await waitFor(() => expect(ready).toHaveBeenCalledTimes(1));
    expect(FakeTerminal.instances).toHaveLength(1);
    first.unmount();

    // Shown again (its widget parked in the pool, or readied while its agent started).
    pool.prepare('u');
    for (const pane of ['t', 'u']) {
      const again = vi.fn();
      const view = render(<PooledTerminalView paneId={pane} onTerminalReady={again} />);
      await waitFor(() => expect(again).toHaveBeenCalledTimes(1));
      expect(pool.attachedPaneId).toBe(pane);
      view.unmount();
    }
    expect(FakeTerminal.instances).toHaveLength(2);
  });

  it('a view gone before its frame builds nothing', async () => {
    const nextFrame = holdFrames();
    const view = render(<PooledTerminalView paneId="t" />);
    await act(async () => undefined);
    view.unmount();
    act(() => nextFrame());
    await act(() => new Promise((resolve) => setTimeout(resolve, 5)));
    expect([FakeTerminal.instances.length, pool.size]).toEqual([0, 0]);
  });
});

describe('output that arrives as a pane shows again', () => {
  let pool: TerminalPool;
  let atCommit: string | null = null;
  beforeEach(() => {
    resetFakeTerminals();
    pool = installTerminalPool(fakeTerminalModules, { replaceExisting: true });
    installIpc({ pty_resize: { value: null }, pty_write: { value: null }, list_tasks: { value: [] } });
  });
  afterEach(() => {
    pool.disposeAll();
    useStageExecutionStore.getState().reset();
    resetDecoders();
  });

  // Output that comes between the moment the pane's widget is set and the moment the binding has
  // caught the widget up (the page draws in between, and an output event can run then).
  function OutputAtCommit({ terminal }: { terminal: Terminal | null }) {
    useLayoutEffect(() => {
      if (!terminal || atCommit === null) return;
      const text = atCommit;
      atCommit = null;
      handlePtyOutput({ sessionId: 's', data: b64(text) });
    }, [terminal]);
    return null;
  }
  function RacingPane({ shown }: { shown: boolean }) {
    const [terminal, setTerminal] = useState<Terminal | null>(null);
    useTerminalSession({ taskId: 't', terminal });
    return (
      <>
        {shown ? <PooledTerminalView paneId="t" onTerminalReady={setTerminal} onTerminalDispose={() => setTerminal(null)} /> : null}
        <OutputAtCommit terminal={terminal} />
      </>
    );
  }

  it('shows what it missed and then that output, each once and in order', async () => {
    running('t', 's');
    await out('s', 'one ');
    const view = render(<RacingPane shown />);
    await waitFor(() => expect(widgetText()).toBe('one '));
    view.rerender(<RacingPane shown={false} />);
    await out('s', 'two ');
    atCommit = 'three ';
    view.rerender(<RacingPane shown />);
    await waitFor(() => expect(atCommit).toBeNull());
    await waitFor(() => expect(widgetText()).toBe('one two three '));
  });
});
