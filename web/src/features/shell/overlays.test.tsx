import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { resetStoresForSwitch } from '../../app/projectFlow';
import { useAppStore } from '../../app/stores/appStore';
import type { TaskSummary } from '../../ipc/types';
import { holdAnswers, installIpc } from '../../testing/fakeHost';
import type { StageExecution } from '../agent/stageExecutionStore';
import { markRuns, moveHighlight, QuickOpenDialog, SEARCH_DELAY_MS } from './QuickOpenDialog';
import { handleShortcut, helpSections, shortcutTable } from './shortcuts';
import { ShortcutsHelpModal } from './ShortcutsHelpModal';
import { windowTitle } from './windowTitle';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  resetStoresForSwitch();
  useAppStore.setState({ quickOpenOpen: false, shortcutsModalOpen: false, settingsOpen: false, newSessionPopoverOpen: false });
});

const key = (init: KeyboardEventInit, target?: HTMLElement) => {
  const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
  if (target) Object.defineProperty(event, 'target', { value: target });
  return event;
};

describe('quick open', () => {
  const results = [
    { path: 'src/app/main.cpp', name: 'main.cpp', matchIndices: [0, 1, 2, 8, 9] },
    { path: 'web/src/main.tsx', name: 'main.tsx', matchIndices: [8, 9] },
    { path: 'README.md', name: 'README.md', matchIndices: [] },
  ];

  it('cuts marked runs and places path positions in the name', () => {
    const cases: [string, number[], number, [string, boolean][]][] = [
      ['main.cpp', [8, 9, 11], 8, [['ma', true], ['i', false], ['n', true], ['.cpp', false]]],
      // Only directory characters matched: the name line stays plain.
      ['main.cpp', [0, 1, 2], 8, [['main.cpp', false]]],
      ['src/app/main.cpp', [0, 1, 2], 0, [['src', true], ['/app/main.cpp', false]]],
      ['abc', [-1, 7], 0, [['abc', false]]],
    ];
    for (const [text, indices, offset, runs] of cases)
      expect(markRuns(text, indices, offset).map((r) => [r.text, r.marked])).toEqual(runs);
    expect([moveHighlight(0, 3, -1), moveHighlight(2, 3, 1), moveHighlight(0, 0, 1)]).toEqual([2, 0, 0]);
  });

  it('searches once after typing stops, moves with the arrows and opens the pick in a file tab', async () => {
    vi.useFakeTimers();
    const { sent } = installIpc({ search_files: { value: results } });
    useAppStore.setState({ quickOpenOpen: true });
    render(<QuickOpenDialog />);
    const input = screen.getByPlaceholderText('Type to search files...');
    expect(document.activeElement).toBe(input);
    for (const text of ['m', 'ma', 'mai']) fireEvent.change(input, { target: { value: text } });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    });
    expect(sent.filter((m) => m.cmd === 'search_files').map((m) => m.args)).toEqual([{ query: 'mai' }]);
    const options = screen.getAllByRole('option');
    expect(options.map((o) => o.getAttribute('aria-selected'))).toEqual(['true', 'false', 'false']);
    expect(within(options[0]).getAllByText((_t, el) => el?.tagName === 'MARK').map((m) => m.textContent)).toEqual(['ma', 'src', 'ma']);

    const dialog = screen.getByRole('dialog', { name: 'Quick open' });
    fireEvent.keyDown(dialog, { key: 'ArrowUp' });
    expect(screen.getAllByRole('option')[2].getAttribute('aria-selected')).toBe('true');
    fireEvent.keyDown(dialog, { key: 'ArrowDown' });
    fireEvent.keyDown(dialog, { key: 'ArrowDown' });
    fireEvent.keyDown(dialog, { key: 'Enter' });
    expect(useAppStore.getState().openTabs).toEqual([{ id: 'web/src/main.tsx', title: 'main.tsx', type: 'file' }]);
    expect(useAppStore.getState().quickOpenOpen).toBe(false);
  });

  it('marks whole characters on paths with non-ASCII text, whose match offsets come in bytes', async () => {
    vi.useFakeTimers();
    // Offsets as the backend counts them: UTF-8 bytes of the path ("é" and "ï" take two, the wave four).
    const nonAscii = [
      { path: 'café/naïve.md', name: 'naïve.md', matchIndices: [8, 9, 10, 11] },
      { path: '🌊/wave.txt', name: 'wave.txt', matchIndices: [5, 10] },
      { path: '🌊.md', name: '🌊.md', matchIndices: [0, 1, 2, 3] },
    ];
    installIpc({ search_files: { value: nonAscii } });
    useAppStore.setState({ quickOpenOpen: true });
    render(<QuickOpenDialog />);
    fireEvent.change(screen.getByPlaceholderText('Type to search files...'), { target: { value: 'x' } });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    });
    const marks = screen.getAllByRole('option').map((o) => within(o).queryAllByText((_t, el) => el?.tagName === 'MARK').map((m) => m.textContent));
    expect(marks).toEqual([['ïve', 'ïve'], ['w', 't', 'w', 't'], ['🌊', '🌊']]);
  });

  it('empties at once on a cleared query, says when nothing matched and shows a failed search', async () => {
    vi.useFakeTimers();
    let answer: { value: unknown } | { error: unknown } = { value: [] };
    const { sent } = installIpc({ search_files: () => answer });
    useAppStore.setState({ quickOpenOpen: true });
    render(<QuickOpenDialog />);
    const input = screen.getByPlaceholderText('Type to search files...');
    fireEvent.change(input, { target: { value: 'zz' } });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    });
    expect(screen.getByText('No files found')).toBeTruthy();
    fireEvent.change(input, { target: { value: 'x' } });
    fireEvent.change(input, { target: { value: '' } });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS * 2);
    });
    expect(sent.filter((m) => m.cmd === 'search_files')).toHaveLength(1);
    expect(screen.queryByText('No files found')).toBeNull();

    answer = { error: 'No project is open' };
    fireEvent.change(input, { target: { value: 'a' } });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    });
    expect(screen.getByRole('alert').textContent).toBe('No project is open');
    fireEvent.keyDown(screen.getByRole('dialog', { name: 'Quick open' }), { key: 'Escape' });
    expect(useAppStore.getState().quickOpenOpen).toBe(false);
  });

  it('drops the answer of a search whose query was cleared before it came back', async () => {
    vi.useFakeTimers();
    installIpc({ search_files: { value: results } });
    const held = holdAnswers('search_files');
    useAppStore.setState({ quickOpenOpen: true });
    render(<QuickOpenDialog />);
    const input = screen.getByPlaceholderText('Type to search files...');
    fireEvent.change(input, { target: { value: 'ma' } });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    });
    expect(held.order).toEqual(['search_files']);
    fireEvent.change(input, { target: { value: '' } });
    await act(async () => {
      held.release();
      await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    });
    expect(screen.queryAllByRole('option')).toHaveLength(0);
    fireEvent.keyDown(screen.getByRole('dialog', { name: 'Quick open' }), { key: 'Enter' });
    expect(useAppStore.getState().openTabs).toEqual([]);
  });
});

describe('shortcuts help and Escape', () => {
  it('lists the groups in order and leaves out hidden tab numbers', () => {
    const sections = helpSections(shortcutTable());
    expect(sections.map((s) => s.group)).toEqual(['Global', 'Tabs', 'Navigation']);
    expect(sections[1].entries.map((e) => e.id)).toEqual(['close-tab', 'switch-tab-1', 'switch-tab-9']);
    useAppStore.setState({ shortcutsModalOpen: true });
    render(<ShortcutsHelpModal />);
    const dialog = screen.getByRole('dialog', { name: 'Keyboard shortcuts' });
    expect(within(dialog).getAllByRole('heading', { level: 3 }).map((h) => h.textContent)).toEqual(['Global', 'Tabs', 'Navigation']);
    expect(within(dialog).queryByText('Switch to tab 4')).toBeNull();
    expect(within(dialog).getByText('Quick open').nextElementSibling?.querySelectorAll('kbd')).toHaveLength(2);
  });

  it('Escape closes only the first open overlay, and nothing while a modal dialog is open', () => {
    installIpc({ telemetry_track: { value: null } });
    const table = shortcutTable();
    useAppStore.setState({ shortcutsModalOpen: true, settingsOpen: true, newSessionPopoverOpen: true });
    const area = document.createElement('textarea');
    const first = key({ key: 'Escape' }, area);
    expect(handleShortcut(first, table, false)).toBe(true);
    expect(first.defaultPrevented).toBe(true);
    const after = () => {
      const s = useAppStore.getState();
      return [s.shortcutsModalOpen, s.newSessionPopoverOpen, s.settingsOpen];
    };
    expect(after()).toEqual([false, true, true]);
    handleShortcut(key({ key: 'Escape' }), table, false);
    expect(after()).toEqual([false, false, true]);

    const modal = document.createElement('dialog');
    modal.setAttribute('open', '');
    document.body.append(modal);
    const held = key({ key: 'Escape' });
    handleShortcut(held, table, false);
    expect(held.defaultPrevented).toBe(false);
    expect(after()).toEqual([false, false, true]);
    modal.remove();
    handleShortcut(key({ key: 'Escape' }), table, false);
    expect(after()).toEqual([false, false, false]);
    const nothing = key({ key: 'Escape' });
    handleShortcut(nothing, table, false);
    expect(nothing.defaultPrevented).toBe(false);
  });

  it('matches keys with exact modifiers and skips field-only shortcuts in text fields', () => {
    installIpc({ telemetry_track: { value: null } });
    const table = shortcutTable();
    const area = document.createElement('textarea');
    const cases: [string, KeyboardEventInit, HTMLElement | undefined, string | null][] = [
      ['ctrl+n in a text area', { key: 'n', ctrlKey: true }, area, null],
      ['ctrl+n', { key: 'n', ctrlKey: true }, undefined, 'new'],
      ['ctrl+shift+n', { key: 'N', ctrlKey: true, shiftKey: true }, undefined, null],
      ['ctrl+alt+p', { key: 'p', ctrlKey: true, altKey: true }, undefined, null],
      ['ctrl+P (caps)', { key: 'P', ctrlKey: true }, undefined, 'quick'],
      ['ctrl+shift+?', { key: '?', ctrlKey: true, shiftKey: true }, undefined, 'help'],
      ['meta+p off the Mac', { key: 'p', metaKey: true }, undefined, null],
    ];
    for (const [name, init, target, opened] of cases) {
      useAppStore.setState({ newSessionPopoverOpen: false, quickOpenOpen: false, shortcutsModalOpen: false });
      handleShortcut(key(init, target), table, false);
      const s = useAppStore.getState();
      const got = s.newSessionPopoverOpen ? 'new' : s.quickOpenOpen ? 'quick' : s.shortcutsModalOpen ? 'help' : null;
      expect([name, got]).toEqual([name, opened]);
    }
  });
});

describe('window title', () => {
  const exec = (taskId: string, stage: string, status: StageExecution['status'] = 'running'): StageExecution => ({
    taskId,
    stage,
    status,
    progress: 0,
    startedAt: '2026-06-01T00:00:00Z',
  });
  const summary = (id: string, phase: number, totalPhases: number) => ({ id, phase, totalPhases }) as TaskSummary;

  it('says what the running agents do', () => {
    const cases: [string, Record<string, StageExecution>, Record<string, TaskSummary>, string][] = [
      ['none running', { a: exec('a', 'scope', 'completed') }, {}, 'quorvel>'],
      ['two running', { a: exec('a', 'scope'), b: exec('b', 'review') }, {}, 'quorvel> — 2 agents running'],
      ['implementing a phase', { a: exec('a', 'implementation') }, { a: summary('a', 1, 3) }, 'quorvel> — Implementing Phase 2 of 3'],
      ['past the last phase', { a: exec('a', 'implementation') }, { a: summary('a', 3, 3) }, 'quorvel> — Implementing Phase 3 of 3'],
      ['no phase plan', { a: exec('a', 'implementation') }, { a: summary('a', 0, 0) }, 'quorvel> — Implementing'],
      ['an unknown stage', { a: exec('a', 'polish') }, {}, 'quorvel> — polish'],
    ];
    for (const [name, executions, tasks, title] of cases) expect([name, windowTitle(executions, tasks)]).toEqual([name, title]);
  });
});
