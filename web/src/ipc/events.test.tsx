import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { emit, installHostRegistry } from '../testing/fakeHost';
import { setCrashReportClient } from '../app/observability/crashReporter';
import { LISTEN_FAILURE_CATEGORY, listenBackendEvent, useBackendEvent } from './events';
import { ipcMetrics } from './metrics';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

beforeEach(() => {
  installHostRegistry();
  ipcMetrics.reset();
});
afterEach(() => {
  setCrashReportClient(null);
  vi.restoreAllMocks();
});

describe('host event registry (index.html)', () => {
  it('delivers an event to every handler of its name only, with name, id and payload', () => {
    const a = vi.fn();
    const b = vi.fn();
    const other = vi.fn();
    window.__quorvelHost!.listen('pty:exit', a);
    window.__quorvelHost!.listen('pty:exit', b);
    window.__quorvelHost!.listen('pty:output', other);
    emit('pty:exit', { sessionId: 's1', exitCode: 0 });
    expect(a).toHaveBeenCalledWith({ event: 'pty:exit', id: expect.any(Number), payload: { sessionId: 's1', exitCode: 0 } });
    expect(b).toHaveBeenCalledTimes(1);
    expect(other).not.toHaveBeenCalled();
  });

  it('keeps delivering to the other handlers when one throws', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const after = vi.fn();
    window.__quorvelHost!.listen('x', () => {
      throw new Error('handler bug');
    });
    window.__quorvelHost!.listen('x', after);
    emit('x', 1);
    expect(after).toHaveBeenCalledTimes(1);
    expect(error).toHaveBeenCalledTimes(1);
  });

  it('does not call a handler that an earlier handler of the same event released', () => {
    const late = vi.fn();
    let lateId = 0;
    window.__quorvelHost!.listen('x', () => window.__quorvelHost!.unlisten('x', lateId));
    lateId = window.__quorvelHost!.listen('x', late);
    emit('x', null);
    expect(late).not.toHaveBeenCalled();
  });
});

describe('listenBackendEvent', () => {
  it('delivers events emitted after subscribing, never those emitted before', async () => {
    const handler = vi.fn();
    emit('quorvel:backlog-changed', { before: true });
    await listenBackendEvent('quorvel:backlog-changed', handler);
    emit('quorvel:backlog-changed', { after: true });
    expect(handler.mock.calls.map(([e]) => e.payload)).toEqual([{ after: true }]);
  });

  it('releases once: a second call neither unregisters again nor counts again', async () => {
    const unlisten = vi.spyOn(window.__quorvelHost!, 'unlisten');
    const handler = vi.fn();
    const release = await listenBackendEvent('pty:output', handler);
    release();
    release();
    emit('pty:output', {});
    expect(handler).not.toHaveBeenCalled();
    expect(unlisten).toHaveBeenCalledTimes(1);
    expect(ipcMetrics.snapshot().listeners['pty:output']).toEqual({ listens: 1, unlistens: 1 });
  });

  it('swallows a failure of the host while releasing', async () => {
    vi.spyOn(window.__quorvelHost!, 'unlisten').mockImplementation(() => {
      throw new Error('gone');
    });
    const release = await listenBackendEvent('pty:output', vi.fn());
    expect(() => release()).not.toThrow();
  });

  it('rejects when registration fails, and counts nothing', async () => {
    vi.spyOn(window.__quorvelHost!, 'listen').mockImplementation(() => {
      throw 'registry refused';
    });
    await expect(listenBackendEvent('pty:exit', vi.fn())).rejects.toBe('registry refused');
    delete window.__quorvelHost;
    await expect(listenBackendEvent('pty:exit', vi.fn())).rejects.toMatch(/event registry is missing/);
    expect(ipcMetrics.snapshot().listeners).toEqual({});
  });
});

describe('useBackendEvent', () => {
  let container: HTMLDivElement;
  let root: Root;
  const seen: string[] = [];
  let readyStates: boolean[] = [];

  function Probe({ name, tag }: { name: string; tag: string }) {
    const ready = useBackendEvent<string>(name, (payload) => seen.push(`${tag}:${payload}`));
    readyStates.push(ready);
    return null;
  }

  beforeEach(() => {
    seen.length = 0;
    readyStates = [];
    container = document.createElement('div');
    root = createRoot(container);
  });

  const settle = () => act(async () => {});

  it('becomes ready and hands the payload to the newest handler, with one registration', async () => {
    const listen = vi.spyOn(window.__quorvelHost!, 'listen');
    await act(async () => root.render(<Probe name="quorvel:sync-toast" tag="first" />));
    expect(readyStates.at(-1)).toBe(true);
    await act(async () => root.render(<Probe name="quorvel:sync-toast" tag="second" />));
    emit('quorvel:sync-toast', 'hello');
    expect(seen).toEqual(['second:hello']);
    expect(listen).toHaveBeenCalledTimes(1);
    await act(async () => root.unmount());
  });

  it('moves its registration when the name changes', async () => {
    await act(async () => root.render(<Probe name="a" tag="p" />));
    await act(async () => root.render(<Probe name="b" tag="p" />));
    emit('a', '1');
    emit('b', '2');
    expect(seen).toEqual(['p:2']);
    expect(ipcMetrics.snapshot().listeners).toEqual({ a: { listens: 1, unlistens: 1 }, b: { listens: 1, unlistens: 0 } });
    await act(async () => root.unmount());
    expect(ipcMetrics.snapshot().listeners.b).toEqual({ listens: 1, unlistens: 1 });
  });

  it('leaves nothing behind when unmounted before the registration resolved', async () => {
    const unlisten = vi.spyOn(window.__quorvelHost!, 'unlisten');
    act(() => root.render(<Probe name="pty:exit" tag="p" />));
    act(() => root.unmount());
    // The registration is in place but its promise has not been seen by the hook yet.
    emit('pty:exit', 'early');
    await settle();
    emit('pty:exit', 'late');
    expect(seen).toEqual([]);
    expect(unlisten).toHaveBeenCalledTimes(1);
    expect(readyStates).not.toContain(true);
  });

  it('reports a failed registration once, with the event name, and never throws', async () => {
    const captureException = vi.fn();
    setCrashReportClient({ captureException, startSpan: (_o, run) => run() });
    vi.spyOn(window.__quorvelHost!, 'listen').mockImplementation(() => {
      throw new Error('no registry');
    });
    await act(async () => root.render(<Probe name="mcp:progress" tag="p" />));
    await settle();
    expect(captureException).toHaveBeenCalledTimes(1);
    expect(captureException).toHaveBeenCalledWith(expect.any(Error), {
      tags: { category: LISTEN_FAILURE_CATEGORY },
      extra: { eventName: 'mcp:progress' },
    });
    expect(readyStates.at(-1)).toBe(false);
    await act(async () => root.unmount());
  });
});
