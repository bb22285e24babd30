// Which of the project's records a change the watcher reported under `.quorvel/` may have changed.

// The part of a path below the project's `.quorvel` folder ('' for the folder itself), or null
// for a path outside it.
function belowRecords(path: string): string | null {
  if (path.endsWith('/.quorvel')) return '';
  const at = path.lastIndexOf('/.quorvel/');
  return at < 0 ? null : path.slice(at + '/.quorvel/'.length);
}

// Whether one of `paths` may have changed the record at `relative` in the project's `.quorvel`
// folder (a file, or a folder with everything in it): a path naming it or lying inside it, or one
// naming a folder that holds it, the `.quorvel` folder itself included, which the watcher reports
// when such a folder was put back whole or when it lost track of which files changed.
export function touchesRecord(paths: readonly string[], relative: string): boolean {
  return paths.some((path) => {
    const below = belowRecords(path);
    if (below === null) return false;
    return below === '' || below === relative || relative.startsWith(`${below}/`) || below.startsWith(`${relative}/`);
  });
}
