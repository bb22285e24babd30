import { act, fireEvent, render, renderHook, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { debounce } from '../../app/keyed';
import { resetStoresForSwitch } from '../../app/projectFlow';
import { useAppStore } from '../../app/stores/appStore';
import { useToastStore } from '../../app/stores/toastStore';
import { emit, installHostRegistry, installIpc, removeIpc, type Answer } from '../../testing/fakeHost';
import { useTaskStore } from '../tasks/taskStore';
import { useConsolidationStore } from './consolidationStore';
import {
  averageHelpfulRate,
  chipLabel,
  groupEntries,
  healthBars,
  lockState,
  relativeAge,
  sortEntries,
  unlockProgress,
  NO_FILTERS,
} from './memoryModel';
import { useMemoryStore, type MemoryEntryView } from './memoryStore';
import MemoryView from './MemoryView';
import { useMemoryAlerts } from './useMemoryAlerts';

const entry = (id: string, extra: Partial<MemoryEntryView> = {}): MemoryEntryView => ({
  id,
  category: 'decision',
  categoryLabel: 'Decisions',
  file: 'decisions.md',
  summary: `Summary ${id}`,
  content: 'Body',
  importance: 0.5,
  sourceTaskId: 'task-1',
  createdAt: '2026-01-01T00:00:00Z',
  updatedAt: '2026-01-01T00:00:00Z',
  useCount: 0,
  archived: false,
  lastUsedAt: null,
  ...extra,
});

describe('memory rules', () => {
  const now = Date.parse('2026-06-01T00:00:00Z');
  it.each([
    ['2026-05-31T23:59:30Z', 'just now'],
    ['2026-05-31T23:00:00Z', '1h'],
    ['2026-05-31T23:15:00Z', '45m'],
    ['2026-05-30T00:00:00Z', '2d'],
    ['2026-03-01T00:00:00Z', '3mo'],
    ['2024-05-01T00:00:00Z', '2y'],
    ['not a time', ''],
  ])('ages %s as %s', (at, age) => expect(relativeAge(at, now)).toBe(age));

  it('counts tabs over the search and importance but not the selected tab, and falls back to All', () => {
    const entries = [
      entry('a', { category: 'pattern', summary: 'Use barrels', importance: 0.9 }),
      entry('b', { category: 'decision', summary: 'Use flock', importance: 0.4 }),
      entry('c', { category: 'decision', summary: 'Tabs', importance: 0.8 }),
    ];
    const all = groupEntries(entries, NO_FILTERS, 'importance');
    expect(all.tabs.map((t) => `${t.label} ${t.count}`)).toEqual(['All 3', 'Patterns 1', 'Decisions 2']);
    expect(all.visible.map((e) => e.id)).toEqual(['a', 'c', 'b']);
    const decisions = groupEntries(entries, { ...NO_FILTERS, tab: 'decision', minImportance: 0.5 }, 'importance');
    expect(decisions.tabs.map((t) => `${t.label} ${t.count}`)).toEqual(['All 2', 'Patterns 1', 'Decisions 1']);
    expect(decisions.visible.map((e) => e.id)).toEqual(['c']);
    const gone = groupEntries(entries, { ...NO_FILTERS, tab: 'pattern', search: 'FLOCK' }, 'importance');
    expect(gone.tab).toBe('all');
    expect(gone.visible.map((e) => e.id)).toEqual(['b']);
  });

  it('sorts by each order with newest first among equals', () => {
    const entries = [
      entry('old', { createdAt: '2026-01-01T00:00:00Z', lastUsedAt: '2026-02-01T00:00:00Z' }),
      entry('new', { createdAt: '2026-01-05T00:00:00Z' }),
      entry('rated', { createdAt: '2026-01-03T00:00:00Z', helpfulCount: 1, noiseCount: 1, lastUsedAt: '2026-01-10T00:00:00Z' }),
    ];
    expect(sortEntries(entries, 'importance').map((e) => e.id)).toEqual(['new', 'rated', 'old']);
    expect(sortEntries(entries, 'recency').map((e) => e.id)).toEqual(['old', 'rated', 'new']);
    expect(sortEntries(entries, 'helpfulness').map((e) => e.id)).toEqual(['rated', 'new', 'old']);
    expect(averageHelpfulRate(entries)).toBe(50);
    expect(averageHelpfulRate([entry('x')])).toBeNull();
  });

  it('sums the categories of one file into its bar', () => {
    const c = (category: string, file: string, countActive: number, softTarget: number) => ({
      category,
      categoryLabel: category,
      file,
      countActive,
      countArchived: 0,
      softTarget,
    });
    expect(
      healthBars([c('pattern', 'project-facts.md', 30, 60), c('convention', 'project-facts.md', 90, 40), c('decision', 'decisions.md', 0, 0)]),
    ).toEqual([
      { file: 'project-facts.md', label: 'Project facts', active: 120, target: 100, fill: 100 },
      { file: 'decisions.md', label: 'Decisions', active: 0, target: 0, fill: 0 },
    ]);
  });

  it('locks until three tasks are completed', () => {
    const base = { tasksLoadingFirstTime: false, memoryLoadingFirstTime: false, entryCount: 0 };
    expect(lockState({ ...base, completed: 2 })).toBe('locked');
    expect(lockState({ ...base, completed: 3 })).toBe('empty');
    expect(lockState({ ...base, completed: 3, entryCount: 1 })).toBe('open');
    expect(lockState({ ...base, completed: 0, tasksLoadingFirstTime: true })).toBe('open');
    expect(unlockProgress(2)).toBe(67);
    expect(chipLabel('task-export-tide-tables')).toBe('export-tide-…');
    expect(chipLabel('abc')).toBe('abc');
  });

  it('debounces a burst into one call after the last', () => {
    vi.useFakeTimers();
    const fn = vi.fn();
    for (let i = 0; i < 5; i++) {
      debounce('k', fn);
      vi.advanceTimersByTime(100);
    }
    expect(fn).not.toHaveBeenCalled();
    vi.advanceTimersByTime(300);
    expect(fn).toHaveBeenCalledTimes(1);
    vi.useRealTimers();
  });
});

const completedTasks = (n: number) =>
  Object.fromEntries(
    Array.from({ length: n }, (_, i) => [`task-${i}`, { id: `task-${i}`, title: `Task ${i}`, status: 'completed', stage: 'release' }]),
  );

function mount(entries: MemoryEntryView[], answers: Record<string, Answer | ((args: unknown) => Answer)> = {}, completed = 3) {
  installHostRegistry();
  useTaskStore.setState({ tasks: completedTasks(completed) as never, hasLoadedOnce: true, loading: false });
  const ipc = installIpc({
    list_memory_entries: { value: entries },
    get_memory_health: { value: { categories: [], tasksSinceConsolidation: 0, totalActive: entries.length, totalArchived: 0 } },
    get_recent_memory_reads: { value: [] },
    get_consolidation_failures: { value: [] },
    detect_external_edits: { value: [] },
    ...answers,
  });
  render(<MemoryView />);
  return ipc;
}

const toasts = () => useToastStore.getState().toasts.map((t) => t.message);

describe('memory view', () => {
  afterEach(() => {
    vi.useRealTimers();
    resetStoresForSwitch();
    useMemoryStore.getState().reset();
    useConsolidationStore.getState().reset();
    useToastStore.setState({ toasts: [] });
    removeIpc();
  });

  it('shows the locked card with the count toward unlocking, and the alerts above it', async () => {
    mount([], {
      get_consolidation_failures: {
        value: [{ id: 'F1', taskId: 'task-9', error: 'Concurrency limit reached: 4/4 PTY sessions active', timestamp: '2026-01-01T00:00:00Z', retried: true, dismissed: false }],
      },
    }, 2);
    const locked = await screen.findByTestId('memory-locked-state');
    expect(within(locked).getByText('Memory is locked')).toBeTruthy();
    expect(within(locked).getByText('2 of 3 tasks completed to unlock memory')).toBeTruthy();
    expect(within(locked).getByRole('progressbar').getAttribute('style')).toContain('--memory-unlock-progress: 67%');
    const card = await screen.findByTestId('consolidation-failure-card');
    expect(card.textContent).toContain('tried once');
  });

  it('offers a first consolidation once unlocked and sends it once', async () => {
    const { sent } = mount([], { run_consolidation: { value: 'Consolidation started for task-0 (session: s)' } });
    const button = await screen.findByRole('button', { name: 'Consolidate now' });
    fireEvent.click(button);
    fireEvent.click(button);
    await waitFor(() => expect(screen.getByRole('button', { name: 'Consolidating…' })).toBeTruthy());
    expect(sent.filter((m) => m.cmd === 'run_consolidation')).toHaveLength(1);
    await waitFor(() => expect(toasts()).toContain('Consolidation queued'));
    act(() => emit('quorvel:consolidation-finished', { taskId: 'task-0', sessionId: 's' }));
    await waitFor(() => expect(screen.getByRole('button', { name: 'Consolidate now' })).toBeTruthy());
  });

  it('says so, and frees the button, when there was nothing to consolidate', async () => {
    mount([], { run_consolidation: { value: 'No tasks to consolidate' } });
    fireEvent.click(await screen.findByRole('button', { name: 'Consolidate now' }));
    await waitFor(() => expect(toasts()).toEqual(['No tasks to consolidate']));
    expect(screen.getByRole('button', { name: 'Consolidate now' })).toBeTruthy();
  });

  it('edits a summary on blur, restores a blank one, and supersedes an entry', async () => {
    let supersededBody: unknown = null;
    const { sent } = mount([entry('A', { summary: 'Tabs' }), entry('B', { summary: 'Other', category: 'pattern' })], {
      update_memory_entry: { value: { ...entry('A'), summary: 'Spaces' } },
      supersede_memory_entry: (args) => {
        supersededBody = args;
        return { value: entry('C', { supersedes: 'A' }) };
      },
    });
    fireEvent.click(await screen.findByText('Tabs'));
    const panel = await screen.findByTestId('memory-inspect-panel');
    const summary = within(panel).getByLabelText('Summary') as HTMLInputElement;
    fireEvent.change(summary, { target: { value: '   ' } });
    fireEvent.blur(summary);
    expect(summary.value).toBe('Tabs');
    expect(sent.filter((m) => m.cmd === 'update_memory_entry')).toHaveLength(0);
    fireEvent.change(summary, { target: { value: ' Spaces ' } });
    fireEvent.blur(summary);
    await waitFor(() => expect(sent.filter((m) => m.cmd === 'update_memory_entry')).toHaveLength(1));
    expect(sent.find((m) => m.cmd === 'update_memory_entry')?.args).toEqual({ id: 'A', summary: 'Spaces', content: null, importance: null });

    fireEvent.click(within(panel).getByRole('button', { name: 'Supersede' }));
    const form = await screen.findByTestId('memory-supersede-form');
    fireEvent.change(within(form).getByLabelText('Successor content'), { target: { value: '  ' } });
    fireEvent.click(within(form).getByRole('button', { name: 'Create successor' }));
    expect(toasts()).toContain('Successor summary and content are required.');
    fireEvent.change(within(form).getByLabelText('Successor content'), { target: { value: 'Four spaces' } });
    fireEvent.click(within(form).getByRole('button', { name: 'Create successor' }));
    await waitFor(() => expect(toasts()).toContain('Successor created; original archived.'));
    expect(supersededBody).toMatchObject({ oldId: 'A', content: 'Four spaces' });
    expect(useMemoryStore.getState().selectedEntryId).toBe('C');
  });

  it('says how many lines of the store did not read', async () => {
    mount([entry('A', { summary: 'Tabs' })], {
      get_memory_health: { value: { categories: [], tasksSinceConsolidation: 0, totalActive: 1, totalArchived: 0, unreadableLines: 2 } },
    });
    const facts = await screen.findByTestId('memory-unreadable-lines');
    expect(facts.textContent).toBe('2 in entries.jsonl, skipped and kept as they are');
  });

  it('shows no unreadable-lines fact for a store that reads whole', async () => {
    mount([entry('A', { summary: 'Tabs' })]);
    await screen.findByText('Tabs');
    expect(screen.queryByTestId('memory-unreadable-lines')).toBeNull();
  });

  it('archives from the panel and closes it while archived entries are hidden', async () => {
    mount([entry('A', { summary: 'Tabs' })], { archive_memory_entry: { value: { ...entry('A'), archived: true } } });
    fireEvent.click(await screen.findByText('Tabs'));
    fireEvent.click(within(await screen.findByTestId('memory-inspect-panel')).getByRole('button', { name: 'Archive' }));
    await waitFor(() => expect(screen.queryByTestId('memory-inspect-panel')).toBeNull());
    expect(toasts()).toContain('Entry archived');
    expect(screen.queryByTestId('memory-entry-row')).toBeNull();
  });

  it('shows a failed edit with the backend text and keeps the old value', async () => {
    mount([entry('A', { summary: 'Tabs' })], { update_memory_entry: { error: 'memory_store_mutex poisoned: poisoned lock: another task failed inside' } });
    fireEvent.click(await screen.findByText('Tabs'));
    const summary = within(await screen.findByTestId('memory-inspect-panel')).getByLabelText('Summary') as HTMLInputElement;
    fireEvent.change(summary, { target: { value: 'New' } });
    fireEvent.blur(summary);
    await waitFor(() => expect(toasts()).toContain('memory_store_mutex poisoned: poisoned lock: another task failed inside'));
    // The draft goes back in the panel's own render, which may follow the toast's.
    await waitFor(() => expect(summary.value).toBe('Tabs'));
    expect(screen.getByRole('alert').textContent).toContain('memory_store_mutex poisoned');
  });

  it.each([
    ['the store file changes', ['/repo/.quorvel/memory/entries.jsonl', '/repo/.quorvel/memory/decisions.md']],
    // Named when the folder was put back whole, or when the watcher lost track of which files changed.
    ['the .quorvel folder is named', ['/repo/.quorvel']],
  ])('reloads the list and the open entry when %s without a memory event', async (_case, paths) => {
    // A pull bringing a collaborator's edit, or the usage sweep folding reads in, rewrites the
    // entries file and sends only the watcher's event.
    let listed: MemoryEntryView[] = [entry('A', { summary: 'Tabs' }), entry('B', { summary: 'Old rule' })];
    mount([], { list_memory_entries: () => ({ value: listed }) });
    fireEvent.click(await screen.findByText('Tabs'));
    const panel = await screen.findByTestId('memory-inspect-panel');
    listed = [entry('A', { summary: 'Spaces', useCount: 7 })];
    act(() => emit('fs:quorvel-changed', { paths, kind: 'modify' }));
    await waitFor(() => expect((within(panel).getByLabelText('Summary') as HTMLInputElement).value).toBe('Spaces'));
    expect(screen.queryByText('Old rule')).toBeNull();
    expect(screen.getAllByTestId('memory-entry-row')).toHaveLength(1);

    // Archived elsewhere: the entry leaves the list and its panel closes.
    listed = [];
    act(() => emit('fs:quorvel-changed', { paths: ['/repo/.quorvel/memory/entries.jsonl'], kind: 'modify' }));
    await waitFor(() => expect(screen.queryByTestId('memory-inspect-panel')).toBeNull());
  });

  it('keeps the content being typed when the entry changes underneath, and follows the entry once it is saved', async () => {
    let listed = [entry('A', { summary: 'Tabs', content: 'Indent with tabs.' })];
    const { sent } = mount([], {
      list_memory_entries: () => ({ value: listed }),
      update_memory_entry: (args) => ({ value: { ...listed[0], content: (args as { content: string }).content } }),
    });
    fireEvent.click(await screen.findByText('Tabs'));
    const panel = await screen.findByTestId('memory-inspect-panel');
    const content = within(panel).getByLabelText('Content') as HTMLTextAreaElement;
    fireEvent.change(content, { target: { value: 'Indent with tabs, except in YAML.' } });

    listed = [entry('A', { summary: 'Tabs everywhere', content: 'Indent with tabs.', useCount: 3 })];
    act(() => emit('memory:entries-changed', { action: 'update', id: 'A', file: 'decisions.md' }));
    await waitFor(() => expect((within(panel).getByLabelText('Summary') as HTMLInputElement).value).toBe('Tabs everywhere'));
    expect(content.value).toBe('Indent with tabs, except in YAML.');

    fireEvent.blur(content);
    await waitFor(() => expect(sent.filter((m) => m.cmd === 'update_memory_entry')).toHaveLength(1));
    expect(sent.find((m) => m.cmd === 'update_memory_entry')?.args).toEqual({ id: 'A', summary: null, content: 'Indent with tabs, except in YAML.', importance: null });
    // Saved: a later edit from elsewhere shows.
    listed = [entry('A', { summary: 'Tabs everywhere', content: 'Indent with tabs, YAML aside.' })];
    act(() => emit('memory:entries-changed', { action: 'update', id: 'A', file: 'decisions.md' }));
    await waitFor(() => expect(content.value).toBe('Indent with tabs, YAML aside.'));
  });

  // An agent or a colleague rewrites the very field the builder is in: the field shows the newer
  // text, and leaving it sends nothing that would write over it.
  it.each([
    ['Summary', { summary: 'Tabs, said a colleague' }, 'Tabs, said a colleague'],
    ['Content', { content: 'Indent with tabs, said the agent.' }, 'Indent with tabs, said the agent.'],
  ])('shows the newer %s written elsewhere while it is typed in, and does not save over it', async (label, newer, shown) => {
    let listed = [entry('A', { summary: 'Tabs', content: 'Indent with tabs.' })];
    const { sent } = mount([], { list_memory_entries: () => ({ value: listed }) });
    fireEvent.click(await screen.findByText('Tabs'));
    const field = within(await screen.findByTestId('memory-inspect-panel')).getByLabelText(label) as HTMLInputElement;
    fireEvent.change(field, { target: { value: 'Typed by the builder' } });

    listed = [entry('A', { summary: 'Tabs', content: 'Indent with tabs.', ...newer })];
    act(() => emit('memory:entries-changed', { action: 'update', id: 'A', file: 'decisions.md' }));
    await waitFor(() => expect(field.value).toBe(shown));
    fireEvent.blur(field);
    await act(async () => undefined);
    expect(sent.filter((m) => m.cmd === 'update_memory_entry')).toEqual([]);
  });

  it('keeps the supersede form and its typing open when the entry changes underneath', async () => {
    let listed = [entry('A', { summary: 'Tabs' })];
    mount([], { list_memory_entries: () => ({ value: listed }) });
    fireEvent.click(await screen.findByText('Tabs'));
    fireEvent.click(within(await screen.findByTestId('memory-inspect-panel')).getByRole('button', { name: 'Supersede' }));
    const form = await screen.findByTestId('memory-supersede-form');
    fireEvent.change(within(form).getByLabelText('Successor content'), { target: { value: 'Spaces, two of them' } });

    listed = [entry('A', { summary: 'Tabs everywhere' })];
    act(() => emit('memory:entries-changed', { action: 'update', id: 'A', file: 'decisions.md' }));
    await waitFor(() => expect(within(form).getByText('Tabs everywhere')).toBeTruthy());
    expect((within(screen.getByTestId('memory-supersede-form')).getByLabelText('Successor content') as HTMLTextAreaElement).value).toBe(
      'Spaces, two of them',
    );
  });

  // An agent writes entries one after another; the view's reload for the first is still reading
  // when the second is announced. Each list is answered as the record stood when it was asked.
  it.each([
    ['an agent announces an entry', () => emit('memory:entries-changed', { action: 'insert', id: 'B', file: 'decisions.md' })],
    ['a pull changes the entries file', () => emit('fs:quorvel-changed', { paths: ['/r/.quorvel/memory/entries.jsonl'] })],
  ])('lists what the record holds when %s while a reload is reading', async (_name, announce) => {
    let listed = [entry('A', { summary: 'First' })];
    let open: () => void = () => undefined;
    let gate: Promise<void> | null = null;
    const { postMessage } = mount([], { list_memory_entries: () => ({ value: listed }) });
    await screen.findByText('First');
    const answer = postMessage.getMockImplementation()!;
    postMessage.mockImplementation(async (text: string) => {
      const answered = answer(text);
      if (gate) await gate;
      return answered;
    });
    gate = new Promise<void>((resolve) => (open = resolve));
    act(() => emit('memory:entries-changed', { action: 'insert', id: 'A', file: 'decisions.md' }));
    await waitFor(() => expect(postMessage.mock.calls.filter(([t]) => String(t).includes('list_memory_entries'))).toHaveLength(2));
    listed = [entry('A', { summary: 'First' }), entry('B', { summary: 'Second' })];
    act(() => announce());
    await act(async () => new Promise((resolve) => setTimeout(resolve, 350)));
    gate = null;
    open();
    expect(await screen.findByText('Second', {}, { timeout: 2000 })).toBeTruthy();
  });

  it('reloads when the entries change and settles an outside edit', async () => {
    let listed = 0;
    const { sent } = mount([], {
      list_memory_entries: () => {
        listed += 1;
        return { value: [entry('A')] };
      },
      detect_external_edits: { value: [{ file: 'decisions.md', detectedAt: 't', lastKnownHash: 'a', currentHash: 'b' }] },
      resolve_external_edit: { value: null },
    });
    const banner = await screen.findByTestId('external-edit-banner');
    act(() => emit('memory:entries-changed', { action: 'insert', id: 'A', file: 'decisions.md' }));
    await waitFor(() => expect(listed).toBe(2));
    fireEvent.click(within(banner).getByRole('button', { name: 'Reload from disk' }));
    await waitFor(() => expect(screen.queryByTestId('external-edit-banner')).toBeNull());
    expect(sent.find((m) => m.cmd === 'resolve_external_edit')?.args).toEqual({ file: 'decisions.md', action: 'reload' });
    expect(toasts()).toContain('Reloaded decisions.md from disk');
  });

  it('draws only the rows near view of a memory of thousands of entries, with space for the rest', async () => {
    const count = 5000;
    mount(Array.from({ length: count }, (_, i) => entry(`E${i}`, { summary: `Entry ${i}` })));
    const rows = await screen.findAllByTestId('memory-entry-row');
    expect(rows.length).toBeLessThan(100);
    const list = document.querySelector<HTMLElement>('.memory-table__rows')!;
    const space = Array.from(list.children)
      .filter((child) => child.getAttribute('aria-hidden') === 'true')
      .reduce((sum, child) => sum + parseFloat((child as HTMLElement).style.height), 0);
    expect(space / (count - rows.length)).toBeCloseTo(33, 5);
    fireEvent.click(rows[3]);
    expect(await screen.findByTestId('memory-inspect-panel')).toBeTruthy();
    expect(rows[3].getAttribute('aria-current')).toBe('true');
  });

  it('ages its times with the clock while nothing in the store changes', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const at = new Date(Date.now() - 10_000).toISOString();
    mount([entry('A', { summary: 'Tabs', createdAt: at, updatedAt: at, lastUsedAt: at })], {
      get_memory_health: {
        value: {
          categories: [],
          tasksSinceConsolidation: 0,
          totalActive: 1,
          totalArchived: 0,
          lastConsolidation: { timestamp: at, entriesCreated: 1, entriesUpdated: 0, entriesArchived: 0 },
        },
      },
      get_consolidation_failures: { value: [{ id: 'F1', taskId: 'task-9', error: 'boom', timestamp: at, retried: false, dismissed: false }] },
    });
    fireEvent.click(await screen.findByText('Tabs'));
    const panel = await screen.findByTestId('memory-inspect-panel');
    const header = screen.getByTestId('memory-health-header');
    const row = screen.getByTestId('memory-entry-row');
    const card = await screen.findByTestId('consolidation-failure-card');
    expect(header.textContent).toContain('just now · 1 added');
    expect(card.textContent).toContain('Failed just now');

    await act(async () => {
      await vi.advanceTimersByTimeAsync(2 * 60 * 60_000);
    });
    expect(header.textContent).toContain('2h · 1 added');
    expect(card.textContent).toContain('Failed 2h');
    for (const where of [row, panel]) {
      expect(where.textContent).toContain('2h');
      expect(where.textContent).not.toContain('just now');
    }
    vi.useRealTimers();
  });

  it("follows failed consolidations in the project's memory record with the memory view closed", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const failure = { id: 'F1', taskId: 'task-9', error: 'boom', timestamp: '2026-01-01T00:00:00Z', retried: false, dismissed: false };
    let failures = [failure];
    installHostRegistry();
    installIpc({ get_consolidation_failures: () => ({ value: failures }), detect_external_edits: { value: [] } });
    useAppStore.setState({ projectPath: '/repo' });
    const alerts = renderHook(() => useMemoryAlerts());
    await waitFor(() => expect(useMemoryStore.getState().failures).toHaveLength(1));

    // A pull brings the record where a collaborator dismissed it: the sidebar's pip goes.
    failures = [];
    act(() => emit('fs:quorvel-changed', { paths: ['/repo/.quorvel/memory/project.json'], kind: 'modify' }));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(400);
    });
    await waitFor(() => expect(useMemoryStore.getState().failures).toHaveLength(0));
    alerts.unmount();
    vi.useRealTimers();
  });
});
