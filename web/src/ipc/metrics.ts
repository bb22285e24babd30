// In-memory diagnostic counters of command calls, event subscriptions, title changes and renders.
// Nothing in the page shows them; they are read through `snapshot` (and `subscribe`) by tooling.

export interface IpcTiming {
  end(): void;
}

export interface IpcCounter {
  count: number;
  totalDurationMs: number;
}

export interface ListenerCounter {
  listens: number;
  unlistens: number;
}

export interface IpcMetricsSnapshot {
  windowMs: number;
  scenario: string | null;
  ipc: Record<string, IpcCounter>;
  listeners: Record<string, ListenerCounter>;
  setTitleCount: number;
  renderCounts: Record<string, number>;
}

type Listener = () => void;

function now(): number {
  if (typeof performance !== 'undefined' && typeof performance.now === 'function') return performance.now();
  return Date.now();
}

function scheduleFrame(run: () => void): void {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => run());
  else setTimeout(run, 16);
}

export function createIpcMetrics() {
  let windowStart = now();
  let scenario: string | null = null;
  let ipc = new Map<string, IpcCounter>();
  let listeners = new Map<string, ListenerCounter>();
  let setTitleCount = 0;
  let renderCounts = new Map<string, number>();
  const subscribers = new Set<Listener>();
  let notifyPending = false;

  // Many changes within one frame give one notification.
  function changed(): void {
    if (notifyPending) return;
    notifyPending = true;
    scheduleFrame(() => {
      notifyPending = false;
      for (const subscriber of Array.from(subscribers)) {
        try {
          subscriber();
        } catch (error) {
          console.error('[quorvel] ipc metrics subscriber failed:', error);
        }
      }
    });
  }

  function listenerCounter(event: string): ListenerCounter {
    let counter = listeners.get(event);
    if (!counter) {
      counter = { listens: 0, unlistens: 0 };
      listeners.set(event, counter);
    }
    return counter;
  }

  function clearCounters(): void {
    ipc = new Map();
    listeners = new Map();
    setTitleCount = 0;
    renderCounts = new Map();
  }

  return {
    recordIpcStart(name: string): IpcTiming {
      const started = now();
      let ended = false;
      return {
        end() {
          if (ended) return;
          ended = true;
          const counter = ipc.get(name) ?? { count: 0, totalDurationMs: 0 };
          ipc.set(name, { count: counter.count + 1, totalDurationMs: counter.totalDurationMs + (now() - started) });
          changed();
        },
      };
    },
    recordListen(event: string): void {
      listenerCounter(event).listens += 1;
      changed();
    },
    recordUnlisten(event: string): void {
      listenerCounter(event).unlistens += 1;
      changed();
    },
    recordSetTitle(): void {
      setTitleCount += 1;
      changed();
    },
    recordRender(name: string): void {
      renderCounts.set(name, (renderCounts.get(name) ?? 0) + 1);
      changed();
    },
    snapshot(): IpcMetricsSnapshot {
      const copy = <V extends object>(m: Map<string, V>) =>
        Object.fromEntries(Array.from(m, ([k, v]) => [k, { ...v }])) as Record<string, V>;
      return {
        windowMs: now() - windowStart,
        scenario,
        ipc: copy(ipc),
        listeners: copy(listeners),
        setTitleCount,
        renderCounts: Object.fromEntries(renderCounts),
      };
    },
    reset(): void {
      clearCounters();
      scenario = null;
      windowStart = now();
      changed();
    },
    markScenarioStart(name: string): void {
      scenario = name;
      windowStart = now();
      clearCounters();
      changed();
    },
    markScenarioEnd(name: string): void {
      if (scenario !== name) return;
      scenario = null;
      changed();
    },
    subscribe(listener: Listener): () => void {
      subscribers.add(listener);
      return () => {
        subscribers.delete(listener);
      };
    },
  };
}

export type IpcMetrics = ReturnType<typeof createIpcMetrics>;

export const ipcMetrics: IpcMetrics = createIpcMetrics();
