import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { useStageExecutionStore } from '../../features/agent/stageExecutionStore';
import { readSidebarWidth, useAppStore, type Tab } from './appStore';
import { useTabUiStore } from './tabUiStore';
import { useToastStore } from './toastStore';

const tab = (id: string, type: Tab['type'] = 'task'): Tab => ({ id, title: id.toUpperCase(), type });

function openTabs(...tabs: Tab[]) {
  useAppStore.setState({ openTabs: [], activeTabId: null });
  for (const t of tabs) useAppStore.getState().openTab(t);
}

describe('application store', () => {
  beforeEach(() => {
    useStageExecutionStore.getState().reset();
    useTabUiStore.getState().reset();
  });

  it.each([
    ['the middle of three activates the one to its right', ['a', 'b', 'c'], 'b', 'b', 'c'],
    ['the last activates the new last', ['a', 'b', 'c'], 'c', 'c', 'b'],
    ['the only tab leaves none active', ['a'], 'a', 'a', null],
    ['an inactive tab keeps the active one', ['a', 'b', 'c'], 'a', 'b', 'a'],
  ])('closing %s', (_name, ids, active, closed, expected) => {
    openTabs(...ids.map((id) => tab(id)));
    useAppStore.getState().setActiveTab(active);
    useAppStore.getState().closeTab(closed);
    expect(useAppStore.getState().activeTabId).toBe(expected);
    expect(useAppStore.getState().openTabs.map((t) => t.id)).toEqual(ids.filter((id) => id !== closed));
  });

  it('keeps a task terminal while its agent runs and discards it after the agent ended', () => {
    const exec = useStageExecutionStore.getState();
    for (const [id, status] of [['run', 'running'], ['done', 'completed']] as const) {
      exec.setStageExecution(id, { taskId: id, stage: 'scope', status, progress: 0, startedAt: '' });
      exec.setPtySession(id, `s-${id}`);
      exec.appendPtyOutput(id, 'hello');
      exec.appendSessionOutput(`s-${id}`, 'hello');
      useTabUiStore.getState().setTerminalExpanded(id, false);
    }
    openTabs(tab('run'), tab('done'));
    useAppStore.getState().closeTab('run');
    useAppStore.getState().closeTab('done');
    const state = useStageExecutionStore.getState();
    expect(state.ptyBuffers.get('run')?.toString()).toBe('hello');
    expect(state.ptySessions.run).toBe('s-run');
    expect(state.ptyBuffers.has('done')).toBe(false);
    expect(state.ptySessions.done).toBeUndefined();
    expect(state.sessionBuffers.has('s-done')).toBe(false);
    expect(state.sessionBuffers.get('s-run')?.toString()).toBe('hello');
    // The tab's own view state goes in both cases.
    expect(useTabUiStore.getState().terminalExpanded).toEqual({});
  });

  it('does not open a tab twice and reorders within bounds only', () => {
    openTabs(tab('a'), tab('b'), tab('a'));
    expect(useAppStore.getState().openTabs.map((t) => t.id)).toEqual(['a', 'b']);
    expect(useAppStore.getState().activeTabId).toBe('a');
    useAppStore.getState().reorderTabs(0, 5);
    expect(useAppStore.getState().openTabs.map((t) => t.id)).toEqual(['a', 'b']);
    useAppStore.getState().reorderTabs(0, 1);
    expect(useAppStore.getState().openTabs.map((t) => t.id)).toEqual(['b', 'a']);
  });

  it('clamps and stores the sidebar width, and reads bad stored values as the default', () => {
    useAppStore.getState().setSidebarWidth(1000);
    expect(useAppStore.getState().sidebarWidth).toBe(400);
    expect(localStorage.getItem('quorvel:sidebarWidth')).toBe('400');
    for (const [stored, expected] of [['150', 220], ['abc', 220], ['401', 220], ['300', 300]] as const) {
      localStorage.setItem('quorvel:sidebarWidth', stored);
      expect(readSidebarWidth()).toBe(expected);
    }
  });

  it('remembers the project path and forgets it when cleared', () => {
    useAppStore.getState().setProjectPath('/repo');
    expect(localStorage.getItem('quorvel:lastProjectPath')).toBe('/repo');
    useAppStore.getState().setProjectPath(null);
    expect(localStorage.getItem('quorvel:lastProjectPath')).toBeNull();
  });

  it('toggles the speed tab and clears the panel flag when its tab closes', () => {
    openTabs(tab('a'));
    useAppStore.getState().toggleVelocityPanel();
    expect(useAppStore.getState()).toMatchObject({ activeTabId: 'speed', velocityPanelOpen: true });
    useAppStore.getState().toggleVelocityPanel();
    expect(useAppStore.getState().openTabs.map((t) => t.id)).toEqual(['a']);
    expect(useAppStore.getState().velocityPanelOpen).toBe(false);
  });
});

describe('toast store', () => {
  afterEach(() => useToastStore.setState({ toasts: [] }));

  it('keeps the three newest and sets durations by variant', () => {
    const add = useToastStore.getState().addToast;
    add('one');
    add('two', 'warning');
    add('three', 'error');
    add('four', 'info');
    const toasts = useToastStore.getState().toasts;
    expect(toasts.map((t) => t.message)).toEqual(['two', 'three', 'four']);
    expect(toasts.map((t) => t.duration)).toEqual([6000, 8000, 4000]);
  });
});

describe('tab view state', () => {
  it('clearing a tab keeps its expanded phases and selected inner tabs', () => {
    const ui = useTabUiStore.getState();
    ui.setTerminalExpanded('t1', false);
    ui.setSplitPercent('t1', 'scope', 55);
    ui.setSplitPercent('t10', 'scope', 45);
    ui.togglePhaseExpanded('t1', 2);
    ui.setIntelActiveTab('t1', 'phases');
    ui.setReviewActiveTab('t1', 'checks');
    ui.setArchitectureDecisionDrafts('t1', { a: 1 });
    ui.clearTabUiState('t1');
    const after = useTabUiStore.getState();
    expect(after.getTerminalExpanded('t1')).toBe(true);
    expect(after.getSplitPercent('t1', 'scope', 40)).toBe(40);
    expect(after.getSplitPercent('t10', 'scope', 40)).toBe(45);
    expect(after.getPhaseExpanded('t1')).toEqual([2]);
    expect(after.getIntelActiveTab('t1')).toBe('phases');
    expect(after.getReviewActiveTab('t1')).toBe('checks');
    expect(after.getArchitectureDecisionDrafts('t1')).toEqual({});
  });
});

describe('stage-execution store', () => {
  beforeEach(() => useStageExecutionStore.getState().reset());

  it('never lets phase progress go backwards', () => {
    const exec = useStageExecutionStore.getState();
    exec.setPhaseProgress('t', 1, 60, 'tests');
    exec.setPhaseProgress('t', 1, 40, 'older');
    expect(useStageExecutionStore.getState().getPhaseProgress('t')[1]).toEqual({ percentage: 60, description: 'tests' });
    exec.setPhaseProgress('t', 1, 80, 'nearly');
    expect(useStageExecutionStore.getState().getPhaseProgress('t')[1]).toEqual({ percentage: 80, description: 'nearly' });
  });

  it('initialises section states once and counts reviewed sections', () => {
    const exec = useStageExecutionStore.getState();
    exec.initSections('t', ['a', 'b']);
    exec.setSectionApproval('t', 'a', 'approved');
    exec.initSections('t', ['c']);
    expect(useStageExecutionStore.getState().getReviewProgress('t')).toEqual({ reviewed: 1, total: 2 });
    expect(useStageExecutionStore.getState().getReviewProgress('none')).toEqual({ reviewed: 0, total: 0 });
  });

  it('shows the terminal while the agent runs, else the stored view when a session is bound', () => {
    const exec = useStageExecutionStore.getState();
    expect(exec.getImplementationView('t')).toBe('overview');
    exec.setPtySession('t', 's');
    exec.setImplementationView('t', 'terminal');
    expect(useStageExecutionStore.getState().getImplementationView('t')).toBe('terminal');
    exec.setImplementationView('t', 'overview');
    exec.setStageExecution('t', { taskId: 't', stage: 'implementation', status: 'running', progress: 0, startedAt: '' });
    expect(useStageExecutionStore.getState().getImplementationView('t')).toBe('terminal');
  });
});
