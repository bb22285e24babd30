import { act, fireEvent, render, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { resetStoresForSwitch } from '../../app/projectFlow';
import { useAppStore } from '../../app/stores/appStore';
import type { DirectoryEntry } from '../../ipc/types';
import { emit, installIpc, type SentMessage } from '../../testing/fakeHost';
import { FileTree, MAX_FOLDER_ROWS } from './FileTree';

const REPO = '/work/shop';

// The repository's folders as they are on disk now, by repository-relative path.
let disk: Record<string, string[]>;
let sent: SentMessage[];

function entries(dir: string): DirectoryEntry[] {
  return (disk[dir] ?? []).map((name) => {
    const path = dir ? `${dir}/${name}` : name;
    return { name, path, isDir: path in disk };
  });
}

const row = (path: string) => document.querySelector<HTMLElement>(`[data-path="${path}"]`);
const shown = () => [...document.querySelectorAll<HTMLElement>('[data-path]')].map((r) => r.dataset.path);
const reads = (dir: string) => sent.filter((m) => m.cmd === 'list_directory' && m.args?.path === dir).length;

beforeEach(() => {
  disk = { '': ['src', 'README.md'], src: ['lib', 'main.ts', 'old.ts'], 'src/lib': ['util.ts'], docs: ['guide.md'] };
  ({ sent } = installIpc({ list_directory: (args) => ({ value: entries((args as { path: string }).path) }) }));
  useAppStore.setState({ projectPath: REPO });
});
afterEach(() => resetStoresForSwitch());

async function openTree(...dirs: string[]) {
  render(<FileTree />);
  for (const dir of dirs) {
    await waitFor(() => expect(row(dir)).toBeTruthy());
    fireEvent.click(row(dir)!);
  }
  await waitFor(() => expect(shown()).toEqual(['src', 'src/lib', 'src/lib/util.ts', 'src/main.ts', 'src/old.ts', 'README.md']));
}

describe('file tree following the disk', () => {
  it.each([
    [
      'a file added and one removed in an open folder',
      () => (disk.src = ['lib', 'main.ts', 'new.ts']),
      [`${REPO}/src/new.ts`, `${REPO}/src/old.ts`],
      ['src', 'src/lib', 'src/lib/util.ts', 'src/main.ts', 'src/new.ts', 'README.md'],
    ],
    [
      'a file added in a nested open folder',
      () => (disk['src/lib'] = ['format.ts', 'util.ts']),
      [`${REPO}/src/lib/format.ts`],
      ['src', 'src/lib', 'src/lib/format.ts', 'src/lib/util.ts', 'src/main.ts', 'src/old.ts', 'README.md'],
    ],
    [
      'a folder added at the root',
      () => (disk[''] = ['docs', 'src', 'README.md']),
      [`${REPO}/docs`],
      ['docs', 'src', 'src/lib', 'src/lib/util.ts', 'src/main.ts', 'src/old.ts', 'README.md'],
    ],
  ])('shows %s, keeping the open folders and the focused row', async (_case, change, paths, after) => {
    await openTree('src', 'src/lib');
    act(() => row('src/main.ts')!.focus());
    change();
    act(() => emit('fs:repo-changed', { paths, kind: 'create' }));
    await waitFor(() => expect(shown()).toEqual(after));
    expect(document.activeElement).toBe(row('src/main.ts'));
  });

  it('follows files under the project folder too, and reads a closed folder again when it reopens', async () => {
    disk[''] = ['.quorvel', 'src', 'README.md'];
    disk['.quorvel'] = ['config.yaml'];
    render(<FileTree />);
    await waitFor(() => expect(row('.quorvel')).toBeTruthy());
    fireEvent.click(row('.quorvel')!);
    await waitFor(() => expect(row('.quorvel/config.yaml')).toBeTruthy());
    disk['.quorvel'] = ['backlog', 'config.yaml'];
    disk['.quorvel/backlog'] = [];
    act(() => emit('fs:quorvel-changed', { paths: [`${REPO}/.quorvel/backlog`], kind: 'create' }));
    await waitFor(() => expect(row('.quorvel/backlog')).toBeTruthy());

    // A folder closed when its files change shows them the next time it opens.
    fireEvent.click(row('.quorvel')!);
    disk['.quorvel'] = ['config.yaml'];
    act(() => emit('fs:quorvel-changed', { paths: [`${REPO}/.quorvel/backlog`], kind: 'remove' }));
    const readsBefore = reads('.quorvel');
    fireEvent.click(row('.quorvel')!);
    await waitFor(() => expect(reads('.quorvel')).toBe(readsBefore + 1));
    await waitFor(() => expect(shown()).toEqual(['.quorvel', '.quorvel/config.yaml', 'src', 'README.md']));
  });
});

describe('a folder of very many files', () => {
  it('draws the first entries and counts the rest, drawing a revealed one among them', async () => {
    const names = Array.from({ length: MAX_FOLDER_ROWS + 4000 }, (_, i) => `f${String(i).padStart(5, '0')}.txt`);
    disk = { '': ['many'], many: names };
    render(<FileTree />);
    await waitFor(() => expect(row('many')).toBeTruthy());
    fireEvent.click(row('many')!);
    await waitFor(() => expect(row('many/f00000.txt')).toBeTruthy());
    expect(shown()).toEqual(['many', ...names.slice(0, MAX_FOLDER_ROWS).map((n) => `many/${n}`)]);
    expect(document.querySelector('.tree-note')?.textContent).toBe('4000 more entries not shown');

    // Revealed from elsewhere, a file past the first entries is drawn with them and the count says so.
    (globalThis as { CSS?: unknown }).CSS ??= { escape: (s: string) => s };
    act(() => useAppStore.setState({ revealPath: 'many/f04321.txt' }));
    await waitFor(() => expect(row('many/f04321.txt')).toBeTruthy());
    expect(shown()).toHaveLength(MAX_FOLDER_ROWS + 2);
    expect(document.querySelector('.tree-note')?.textContent).toBe('3999 more entries not shown');
    // A thousand rows drawn twice in the test's document: seconds on a quiet core, many times that
    // on a loaded one.
  }, 120_000);
});
