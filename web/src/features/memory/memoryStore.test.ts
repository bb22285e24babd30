import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { installIpc, removeIpc, type Answer } from '../../testing/fakeHost';
import { useMemoryStore } from './memoryStore';

const entry = (id: string, extra: Record<string, unknown> = {}) => ({
  id,
  category: 'decision',
  categoryLabel: 'Decisions',
  file: 'decisions.md',
  summary: `Summary ${id}`,
  content: 'Body',
  importance: 0.6,
  sourceTaskId: 'task-1',
  createdAt: '2026-01-01T00:00:00Z',
  updatedAt: '2026-01-01T00:00:00Z',
  useCount: 0,
  archived: false,
  ...extra,
});

const health = { categories: [], tasksSinceConsolidation: 0, totalActive: 1, totalArchived: 0 };

function backend(overrides: Record<string, Answer | ((args: unknown) => Answer)> = {}) {
  return installIpc({
    list_memory_entries: { value: [entry('A'), entry('B')] },
    get_memory_health: { value: health },
    get_recent_memory_reads: { value: [{ entryId: 'A', taskId: 'task-1', stage: 'scope', timestamp: 't' }] },
    get_consolidation_failures: { value: [{ id: 'F1', taskId: 'task-1', error: 'boom', timestamp: 't', retried: false, dismissed: false }] },
    detect_external_edits: { value: [] },
    ...overrides,
  });
}

const store = () => useMemoryStore.getState();

beforeEach(() => store().reset());
afterEach(() => removeIpc());

describe('memory store', () => {
  it('loads the five reads once however often it is asked while loading', async () => {
    const { sent } = backend();
    await Promise.all([store().loadAll(), store().loadAll()]);
    expect(sent.map((m) => m.cmd).sort()).toEqual([
      'detect_external_edits',
      'get_consolidation_failures',
      'get_memory_health',
      'get_recent_memory_reads',
      'list_memory_entries',
    ]);
    expect(sent.find((m) => m.cmd === 'list_memory_entries')?.args).toEqual({ includeArchived: false });
    expect(sent.find((m) => m.cmd === 'get_recent_memory_reads')?.args).toEqual({ limit: 20 });
    expect([...store().entries.keys()]).toEqual(['A', 'B']);
    expect(store().failures).toHaveLength(1);
    expect(store().loading).toBe(false);
    await store().loadAll();
    expect(sent).toHaveLength(10);
  });

  it('ticking "Show archived" during a load brings the archived list, though the earlier answer lands last', async () => {
    const { sent, postMessage } = backend({
      list_memory_entries: (args) => ({ value: (args as { includeArchived: boolean }).includeArchived ? [entry('A'), entry('X', { archived: true })] : [entry('A')] }),
    });
    // The first list (asked without the archived entries) is held until the second has landed.
    const answer = postMessage.getMockImplementation()!;
    let release: () => void = () => undefined;
    const held = new Promise<void>((resolve) => (release = resolve));
    let first = true;
    window.webkit!.messageHandlers!.ipc!.postMessage = (text: string) => {
      if (first && text.includes('list_memory_entries')) {
        first = false;
        return held.then(() => answer(text));
      }
      return answer(text);
    };
    const unarchived = store().loadAll();
    const ticked = store().setShowArchived(true);
    await vi.waitFor(() => expect(sent.filter((m) => m.cmd === 'list_memory_entries').map((m) => m.args)).toContainEqual({ includeArchived: true }));
    await ticked;
    release();
    await unarchived;
    expect(store().showArchived).toBe(true);
    expect([...store().entries.keys()]).toEqual(['A', 'X']);
    expect(store().loading).toBe(false);
  });

  it('keeps the previous entries when one read of a load fails', async () => {
    backend();
    await store().loadAll();
    backend({ get_recent_memory_reads: { error: 'Failed to read usage.log.jsonl: denied' } });
    await store().loadAll();
    expect(store().error).toBe('Failed to read usage.log.jsonl: denied');
    expect([...store().entries.keys()]).toEqual(['A', 'B']);
    expect(store().loading).toBe(false);
  });

  it.each([
    ['hidden', false, ['B'], undefined],
    ['shown', true, ['A', 'B'], true],
  ])('archiving while archived entries are %s', async (_label, showArchived, kept, archivedFlag) => {
    backend({ archive_memory_entry: { value: { ...entry('A'), archived: true } } });
    await store().loadAll();
    useMemoryStore.setState({ showArchived, selectedEntryId: 'A' });
    await store().archiveEntry('A');
    expect([...store().entries.keys()]).toEqual(kept);
    expect(store().entries.get('A')?.archived).toBe(archivedFlag);
    expect(store().selectedEntryId).toBeNull();
  });

  it('merges an updated entry over the one held and sends absent fields as null', async () => {
    const { sent } = backend({ update_memory_entry: { value: { id: 'A', summary: 'New', importance: 1 } } });
    await store().loadAll();
    await store().updateEntry({ id: 'A', summary: 'New' });
    expect(sent.find((m) => m.cmd === 'update_memory_entry')?.args).toEqual({
      id: 'A',
      summary: 'New',
      content: null,
      importance: null,
    });
    expect(store().entries.get('A')).toMatchObject({ summary: 'New', importance: 1, file: 'decisions.md' });
  });

  it('passes a failed edit on with its message', async () => {
    backend({ update_memory_entry: { error: 'Memory entry not found: A' } });
    await expect(store().updateEntry({ id: 'A' })).rejects.toBe('Memory entry not found: A');
    expect(store().error).toBe('Memory entry not found: A');
  });

  it('selects the new entry after a supersede reloads', async () => {
    backend({ supersede_memory_entry: { value: entry('C', { supersedes: 'A' }) } });
    await store().supersedeEntry({ oldId: 'A', summary: 's', content: 'c', importance: 0.5 });
    expect(store().selectedEntryId).toBe('C');
  });

  it('asks for one consolidation at a time and clears the mark when it fails', async () => {
    const { sent } = backend({ run_consolidation: { value: 'Consolidation started for task-1 (session: s)' } });
    await store().triggerConsolidation();
    await store().triggerConsolidation();
    expect(sent.filter((m) => m.cmd === 'run_consolidation')).toEqual([{ cmd: 'run_consolidation', args: { taskId: null } }]);
    expect(store().consolidationPending).toBe(true);

    store().reset();
    backend({ run_consolidation: { error: 'Concurrency limit reached: 4/4 PTY sessions active' } });
    await expect(store().triggerConsolidation()).rejects.toBe('Concurrency limit reached: 4/4 PTY sessions active');
    expect(store().consolidationPending).toBe(false);
    expect(store().error).toBe('Concurrency limit reached: 4/4 PTY sessions active');
  });

  it('clears the mark and hands on the answer when the backend had nothing to consolidate', async () => {
    backend({ run_consolidation: { value: 'No tasks to consolidate' } });
    await expect(store().triggerConsolidation()).resolves.toBe('No tasks to consolidate');
    expect(store().consolidationPending).toBe(false);
    expect(store().error).toBeNull();
  });

  it('refreshes the failures after a retry, also a failed one', async () => {
    let listed = 0;
    backend({
      retry_consolidation_failure: { error: 'Consolidation failure not found: F1' },
      get_consolidation_failures: () => {
        listed += 1;
        return { value: [] };
      },
    });
    await expect(store().retryFailure('F1')).rejects.toBe('Consolidation failure not found: F1');
    expect(listed).toBe(1);
    expect(store().failures).toEqual([]);
  });

  it('drops a dismissed failure and a resolved edit from their lists', async () => {
    backend({ dismiss_consolidation_failure: { value: null }, resolve_external_edit: { value: null } });
    useMemoryStore.setState({
      failures: [{ id: 'F1', taskId: 't', error: 'e', timestamp: 't', retried: false, dismissed: false }],
      pendingExternalEdits: [{ file: 'decisions.md', detectedAt: 't', currentHash: 'h' }],
    });
    await store().dismissFailure('F1');
    await store().resolveExternalEdit('decisions.md', 'reload');
    expect(store().failures).toEqual([]);
    expect(store().pendingExternalEdits).toEqual([]);
  });
});
