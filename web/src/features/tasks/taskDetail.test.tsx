import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { setCrashReportClient } from '../../app/observability/crashReporter';
import { emit, holdAnswers, installIpc } from '../../testing/fakeHost';
import { CACHE_LIMIT, cachedTask, readTaskShared, resetTaskDetailCache, storeInCache, useTaskDetail } from './taskDetail';

const record = (id: string, title = id) => ({ id, title, stage: 'scope', status: 'active', type: 'task', phase: 0, totalPhases: 0, body: '' });

function Reader({ id, label }: { id: string; label: string }) {
  const { task, error, loading } = useTaskDetail(id);
  return (
    <p data-testid={label}>
      {loading ? 'loading' : ''}|{task?.title ?? ''}|{error ?? ''}
    </p>
  );
}

async function settle() {
  await act(async () => {
    await Promise.resolve();
    await Promise.resolve();
  });
}

describe('task-detail reader', () => {
  let reads: string[];
  beforeEach(() => {
    vi.useFakeTimers();
    reads = [];
    installIpc({
      read_task: (args) => {
        const id = (args as { id: string }).id;
        reads.push(id);
        if (id === 'gone') return { error: 'Task not found: gone' };
        return { value: record(id, `${id} #${reads.length}`) };
      },
    });
  });
  afterEach(() => {
    resetTaskDetailCache();
    setCrashReportClient(null);
    vi.useRealTimers();
  });

  it('two readers of one task mounting together make one call', async () => {
    render(
      <>
        <Reader id="t1" label="a" />
        <Reader id="t1" label="b" />
      </>,
    );
    await settle();
    expect(reads).toEqual(['t1']);
    expect(screen.getByTestId('a').textContent).toBe('|t1 #1|');
    expect(screen.getByTestId('b').textContent).toBe('|t1 #1|');
  });

  it('a burst of change events gives one refetch 300 ms after the last', async () => {
    render(<Reader id="t1" label="a" />);
    await settle();
    for (let i = 0; i < 10; i += 1) {
      act(() => emit('fs:quorvel-changed', { paths: [], affectedTaskIds: ['t1'] }));
      await act(async () => vi.advanceTimersByTime(100));
    }
    expect(reads).toEqual(['t1']);
    await act(async () => vi.advanceTimersByTime(200));
    await settle();
    expect(reads).toEqual(['t1', 't1']);
    expect(screen.getByTestId('a').textContent).toBe('|t1 #2|');
  });

  it('a change without affected ids refetches every mounted reader at once', async () => {
    render(
      <>
        <Reader id="t1" label="a" />
        <Reader id="t2" label="b" />
      </>,
    );
    await settle();
    act(() => emit('fs:quorvel-changed', { paths: ['/r/.quorvel/x'] }));
    await settle();
    expect(reads.sort()).toEqual(['t1', 't1', 't2', 't2']);
  });

  it('shows the backend error for a deleted task without a crash report', async () => {
    const capture = vi.fn();
    setCrashReportClient({ captureException: capture, startSpan: (_o, run) => run() });
    render(<Reader id="gone" label="a" />);
    await settle();
    expect(screen.getByTestId('a').textContent).toBe('||Task not found: gone');
    expect(capture).not.toHaveBeenCalled();
  });

  it('a remounted reader shows the cached record without reading again', async () => {
    const { unmount } = render(<Reader id="t1" label="a" />);
    await settle();
    unmount();
    render(<Reader id="t1" label="a" />);
    expect(screen.getByTestId('a').textContent).toBe('|t1 #1|');
    await settle();
    expect(reads).toEqual(['t1']);
  });

  it('a reader mounted while a change is being read shows the record that read brings', async () => {
    const first = render(<Reader id="t1" label="a" />);
    await settle();
    first.unmount();
    // The task changes while its tab is in the background: the cached record is read again.
    const held = holdAnswers('read_task');
    act(() => emit('fs:quorvel-changed', { paths: ['/r/.quorvel/tasks/t1/state.json'], affectedTaskIds: ['t1'] }));
    await act(async () => vi.advanceTimersByTime(300));
    expect(held.order).toEqual(['read_task']);
    // Its tab is brought back before the answer is in.
    render(<Reader id="t1" label="a" />);
    expect(screen.getByTestId('a').textContent).toContain('|t1 #1|');
    held.release();
    await settle();
    await settle();
    expect(screen.getByTestId('a').textContent).toBe('|t1 #2|');
    expect(reads).toEqual(['t1', 't1']);
  });

  it('keeps the 20 most recently stored records', async () => {
    for (let i = 0; i <= CACHE_LIMIT; i += 1) storeInCache(`t${i}`, record(`t${i}`) as never);
    expect(cachedTask('t0')).toBeUndefined();
    expect(cachedTask('t1')).toBeDefined();
    storeInCache('t1', record('t1') as never);
    storeInCache('new', record('new') as never);
    expect(cachedTask('t1')).toBeDefined();
    expect(cachedTask('t2')).toBeUndefined();
  });

  // The figures themselves, not the module's constants: a changed size or delay fails here.
  it.each([
    [20, []],
    [21, ['r0']],
    [25, ['r0', 'r1', 'r2', 'r3', 'r4']],
  ])('storing %i records keeps the newest 20 (dropped: %j)', (count, dropped) => {
    for (let i = 0; i < count; i += 1) storeInCache(`r${i}`, record(`r${i}`) as never);
    const kept = Array.from({ length: count }, (_, i) => `r${i}`).filter((id) => cachedTask(id));
    expect(kept).toHaveLength(20);
    expect(Array.from({ length: count }, (_, i) => `r${i}`).filter((id) => !cachedTask(id))).toEqual(dropped);
  });

  it.each([
    ['a reader', true, 'reader'],
    ['a cached task whose reader closed', false, 'cache'],
  ])('%s is read again 300 ms after a change, not a millisecond sooner', async (_name, stays) => {
    const { unmount } = render(<Reader id="t1" label="a" />);
    await settle();
    if (!stays) unmount();
    const before = reads.length;
    act(() => emit('fs:quorvel-changed', { paths: [], affectedTaskIds: ['t1'] }));
    await act(async () => vi.advanceTimersByTime(299));
    await settle();
    expect(reads.length).toBe(before);
    await act(async () => vi.advanceTimersByTime(1));
    await settle();
    expect(reads.slice(before)).toEqual(['t1']);
  });

  it('a reader told of a change does not take a read that began before it', async () => {
    // Two readers of one task (a stage panel and the status bar); the panel's own refetch is under
    // way when the task changes: the status bar must not settle for that older read's answer.
    let version = 1;
    let open: () => void = () => undefined;
    let gate: Promise<void> | null = null;
    const { postMessage } = installIpc({ read_task: () => ({ value: record('t1', `t1 v${version}`) }) });
    const answer = postMessage.getMockImplementation()!;
    postMessage.mockImplementation(async (text: string) => {
      const answered = answer(text);  // the record as it is when the read begins
      if (gate) await gate;
      return answered;
    });
    let refetchPanel: () => void = () => undefined;
    function Panel() {
      const { task, refetch } = useTaskDetail('t1');
      refetchPanel = refetch;
      return <p data-testid="panel">{task?.title ?? ''}</p>;
    }
    render(
      <>
        <Panel />
        <Reader id="t1" label="bar" />
      </>,
    );
    await settle();
    expect(screen.getByTestId('bar').textContent).toBe('|t1 v1|');
    gate = new Promise<void>((resolve) => (open = resolve));
    act(() => refetchPanel());
    version = 2;
    act(() => emit('fs:quorvel-changed', { paths: ['/r/.quorvel/tasks/t1/state.json'], affectedTaskIds: ['t1'] }));
    await act(async () => vi.advanceTimersByTime(300));
    gate = null;
    open();
    for (let i = 0; i < 4; i += 1) await settle();
    expect(screen.getByTestId('panel').textContent).toBe('t1 v2');
    expect(screen.getByTestId('bar').textContent).toBe('|t1 v2|');
    expect(cachedTask('t1')?.title).toBe('t1 v2');
  });

  it('merges concurrent shared reads', async () => {
    const [a, b] = [readTaskShared('t9'), readTaskShared('t9')];
    expect(a).toBe(b);
    await a;
    await readTaskShared('t9');
    expect(reads).toEqual(['t9', 't9']);
  });
});
