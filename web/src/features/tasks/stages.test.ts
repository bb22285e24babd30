import { afterEach, describe, expect, it, vi } from 'vitest';

import { installIpc } from '../../testing/fakeHost';
import { setCrashReportClient } from '../../app/observability/crashReporter';
import {
  modelPreset,
  nextStage,
  sidebarGroup,
  stageApprovalState,
  stageLabel,
  stageProgress,
  taskStatusWord,
  workflowStages,
} from './stages';
import { useTaskStore } from './taskStore';

describe('stage vocabulary', () => {
  it('orders a workflow canonically and finds the next stage inside it', () => {
    const list = ['review', 'scope', 'implementation', 'bogus', 'scope'];
    expect(workflowStages(list)).toEqual(['scope', 'implementation', 'review']);
    expect(nextStage('implementation', list)).toBe('review');
    expect(nextStage('review', list)).toBeNull();
    expect(nextStage('design', list)).toBeNull();
    expect(workflowStages([])).toHaveLength(6);
    expect(workflowStages(undefined)).toHaveLength(6);
    expect(nextStage('scope', null)).toBe('design');
  });

  it('labels an unknown stage with a dash and warns once per value', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    expect(stageLabel(42)).toBe('—');
    expect(stageLabel(42)).toBe('—');
    expect(stageLabel('implementation')).toBe('Implementation');
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn).toHaveBeenCalledWith('[pipeline] Unknown stage value: 42');
    warn.mockRestore();
  });

  it('reads stage progress against the current stage', () => {
    const stages = ['scope', 'implementation', 'review'];
    expect(stages.map((s) => stageProgress(s, 'implementation', stages))).toEqual(['done', 'active', 'pending']);
    expect(stages.map((s) => stageProgress(s, 'design', stages))).toEqual(['pending', 'pending', 'pending']);
  });

  it.each([
    ['cancelled and awaiting approval', { status: 'cancelled', currentStageStatus: 'awaiting_approval' }, 'none', 'archive', 'awaiting-review'],
    ['awaiting approval while the agent runs', { status: 'active', currentStageStatus: 'awaiting_approval' }, 'running', 'needs-you', 'awaiting-review'],
    ['changes requested', { status: 'active', currentStageStatus: 'changes_requested' }, 'none', 'needs-you', 'changes-requested'],
    ['running', { status: 'active', currentStageStatus: 'in_progress' }, 'running', 'running', 'running'],
    // A stalled agent still runs, but waits for the builder.
    ['whose agent stalled', { status: 'active', currentStageStatus: 'in_progress' }, 'stalled', 'needs-you', 'stalled'],
    ['cancelled with a stalled agent', { status: 'cancelled', currentStageStatus: 'in_progress' }, 'stalled', 'archive', 'stalled'],
    ['idle', { status: 'paused', currentStageStatus: null }, 'none', 'idle', 'idle'],
  ] as const)('groups a task %s', (_name, task, activity, group, word) => {
    expect(sidebarGroup(task as never, activity)).toBe(group);
    expect(taskStatusWord(task as never, activity)).toBe(word);
  });

  it('reads the approval state of the current stage', () => {
    expect(stageApprovalState(null)).toEqual({ awaitingApproval: false, pendingRevision: false, lastEventType: null });
    const record = { stage: 'scope', stages: { scope: { status: 'changes_requested' } }, events: [{ type: 'a' }, { type: 'scope_update' }] };
    expect(stageApprovalState(record)).toEqual({ awaitingApproval: false, pendingRevision: true, lastEventType: 'scope_update' });
  });

  it('hands out a fresh copy of a model preset', () => {
    const preset = modelPreset('medium');
    expect(preset).toEqual({
      scope_initial: 'haiku', scope_full: 'opus', design: 'sonnet', architecture: 'opus',
      implementation: 'opus', review: 'sonnet', release: 'haiku',
    });
    preset.design = 'opus';
    expect(modelPreset('medium').design).toBe('sonnet');
  });
});

describe('task store', () => {
  afterEach(() => {
    useTaskStore.getState().reset();
    setCrashReportClient(null);
    vi.useRealTimers();
  });

  it('keeps the previous list when a refresh fails and reports it', async () => {
    const capture = vi.fn();
    setCrashReportClient({ captureException: capture, startSpan: (_o, run) => run() });
    installIpc({ list_tasks: { value: [{ id: 'task-1', title: 'One', type: '' }] } });
    await useTaskStore.getState().refresh();
    expect(useTaskStore.getState().tasks['task-1'].type).toBe('task');
    expect(useTaskStore.getState().hasLoadedOnce).toBe(true);
    installIpc({ list_tasks: { error: 'disk gone' } });
    await useTaskStore.getState().refresh();
    expect(Object.keys(useTaskStore.getState().tasks)).toEqual(['task-1']);
    expect(useTaskStore.getState().loading).toBe(false);
    expect(capture).toHaveBeenCalledWith('disk gone', expect.objectContaining({ tags: { category: 'tasks.refresh' } }));
  });

  it('keeps a later just-completed mark when the earlier timer fires', () => {
    vi.useFakeTimers();
    const store = useTaskStore.getState();
    store.setJustCompleted('a');
    vi.advanceTimersByTime(1000);
    store.setJustCompleted('b');
    vi.advanceTimersByTime(500);
    expect(useTaskStore.getState().justCompletedTaskId).toBe('b');
    vi.advanceTimersByTime(1000);
    expect(useTaskStore.getState().justCompletedTaskId).toBeNull();
  });
});
