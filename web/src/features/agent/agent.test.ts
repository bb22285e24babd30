import { afterEach, describe, expect, it } from 'vitest';

import { installIpc } from '../../testing/fakeHost';
import { bindingStatus, findRunningSession, stopTaskAgent } from './stageActions';
import { useStageExecutionStore } from './stageExecutionStore';
import { bindStageSession, handlePtyExit, handlePtyOutput, handlePtyRetrying, onPaneOutput } from './terminalWiring';

const b64 = (text: string) => btoa(String.fromCharCode(...new TextEncoder().encode(text)));

describe('agent session events', () => {
  afterEach(() => useStageExecutionStore.getState().reset());

  it('binds a started stage, keeps its output and follows its end', () => {
    bindStageSession('t', 's1', 'scope');
    expect(bindingStatus('t')).toBe('running');
    const seen: string[] = [];
    const stop = onPaneOutput('t', (text) => seen.push(text));
    handlePtyOutput({ sessionId: 's1', data: b64('héllo ') });
    handlePtyOutput({ sessionId: 'other', data: b64('ignored') });
    stop();
    handlePtyOutput({ sessionId: 's1', data: b64('world') });
    expect(seen).toEqual(['héllo ']);
    expect(useStageExecutionStore.getState().ptyBuffers.t).toEqual(['héllo ', 'world']);
    handlePtyExit({ sessionId: 's1', stage: 'scope', reason: 'timedOut' });
    expect(bindingStatus('t')).toBe('failed');
  });

  it('a new session for the task clears the old output; a retry rebinds and counts', () => {
    bindStageSession('t', 's1', 'scope');
    handlePtyOutput({ sessionId: 's1', data: b64('old') });
    bindStageSession('t', 's2', 'scope');
    expect(useStageExecutionStore.getState().ptyBuffers.t).toBeUndefined();
    handlePtyRetrying({ sessionId: 's3', taskId: 't', retryCount: 2 });
    expect(useStageExecutionStore.getState().ptySessions.t).toBe('s3');
    expect(useStageExecutionStore.getState().activeStages.t).toMatchObject({ status: 'retrying', retryAttempt: 2 });
    expect(bindingStatus('t')).toBe('running');
    handlePtyExit({ sessionId: 's3', stage: 'chat', reason: 'completed' });
    expect(bindingStatus('t')).toBe('running');
  });

  it('stops the running stage session the backend knows when none is bound, ignoring failures', async () => {
    const sessions = [
      { sessionId: 'run', taskId: 't', status: 'running', stage: 'run' },
      { sessionId: 'done', taskId: 't', status: 'completed', stage: 'scope' },
      { sessionId: 'live', taskId: 't', status: 'running', stage: 'scope' },
    ];
    expect(findRunningSession(sessions as never, 't')?.sessionId).toBe('live');
    const { sent } = installIpc({ list_pty_sessions: { value: sessions }, abort_stage: { error: 'Session not found: live' } });
    await stopTaskAgent('t');
    expect(sent.map((m) => [m.cmd, m.args])).toEqual([
      ['list_pty_sessions', undefined],
      ['abort_stage', { sessionId: 'live' }],
    ]);
  });
});
