import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { projectSwitchBegins } from '../../app/projectCaches';
import { installIpc, type Answer } from '../../testing/fakeHost';
import { forgetRecordedDecisions, useAutonomyStore } from '../autonomy/autonomyStore';
import { useTaskStore } from '../tasks/taskStore';
import { useStageController } from './stageController';
import { useStageExecutionStore } from './stageExecutionStore';
import { resetStartOnce } from './startOnce';

const summary = (extra: Record<string, unknown> = {}) =>
  ({ id: 't', title: 'T', stage: 'design', status: 'in_progress', currentStageStatus: 'awaiting_approval', needsYouSince: new Date(Date.now() - 4000).toISOString(), ...extra }) as never;

function setup(answers: Record<string, Answer | ((args: unknown) => Answer)> = {}) {
  const ipc = installIpc({
    list_pty_sessions: { value: [] },
    list_tasks: { value: [] },
    abort_stage: { value: null },
    approve_stage: { value: null },
    update_stage: { value: null },
    start_stage_agent: { value: { sessionId: 'new', taskId: 't' } },
    pty_resize: { value: null },
    ...answers,
  });
  const hook = renderHook(() => useStageController('t', 'design', ['Overview', 'Flows']));
  return { ...ipc, hook, cmds: () => ipc.sent.map((m) => m.cmd).filter((c) => c !== 'list_tasks') };
}

describe('stage controller', () => {
  beforeEach(() => {
    resetStartOnce();
    forgetRecordedDecisions();
    useAutonomyStore.setState({ gateRecords: [], dismissedSuggestions: [] });
    useTaskStore.setState({ tasks: { t: summary() } });
  });
  afterEach(() => {
    useStageExecutionStore.getState().reset();
    useTaskStore.getState().reset();
  });

  it('finds the running agent of a panel opened late and initialises the section states', async () => {
    const { hook } = setup({ list_pty_sessions: { value: [{ sessionId: 'run-1', taskId: 't', status: 'running', stage: 'run' }, { sessionId: 'live', taskId: 't', status: 'running', stage: 'design' }] } });
    await act(async () => undefined);
    expect(hook.result.current.binding.sessionId).toBe('live');
    expect(hook.result.current.binding.status).toBe('running');
    expect(Object.keys(useStageExecutionStore.getState().sectionStates.t)).toEqual(['Overview', 'Flows']);
  });

  it('start stops the running session first, ignoring a failure, then binds the new one', async () => {
    const { hook, cmds, sent } = setup({
      list_pty_sessions: { value: [{ sessionId: 'stale', taskId: 't', status: 'running', stage: 'scope' }] },
      abort_stage: { error: 'Session not found: stale' },
    });
    await act(async () => undefined);
    await act(() => hook.result.current.start());
    expect(cmds().slice(-2)).toEqual(['abort_stage', 'start_stage_agent']);
    expect(sent.find((m) => m.cmd === 'start_stage_agent')!.args).toEqual({ taskId: 't', stage: 'design', mode: null, resumeSessionId: null });
    expect(hook.result.current.binding.sessionId).toBe('new');
    expect(useStageExecutionStore.getState().activeStages.t).toMatchObject({ stage: 'design', status: 'running' });
    expect(hook.result.current.startError).toBeNull();
  });

  it.each([
    ['stops the agent', { value: null }, true, null, 'aborted'],
    ['treats an ended session as stopped', { error: 'Session not found: live' }, true, null, 'aborted'],
    ['keeps any other failure for the panel', { error: 'Failed to lock PTY manager: poisoned' }, false, { title: 'Could not abort the design agent', text: 'Failed to lock PTY manager: poisoned' }, 'running'],
  ] as const)('abort %s', async (_name, answer, stopped, error, status) => {
    const { hook } = setup({ list_pty_sessions: { value: [{ sessionId: 'live', taskId: 't', status: 'running', stage: 'design' }] }, abort_stage: answer });
    await act(async () => undefined);
    let result: boolean | undefined;
    await act(async () => {
      result = await hook.result.current.abort();
    });
    expect([result, hook.result.current.abortError, hook.result.current.binding.status, hook.result.current.aborting]).toEqual([stopped, error, status, false]);
    act(() => hook.result.current.dismissAbortError());
    expect(hook.result.current.abortError).toBeNull();
  });

  it('a failed start shows its text in the panel', async () => {
    const { hook } = setup({ start_stage_agent: { error: 'Concurrency limit reached: 3/3 sessions active.' } });
    await act(() => hook.result.current.start());
    expect(hook.result.current.startError).toBe('Concurrency limit reached: 3/3 sessions active.');
    expect(hook.result.current.starting).toBe(false);
  });

  it('approving twice quickly approves once, records the decision, moves on and starts the next agent', async () => {
    const { hook, cmds, sent } = setup();
    const onApprove = vi.fn();
    await act(async () => {
      await Promise.all([hook.result.current.approve('architecture', { onApprove }), hook.result.current.approve('architecture', { onApprove })]);
    });
    expect(cmds().filter((c) => c !== 'list_pty_sessions')).toEqual(['approve_stage', 'update_stage', 'start_stage_agent']);
    expect(onApprove).toHaveBeenCalledTimes(1);
    expect(sent.find((m) => m.cmd === 'update_stage')!.args).toEqual({ id: 't', stage: 'architecture', from: 'design' });
    expect(useAutonomyStore.getState().gateRecords).toEqual([{ stage: 'design', decisionMs: expect.any(Number), outcome: 'approved' }]);
    expect(useAutonomyStore.getState().gateRecords[0].decisionMs).toBeGreaterThanOrEqual(4000);
  });

  // The builder switches to another project (a clone holding the same task) while the approval is
  // on its way: the task of the same id there is neither moved on nor given an agent.
  it.each([
    ['approval', 'approve_stage', ['approve_stage']],
    ['stage move', 'update_stage', ['approve_stage', 'update_stage']],
  ] as const)('a project switch during the %s sends nothing more', async (_what, during, sent) => {
    const { hook, cmds } = setup({
      [during]: () => {
        projectSwitchBegins();
        return { value: null };
      },
    });
    await act(() => hook.result.current.approve('architecture'));
    expect(cmds().filter((c) => c !== 'list_pty_sessions')).toEqual(sent);
    expect(hook.result.current.approving).toBe(false);
  });

  it('a failed stage move after the approval reaches the panel and releases the flag', async () => {
    const { hook, cmds } = setup({ update_stage: { error: "Stage 'design' must be approved before advancing" } });
    let failure: unknown = null;
    await act(async () => {
      await hook.result.current.approve('architecture').catch((e: unknown) => (failure = e));
    });
    expect(failure).toBe("Stage 'design' must be approved before advancing");
    expect(cmds()).toContain('approve_stage');
    expect(cmds()).not.toContain('start_stage_agent');
    expect(hook.result.current.approving).toBe(false);
  });

  it.each([
    ['advance', 'ERR_SYNC_OFFLINE: offline', 'Could not start release agent: ERR_SYNC_OFFLINE: offline'],
    ['advance', 'ERR_SYNC_CONFLICT: feature/t does not merge into main', 'Sync conflict — routed back to implementer'],
    ['approve', 'ERR_SYNC_CONFLICT: feature/t does not merge into main', 'Sync conflict — routed back to implementer'],
  ] as const)('an agent start failure after %s "%s" is the warning notice %j, not a failure', async (action, failure, notice) => {
    const { hook } = setup({ start_stage_agent: { error: failure } });
    const { useToastStore } = await import('../../app/stores/toastStore');
    useToastStore.setState({ toasts: [] });
    await act(() => hook.result.current[action]('release'));
    expect(useToastStore.getState().toasts.map((t) => [t.message, t.variant])).toEqual([[notice, 'warning']]);
  });

  // The switch stops the start on its way, and its refusal answers once the project switched to
  // is open: no notice of it shows there, where a task of the same id may be.
  it.each([
    ['advance', 'Session start was stopped by a project switch'],
    ['approve', 'ERR_SYNC_CONFLICT: feature/t does not merge into main'],
  ] as const)('an agent start failure after %s "%s" is no notice once a project switch is asked for', async (action, failure) => {
    const { hook } = setup({
      start_stage_agent: () => {
        projectSwitchBegins();
        return { error: failure };
      },
    });
    const { useToastStore } = await import('../../app/stores/toastStore');
    useToastStore.setState({ toasts: [] });
    await act(() => hook.result.current[action]('release'));
    expect(useToastStore.getState().toasts).toEqual([]);
  });

  it('records the builder sending the stage back', async () => {
    setup();
    const before = useTaskStore.getState().tasks.t;
    act(() => useTaskStore.setState({ tasks: { t: { ...before, currentStageStatus: 'changes_requested', needsYouSince: null } } }));
    expect(useAutonomyStore.getState().gateRecords.map((r) => r.outcome)).toEqual(['changes_requested']);
  });

  it('counts the running time on, whatever the system clock is set to while the agent runs', async () => {
    vi.useFakeTimers({ toFake: ['Date', 'performance', 'setInterval', 'clearInterval'] });
    try {
      const start = Date.parse('2026-03-01T10:00:00Z');
      vi.setSystemTime(start + 60_000);
      const { hook } = setup({ list_pty_sessions: { value: [{ sessionId: 'live', taskId: 't', status: 'running', stage: 'design' }] } });
      await act(async () => undefined);
      expect(hook.result.current.binding.status).toBe('running');
      act(() => useStageExecutionStore.getState().setStageExecution('t', { taskId: 't', stage: 'design', status: 'running', progress: 0, startedAt: new Date(start).toISOString() }));
      expect(hook.result.current.elapsedMs).toBe(60_000);
      // The clock is set an hour forwards, then a day back; ten seconds pass after each.
      for (const [set, elapsed] of [[3_600_000, 70_000], [-86_400_000, 80_000]]) {
        vi.setSystemTime(Date.now() + set);
        act(() => vi.advanceTimersByTime(10_000));
        expect(hook.result.current.elapsedMs).toBe(elapsed);
      }
    } finally {
      vi.useRealTimers();
    }
  });
});
