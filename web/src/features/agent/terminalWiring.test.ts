import { renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { startStageAgent } from '../../ipc/commands';
import { installIpc } from '../../testing/fakeHost';
import { FakeTerminal, fakeTerminalModules, resetFakeTerminals } from '../../testing/fakeTerminal';
import { useChatStore } from '../chats/chatStore';
import { useConsolidationStore } from '../memory/consolidationStore';
import { useRunTerminalStore } from '../run/runTerminalStore';
import { handlePtyOutput, resetDecoders } from '../terminal/ptyOutput';
import { installTerminalPool } from '../terminal/terminalPool';
import { windowTitle } from '../shell/windowTitle';
import { activityOf, useStageExecutionStore } from './stageExecutionStore';
import { handlePtyExit, handlePtyRetrying, handleStageStarted, reconcileRunningSessions, useTerminalWiring } from './terminalWiring';

const b64 = (text: string) => btoa(text);

describe('agent session events', () => {
  beforeEach(() => resetFakeTerminals());
  afterEach(() => {
    useStageExecutionStore.getState().reset();
    useRunTerminalStore.setState({ sessions: {}, dialog: null });
    resetDecoders();
  });

  it('a started stage binds its session; a new session of the task starts from a clean pane', () => {
    const pool = installTerminalPool(fakeTerminalModules, { replaceExisting: true });
    const host = document.createElement('div');
    pool.acquire('t', host, 'scope');
    handleStageStarted({ taskId: 't', sessionId: 's1', stage: 'scope' });
    handlePtyOutput({ sessionId: 's1', data: b64('first') });
    handleStageStarted({ taskId: 't', sessionId: 's1', stage: 'scope' });
    expect(FakeTerminal.instances[0].resets).toBe(0);
    handleStageStarted({ taskId: 't', sessionId: 's2', stage: 'implementation' });
    const store = useStageExecutionStore.getState();
    expect(FakeTerminal.instances[0].resets).toBe(1);
    expect(store.ptyBuffers.has('t')).toBe(false);
    expect(store.ptySessions.t).toBe('s2');
    expect(store.activeStages.t).toMatchObject({ stage: 'implementation', status: 'running', progress: 0 });
    expect(store.implementationView.t).toBe('terminal');
    pool.disposeAll();
  });

  it('the task\'s pane gets its widget while a stage agent starts, once the start is sent', async () => {
    const pool = installTerminalPool(fakeTerminalModules, { replaceExisting: true });
    const { sent } = installIpc({ list_pty_sessions: { value: [] }, start_stage_agent: { value: { sessionId: 's1' } } });
    const wiring = renderHook(() => useTerminalWiring());
    await startStageAgent('t', 'scope');
    expect(sent.map((m) => m.cmd)).toContain('start_stage_agent');
    expect(pool.entries.get('t')?.opened).toBe(true);
    expect(pool.attachedPaneId).toBeNull();
    // Unmounted, the wiring readies nothing more.
    wiring.unmount();
    await startStageAgent('u', 'scope');
    expect(pool.entries.has('u')).toBe(false);
    pool.disposeAll();
  });

  it.each([
    ['completed', 'completed'],
    ['aborted', 'aborted'],
    ['timedOut', 'failed'],
    ['crashed', 'failed'],
  ])('an exit %s sets the record %s of its own pane only', (reason, status) => {
    handleStageStarted({ taskId: 't', sessionId: 's', stage: 'review' });
    useStageExecutionStore.getState().setPtySession('chat-1', 'c');
    useStageExecutionStore.getState().setStageExecution('chat-1', { taskId: 'chat-1', stage: 'chat', status: 'running', progress: 0, startedAt: 'x' });
    handlePtyExit({ sessionId: 'c', stage: 'chat', reason });
    expect(useStageExecutionStore.getState().activeStages.t.status).toBe('running');
    expect(useStageExecutionStore.getState().activeStages['chat-1'].status).toBe(status);
    handlePtyExit({ sessionId: 's', stage: 'review', reason, taskId: 't' });
    expect(useStageExecutionStore.getState().activeStages.t.status).toBe(status);
  });

  it('a retry follows the new session and counts the attempt', () => {
    handleStageStarted({ taskId: 't', sessionId: 's1', stage: 'design' });
    handlePtyRetrying({ sessionId: 's2', taskId: 't', retryCount: 2, previousSessionId: 's1' } as never);
    const store = useStageExecutionStore.getState();
    expect(store.ptySessions.t).toBe('s2');
    expect(store.activeStages.t).toMatchObject({ status: 'retrying', retryAttempt: 2, stage: 'design' });
  });

  it('an agent started again after a failure is counted as running until its attempt ends', () => {
    const shown = () => {
      const { activeStages } = useStageExecutionStore.getState();
      return { title: windowTitle(activeStages, {}), activity: activityOf(activeStages.t) };
    };
    handleStageStarted({ taskId: 't', sessionId: 's1', stage: 'design' });
    handlePtyRetrying({ sessionId: 's2', taskId: 't', retryCount: 1, previousSessionId: 's1' } as never);
    expect(shown()).toEqual({ title: 'quorvel> — Designing', activity: 'running' });
    handleStageStarted({ taskId: 'u', sessionId: 's3', stage: 'review' });
    expect(shown().title).toBe('quorvel> — 2 agents running');
    handlePtyExit({ sessionId: 's2', stage: 'design', reason: 'crashed', taskId: 't' });
    expect(shown()).toEqual({ title: 'quorvel> — Reviewing', activity: 'none' });
  });

  it('at page start binds every running session to its pane', async () => {
    useStageExecutionStore.getState().setStageExecution('kept', { taskId: 'kept', stage: 'design', status: 'failed', progress: 0, startedAt: 'x' });
    useRunTerminalStore.getState().attach('known', 'r-old', 'make run');
    installIpc({
      list_pty_sessions: {
        value: [
          { sessionId: 's1', taskId: 't1', status: 'running', stage: 'architecture' },
          { sessionId: 's4', taskId: 't6', status: 'running', stage: 'scope', command: null, stallError: 'API Error: 500 down' },
          { sessionId: 's2', taskId: 'kept', status: 'running', stage: 'design' },
          { sessionId: 's3', taskId: 't3', status: 'completed', stage: 'scope' },
          { sessionId: 'c1', taskId: 'chat-1', status: 'running', stage: 'chat' },
          { sessionId: 'r1', taskId: 't4', status: 'running', stage: 'run', command: 'pnpm dev' },
          { sessionId: 'r2', taskId: 't5', status: 'running', stage: 'run' },
          { sessionId: 'r3', taskId: 'known', status: 'running', stage: 'run', command: 'other' },
          { sessionId: 'g1', taskId: 'groom', status: 'running', stage: 'grooming' },
        ],
      },
    });
    await reconcileRunningSessions();
    const store = useStageExecutionStore.getState();
    expect(store.ptySessions).toEqual({ t1: 's1', t6: 's4', kept: 's2', 'chat-1': 'c1' });
    expect(store.activeStages.t1).toMatchObject({ stage: 'architecture', status: 'running' });
    // A stalled agent still waits for the builder after the reload.
    expect(store.activeStages.t6).toMatchObject({ stage: 'scope', status: 'stalled', stallError: 'API Error: 500 down' });
    expect(store.activeStages.kept.status).toBe('failed');
    expect(Object.keys(store.activeStages).sort()).toEqual(['chat-1', 'kept', 't1', 't6']);
    expect(store.activeStages['chat-1']).toMatchObject({ stage: 'chat', status: 'running' });
    expect(useChatStore.getState().findChatBySession('c1')).toBe('chat-1');
    expect(useRunTerminalStore.getState().sessions).toEqual({
      known: { sessionId: 'r-old', status: 'alive', command: 'make run' },
      t4: { sessionId: 'r1', status: 'alive', command: 'pnpm dev' },
      t5: { sessionId: 'r2', status: 'alive', command: '' },
    });
    handlePtyExit({ sessionId: 'r1', stage: 'run', reason: 'completed', taskId: 't4' });
    expect(useRunTerminalStore.getState().sessions.t4.status).toBe('exited');
    installIpc({ list_pty_sessions: { error: 'Failed to lock PTY manager: poisoned' } });
    await expect(reconcileRunningSessions()).resolves.toBeUndefined();
  });

  it('at page start a memory consolidation that runs keeps its button busy until it finishes', async () => {
    installIpc({
      list_pty_sessions: {
        value: [
          { sessionId: 'm0', taskId: 'task-a', status: 'completed', stage: 'consolidation' },
          { sessionId: 'm1', taskId: 'task-b', status: 'running', stage: 'consolidation' },
        ],
      },
    });
    await reconcileRunningSessions();
    expect(useConsolidationStore.getState()).toMatchObject({ isRunning: true, taskId: 'task-b', sessionId: 'm1' });
    expect(useStageExecutionStore.getState().activeStages).toEqual({});
    useConsolidationStore.getState().reset();
  });
});
