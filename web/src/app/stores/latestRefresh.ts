// A refresh asked for while one runs is not dropped: one more run follows the running one, as that
// one may have read before the change that prompted the ask, and its result would then stay shown.
// Asks while the follow-up waits join it; each ask's promise settles once a run that started after
// it has ended.
export function latestRefresh(run: () => Promise<void>): () => Promise<void> {
  let running: Promise<void> | null = null;
  let next: Promise<void> | null = null;
  const start = (): Promise<void> => {
    running = run().finally(() => {
      running = null;
    });
    return running;
  };
  return () => {
    if (!running) return start();
    next ??= running
      .catch(() => undefined)
      .then(() => {
        next = null;
        return start();
      });
    return next;
  };
}
