// Which of the project's records a change the watcher reported under `.quorvel/` may have changed.

// Whether one of `paths` may have changed the record at `relative` in the project's `.quorvel`
// folder (a file, or a folder with everything in it): a path naming it or lying inside it, or one
// naming the `.quorvel` folder itself, which the watcher reports when that folder was put back whole
// or when it lost track of which files changed.
export function touchesRecord(paths: readonly string[], relative: string): boolean {
  const record = `/.quorvel/${relative}`;
  return paths.some((p) => p.endsWith('/.quorvel') || p.endsWith(record) || p.includes(`${record}/`));
}
