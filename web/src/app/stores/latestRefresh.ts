// A refresh asked for while one runs is not dropped: one more run follows the running one, as that
// one may have read before the change that prompted the ask, and its result would then stay shown.
// Asks while the follow-up waits join it; each ask's promise settles once a run that started after
// it has ended. `join` is the ask of a reader with no change to report: it takes the running run's
// answer, or starts one.
export interface LatestRefresh {
  (): Promise<void>;
  join: () => Promise<void>;
}

export function latestRefresh(run: () => Promise<void>): LatestRefresh {
  let running: Promise<void> | null = null;
  let next: Promise<void> | null = null;
  const start = (): Promise<void> => {
    running = run().finally(() => {
      running = null;
    });
    return running;
  };
  const refresh = () => {
    if (!running) return start();
    next ??= running
      .catch(() => undefined)
      .then(() => {
        next = null;
        return start();
      });
    return next;
  };
  return Object.assign(refresh, { join: () => running ?? start() });
}
