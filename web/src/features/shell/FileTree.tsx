// The sidebar's file explorer: directories load their listing when first opened, and again when
// the watcher reports a change in them.
import { useCallback, useEffect, useRef, useState } from 'react';

import { useAppStore } from '../../app/stores/appStore';
import { listDirectory } from '../../ipc/commands';
import { useBackendEvent } from '../../ipc/events';
import type { DirectoryEntry } from '../../ipc/types';
import { showBidiControls } from '../../ui/bidiControls';
import { Icon } from '../../ui/Icon';
import { withoutKey } from '../../app/keyed';

const REVEAL_WAIT_MS = 2000;
// Entries a folder shows. A folder of a hundred thousand files drew as many rows and held the
// window for most of a minute; past this many the rest are counted in a note (quick open still
// finds them), save the one last revealed, which is drawn with them.
export const MAX_FOLDER_ROWS = 1000;

export function FileTree() {
  const [listings, setListings] = useState<Record<string, DirectoryEntry[]>>({});
  const [openDirs, setOpenDirs] = useState<Set<string>>(new Set());
  const [loadingDirs, setLoadingDirs] = useState<Set<string>>(new Set());
  const [revealed, setRevealed] = useState<string | null>(null);
  const revealPath = useAppStore((s) => s.revealPath);
  const openFile = useAppStore((s) => s.openTab);
  const tree = useRef<HTMLDivElement>(null);

  const load = useCallback(async (path: string): Promise<boolean> => {
    setLoadingDirs((s) => new Set(s).add(path));
    try {
      const entries = await listDirectory(path);
      setListings((l) => ({ ...l, [path]: entries }));
      return true;
    } catch {
      return false;
    } finally {
      setLoadingDirs((s) => {
        const next = new Set(s);
        next.delete(path);
        return next;
      });
    }
  }, []);

  useEffect(() => {
    void load('');
  }, [load]);

  // Files added or removed by an agent, a pull or another program reach the page only as the
  // watcher's event. A listed folder holding a named path is read again: an open one at once, what
  // it shows staying in place until the new listing is in; a closed one when it next opens.
  const projectPath = useAppStore((s) => s.projectPath);
  const onChange = (payload: { paths?: string[] } | null) => {
    if (!projectPath) return;
    const root = `${projectPath.replace(/\/+$/, '')}/`;
    const folders = new Set<string>();
    for (const path of payload?.paths ?? []) {
      if (!path.startsWith(root)) continue;
      const inside = path.slice(root.length);
      folders.add(inside.slice(0, Math.max(0, inside.lastIndexOf('/'))));
    }
    for (const folder of folders) {
      if (!listings[folder]) continue;
      if (folder !== '' && !openDirs.has(folder)) {
        setListings((l) => withoutKey(l, folder));
        continue;
      }
      // A folder that can no longer be read shows empty, as a failed first read does.
      listDirectory(folder).then(
        (entries) => setListings((l) => ({ ...l, [folder]: entries })),
        () => setListings((l) => withoutKey(l, folder)),
      );
    }
  };
  useBackendEvent('fs:repo-changed', onChange);
  useBackendEvent('fs:quorvel-changed', onChange);

  useEffect(() => {
    if (!revealPath) return;
    const parts = revealPath.split('/').filter(Boolean);
    setRevealed(parts.join('/'));
    void (async () => {
      for (let i = 1; i <= parts.length; i += 1) {
        const prefix = parts.slice(0, i).join('/');
        if (!(await load(prefix))) break;
        setOpenDirs((s) => new Set(s).add(prefix));
      }
      useAppStore.getState().clearRevealPath();
      const started = Date.now();
      const find = () => {
        const row = tree.current?.querySelector<HTMLElement>(`[data-path="${CSS.escape(revealPath)}"]`);
        if (row) {
          row.scrollIntoView?.({ block: 'center' });
          row.focus();
          return;
        }
        if (Date.now() - started < REVEAL_WAIT_MS) setTimeout(find, 100);
      };
      find();
    })();
  }, [revealPath, load]);

  const toggleDir = (path: string) => {
    setOpenDirs((s) => {
      const next = new Set(s);
      if (next.has(path)) next.delete(path);
      else {
        next.add(path);
        if (!listings[path]) void load(path);
      }
      return next;
    });
  };

  // The entries of a folder to draw: the first MAX_FOLDER_ROWS, the revealed path (or the folder
  // holding it) among the rest, and how many are left out.
  const drawnEntries = (path: string): [DirectoryEntry[], number] => {
    const all = listings[path] ?? [];
    if (all.length <= MAX_FOLDER_ROWS) return [all, 0];
    const drawn = all.slice(0, MAX_FOLDER_ROWS);
    const kept = revealed === null ? undefined : all.slice(MAX_FOLDER_ROWS).find((e) => revealed === e.path || revealed.startsWith(`${e.path}/`));
    if (kept) drawn.push(kept);
    return [drawn, all.length - drawn.length];
  };

  const renderEntries = (path: string, depth: number) => {
    const [drawn, left] = drawnEntries(path);
    const rows = drawn.map((entry) => (
      <div key={entry.path}>
        <button
          type="button"
          className="tree-row"
          data-path={entry.path}
          style={{ paddingLeft: 8 + depth * 12 }}
          onClick={() =>
            entry.isDir ? toggleDir(entry.path) : openFile({ id: entry.path, title: entry.name, type: 'file' })
          }
        >
          <Icon name={entry.isDir ? (openDirs.has(entry.path) ? 'folder-open' : 'folder') : 'file'} size="sm" />
          <span data-recording-block="">{showBidiControls(entry.name)}</span>
        </button>
        {entry.isDir && openDirs.has(entry.path) && !loadingDirs.has(entry.path) && renderEntries(entry.path, depth + 1)}
      </div>
    ));
    if (left > 0)
      rows.push(
        <p key=" more" className="tree-note muted" style={{ paddingLeft: 8 + depth * 12 }}>
          {left === 1 ? '1 more entry not shown' : `${left} more entries not shown`}
        </p>,
      );
    return rows;
  };

  return (
    <div ref={tree} role="tree" aria-label="File explorer">
      {renderEntries('', 0)}
    </div>
  );
}
