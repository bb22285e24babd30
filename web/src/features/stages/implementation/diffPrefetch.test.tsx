import { render, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { useAppStore } from '../../../app/stores/appStore';
import { resetStoresForSwitch } from '../../../app/projectFlow';
import type { TaskSummary } from '../../../ipc/types';
import { holdAnswers, installIpc } from '../../../testing/fakeHost';
import { diffCacheKey, requestDiff, requestDiffFiles } from '../../diff/diffRequests';
import { TabArea } from '../../shell/TabArea';
import { useTabUiStore } from '../../../app/stores/tabUiStore';
import { cachedTask, resetTaskDetailCache, storeInCache } from '../../tasks/taskDetail';
import { useTaskStore } from '../../tasks/taskStore';
import { implementationDiffRevision } from './diffPrefetch';

// The panel's code never arrives: the change must be asked for without it.
vi.mock('./ImplementationPanel', () => ({
  default: () => {
    throw new Promise(() => undefined);
  },
}));

// What the task list and the whole record share.
const common = (id: string) => ({ id, title: id, stage: 'implementation', status: 'active' as const, type: 'task', phase: 1, totalPhases: 3 });

function summary(id: string): TaskSummary {
  return {
    ...common(id),
    priority: '',
    mode: '',
    createdAt: '2026-06-01T00:00:00Z',
    updatedAt: '2026-06-01T11:00:00Z',
    isLoopedBack: false,
    currentStageStatus: 'in_progress',
    needsYouSince: null,
    followsFrom: null,
    followedUpBy: [],
  };
}

const record = (id: string, extra: Record<string, unknown> = {}) => ({
  ...common(id),
  body: '',
  worktreePath: `/w/${id}`,
  stages: { implementation: { phaseStatus: 'awaiting_approval' } },
  ...extra,
});

function openTask(id: string, rec: Record<string, unknown>, viewing: string | null = null) {
  const asked: { panelShown: boolean }[] = [];
  const ipc = installIpc({
    read_task: { value: rec },
    get_task_diff_files: { value: { baseBranch: 'main', files: [] } },
    get_task_diff: () => {
      asked.push({ panelShown: document.querySelector('.tab-area .spinner, .tab-area [role="status"]') === null });
      return { value: { diffText: '', truncated: false, baseBranch: 'main' } };
    },
  });
  useTaskStore.setState({ tasks: { [id]: summary(id) }, hasLoadedOnce: true });
  useTabUiStore.getState().setViewingStage(id, viewing);
  useAppStore.setState({ openTabs: [{ id, title: id, type: 'task' }], activeTabId: id });
  const view = render(<TabArea />);
  return { ...ipc, view, asked };
}

describe('the implementation panel change asked for when its task opens', () => {
  afterEach(() => {
    resetStoresForSwitch();
    resetTaskDetailCache();
  });

  it('names a revision that moves with the approved phases, the phase review and each later round', () => {
    const revisions = [
      record('a'),
      record('a', { phase: 2 }),
      record('a', { stages: { implementation: { phaseStatus: 'changes_requested' } } }),
      // Sent back, reworked and awaiting approval again: same phase, same status.
      record('a', { events: [{ type: 'phase_awaiting_approval' }, { type: 'phase_changes_requested' }, { type: 'phase_awaiting_approval' }] }),
      record('a', { stages: { implementation: { phaseStatus: 'something else' } }, phase: undefined }),
      record('a', { stages: {}, phase: undefined, events: [{ type: 'phase_completed' }] }),
    ].map(implementationDiffRevision);
    expect(new Set(revisions).size).toBe(revisions.length);
    // An agent's progress reports are no new round: the change is not asked for again for each.
    expect(implementationDiffRevision(record('a', { events: [{ type: 'progress_reported' }] }))).toBe(
      implementationDiffRevision(record('a')),
    );
    expect(implementationDiffRevision(null)).toBe(implementationDiffRevision(record('a', { stages: {}, phase: undefined })));
  });

  it('asks once, with the key the panel uses, and keeps the record for the panel', async () => {
    const { sent, asked } = openTask('t1', record('t1'));
    // The file list first, the text once the list is in.
    await waitFor(() =>
      expect(sent.filter((m) => m.cmd.startsWith('get_task_diff'))).toEqual([
        { cmd: 'get_task_diff_files', args: { id: 't1', includeWorkingTree: true } },
        { cmd: 'get_task_diff', args: { id: 't1', includeWorkingTree: true } },
      ]),
    );
    expect(asked).toEqual([{ panelShown: false }]);
    expect(cachedTask('t1')?.worktreePath).toBe('/w/t1');
    // The panel's own request with the same key joins it.
    const key = diffCacheKey('t1', implementationDiffRevision(record('t1')), true);
    await requestDiff(key, 't1', true);
    await requestDiffFiles(key, 't1', true);
    expect(sent.filter((m) => m.cmd.startsWith('get_task_diff'))).toHaveLength(2);
  });

  it('reads nothing again when the record is already at hand', async () => {
    const first = openTask('t4', record('t4'));
    await waitFor(() => expect(cachedTask('t4')).toBeTruthy());
    first.view.unmount();
    // The task opened again, its record kept (its change too): nothing is read again.
    const { sent } = openTask('t4', record('t4'));
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(sent.filter((m) => m.cmd === 'read_task')).toEqual([]);
  });

  it('asks again for a phase awaiting approval a second time, not showing the first round', async () => {
    const firstRound = [{ type: 'phase_awaiting_approval', phase: 1 }];
    const roundOne = record('t6', { events: firstRound });
    const first = openTask('t6', roundOne);
    await waitFor(() => expect(first.sent.map((m) => m.cmd)).toContain('get_task_diff'));
    first.view.unmount();
    // Sent back, reworked and awaiting approval again; the kept record is refreshed meanwhile.
    const roundTwo = record('t6', {
      events: [...firstRound, { type: 'phase_changes_requested', phase: 1 }, { type: 'phase_awaiting_approval', phase: 1 }],
    });
    storeInCache('t6', roundTwo as never);
    const second = openTask('t6', roundTwo);
    await waitFor(() => expect(second.sent.map((m) => m.cmd)).toContain('get_task_diff'));
    expect(second.sent.filter((m) => m.cmd.startsWith('get_task_diff')).map((m) => m.cmd)).toEqual(['get_task_diff_files', 'get_task_diff']);
  });

  it('asks for the file list beside the record, not after it, and the panel takes that answer', async () => {
    const ipc = installIpc({
      read_task: { value: record('t5') },
      get_task_diff_files: { value: { baseBranch: 'main', files: [] } },
      get_task_diff: { value: { diffText: '', truncated: false, baseBranch: 'main' } },
    });
    // The record's answer is held until the file list has gone out.
    const { release } = holdAnswers('read_task');
    useTaskStore.setState({ tasks: { t5: summary('t5') }, hasLoadedOnce: true });
    useAppStore.setState({ openTabs: [{ id: 't5', title: 't5', type: 'task' }], activeTabId: 't5' });
    render(<TabArea />);
    await waitFor(() => expect(ipc.sent.map((m) => m.cmd)).toContain('get_task_diff_files'));
    expect(cachedTask('t5')).toBeUndefined();
    release();
    await waitFor(() => expect(ipc.sent.map((m) => m.cmd)).toContain('get_task_diff'));
    await requestDiffFiles(diffCacheKey('t5', implementationDiffRevision(record('t5')), true), 't5', true);
    expect(ipc.sent.filter((m) => m.cmd === 'get_task_diff_files')).toHaveLength(1);
  });

  it('asks for no text for a task without a worktree, and keeps no list for it', async () => {
    const rec = record('t2', { worktreePath: undefined });
    const { sent } = openTask(rec.id, rec);
    await waitFor(() => expect(sent.some((m) => m.cmd === 'read_task')).toBe(true));
    await new Promise((resolve) => setTimeout(resolve, 20));
    // The list went out before the record told there is no worktree; its answer is not kept.
    expect(sent.filter((m) => m.cmd.startsWith('get_task_diff')).map((m) => m.cmd)).toEqual(['get_task_diff_files']);
    await requestDiffFiles(diffCacheKey('t2', implementationDiffRevision(rec), true), 't2', true);
    expect(sent.filter((m) => m.cmd === 'get_task_diff_files')).toHaveLength(2);
  });

  it('asks nothing while an earlier stage is viewed', async () => {
    const { sent } = openTask('t3', record('t3'), 'scope');
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(sent.filter((m) => m.cmd.startsWith('get_task_diff'))).toEqual([]);
  });
});
