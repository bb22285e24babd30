// How long a piece of work keeps this test process on the CPU, in milliseconds. A bound on the
// work a parser or highlighter does is set in CPU time: on a machine whose cores are busy with
// other work, wall time stretches with the load (four times over at a load of four per core)
// while the work itself does not.
// The tests run in Node; the page's types know no Node.
declare const process: { cpuUsage(): { user: number; system: number } };

export function cpuMs(): number {
  const { user, system } = process.cpuUsage();
  return (user + system) / 1000;
}

export function cpuTimeOf<T>(work: () => T): { value: T; ms: number } {
  const start = cpuMs();
  const value = work();
  return { value, ms: cpuMs() - start };
}
