import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';

import { diffAnswers } from '../../testing/diffAnswers';
import { holdAnswers, installIpc } from '../../testing/fakeHost';
import { diffCacheKey, diffFilesSettled, prefetchDiff, requestDiffFiles, requestDiffFilesEarly, settleEarlyDiffFiles } from './diffRequests';
import { DiffView, FIRST_ROWS, LARGE_FILE_ROWS, LIST_WINDOW_FROM, WINDOW_FROM } from './DiffView';

const file = (path: string, body: string, header = '') => `diff --git a/${path} b/${path}\n${header}--- a/${path}\n+++ b/${path}\n${body}`;
const lines = Array.from({ length: 80 }, (_, i) => `line ${i + 1}`);

describe('diff view', () => {
  it('reveals hidden lines between hunks twenty at a time and asks for a file\'s text once', async () => {
    const diff = file('src/a.ts', '@@ -10,2 +10,3 @@\n a\n+b\n c\n@@ -57,2 +58,2 @@\n x\n-y\n+z\n') + file('old.ts', '@@ -1,1 +0,0 @@\n-gone\n', 'deleted file mode 100644\n');
    const { sent } = installIpc({
      ...diffAnswers(diff, 'main'),
      get_task_file_lines: { value: { lines } },
    });
    render(<DiffView taskId="t1" revisionKey="gaps" />);
    fireEvent.click(await screen.findByRole('button', { name: /^src\/a\.ts/ }));
    // Leading gap: 9 lines above the first hunk; between: 45; trailing: 21.
    expect(await screen.findByText('45 hidden lines')).toBeTruthy();
    fireEvent.click(screen.getAllByRole('button', { name: 'Expand 20 lines down' })[0]);
    expect(await screen.findByText('25 hidden lines')).toBeTruthy();
    expect(screen.getAllByText('line 13')).toHaveLength(2);
    fireEvent.click(screen.getByRole('button', { name: 'Expand 20 lines up' }));
    expect(await screen.findByText('5 hidden lines')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Expand 5 lines down' })).toBeTruthy();
    // The deleted file shows no bars and never asks for its text.
    fireEvent.click(screen.getByRole('button', { name: 'Next' }));
    expect(await screen.findByRole('dialog', { name: 'Changes to old.ts' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Previous' }));
    await waitFor(() => expect(screen.getByRole('dialog', { name: 'Changes to src/a.ts' })).toBeTruthy());
    expect(sent.filter((m) => m.cmd === 'get_task_file_lines').map((m) => m.args)).toEqual([{ id: 't1', path: 'src/a.ts', includeWorkingTree: false }]);
  });

  it.each([
    ['cut before it', { value: { diffText: file('a.ts', '@@ -1 +1 @@\n-a\n+b\n'), truncated: true, baseBranch: 'main' } }, /past where the diff was cut at 8 MB/],
    ['not read', { error: 'git failed' }, /git failed/],
  ])('lists the files from their list alone; a file whose text was %s says so when opened', async (_, text, shown) => {
    const listed = diffAnswers(file('a.ts', '@@ -1 +1 @@\n-a\n+b\n') + file('b.ts', '@@ -1 +1 @@\n-c\n+d\n'));
    installIpc({ get_task_diff_files: listed.get_task_diff_files, get_task_diff: text, get_task_file_lines: { value: { lines: ['d'] } } });
    render(<DiffView taskId="t6" revisionKey={String(shown)} />);
    expect(await screen.findByText('2 files vs main', { exact: false })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /^b\.ts,/ }));
    expect(await screen.findByText(shown)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Previous' }));
    expect(await screen.findByRole('dialog', { name: 'Changes to a.ts' })).toBeTruthy();
  });

  it('opens the file a focus request names, once per token', async () => {
    installIpc({
      ...diffAnswers(file('src/main.rs', '@@ -1,1 +1,1 @@\n-a\n+b\n'), ''),
      get_task_file_lines: { error: 'Binary file — cannot expand' },
    });
    const view = render(<DiffView taskId="t2" revisionKey="focus" focus={{ file: 'main.rs', line: 1, token: 1 }} />);
    expect(await screen.findByRole('dialog', { name: 'Changes to src/main.rs' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Close diff viewer' }));
    // Opened from a link that is gone (a review finding, its report now the list): the keyboard
    // lands on the file's row, not on the page's body.
    expect((document.activeElement as HTMLElement | null)?.dataset.diffPath).toBe('src/main.rs');
    view.rerender(<DiffView taskId="t2" revisionKey="focus" focus={{ file: 'main.rs', line: 1, token: 1 }} />);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('keeps a large file collapsed until asked, then draws only the rows near view', async () => {
    const count = LARGE_FILE_ROWS + 500;
    const body = `@@ -0,0 +1,${count} @@\n${Array.from({ length: count }, (_, i) => `+row ${i + 1}`).join('\n')}\n`;
    installIpc({
      ...diffAnswers(file('big.ts', body, 'new file mode 100644\n'), 'main'),
      get_task_file_lines: { value: { lines: [] } },
    });
    render(<DiffView taskId="t3" revisionKey="big" />);
    fireEvent.click(await screen.findByRole('button', { name: /^big\.ts/ }));
    fireEvent.click(await screen.findByRole('button', { name: 'Show the change' }));
    expect(await screen.findByText('row 1')).toBeTruthy();
    const drawn = document.querySelectorAll('[data-new-line]').length;
    expect(count).toBeGreaterThan(WINDOW_FROM);
    expect(drawn).toBeLessThan(200);
  });

  it('draws the first rows of a long list at once and the rest a frame later, and asks once for a prefetched diff', async () => {
    const count = FIRST_ROWS * 3;
    const diff = Array.from({ length: count }, (_, i) => file(`src/f${i}.ts`, '@@ -1,1 +1,1 @@\n-a\n+b\n')).join('');
    const { sent } = installIpc(diffAnswers(diff));
    prefetchDiff('t4', 'long', true);
    render(<DiffView taskId="t4" revisionKey="long" includeWorkingTree />);
    expect(await screen.findByText(`${count} files vs main`, { exact: false })).toBeTruthy();
    const rows = () => document.querySelectorAll('.diff-file').length;
    expect(rows()).toBe(FIRST_ROWS);
    await waitFor(() => expect(rows()).toBe(count));
    expect(sent.filter((m) => m.cmd === 'get_task_diff_files')).toHaveLength(1);
    await waitFor(() => expect(sent.filter((m) => m.cmd === 'get_task_diff')).toHaveLength(1));
  });

  it.each([
    ['by the view\'s own key', 't7', (taskId: string, key: string) => requestDiffFiles(key, taskId, true)],
    [
      'early, beside the task\'s record',
      't8',
      async (taskId: string, key: string) => {
        requestDiffFilesEarly(taskId);
        await diffFilesSettled(taskId);
        settleEarlyDiffFiles(taskId, key);
      },
    ],
  ])('draws the rows of a list asked for %s and come before the view, in its first render', async (_, taskId, ask) => {
    const { sent } = installIpc(diffAnswers(file('a.ts', '@@ -1 +1 @@\n-a\n+b\n') + file('b.ts', '@@ -1 +1 @@\n-c\n+d\n')));
    await ask(taskId, diffCacheKey(taskId, 'came', true));
    render(<DiffView taskId={taskId} revisionKey="came" includeWorkingTree />);
    // No waiting: the rows are there as the view first draws.
    expect(document.querySelectorAll('.diff-file')).toHaveLength(2);
    expect(screen.queryByText('Loading changes...')).toBeNull();
    await waitFor(() => expect(sent.filter((m) => m.cmd === 'get_task_diff')).toHaveLength(1));
    expect(sent.filter((m) => m.cmd === 'get_task_diff_files')).toHaveLength(1);
  });

  it('keeps the change on screen, an open file too, while a newer revision of it loads, then shows the newer one', async () => {
    installIpc(diffAnswers(file('a.ts', '@@ -1 +1 @@\n-a\n+b\n')));
    const view = render(<DiffView taskId="t9" revisionKey="round-1" includeWorkingTree />);
    fireEvent.click(await screen.findByRole('button', { name: /^a\.ts,/ }));
    expect(await screen.findByRole('dialog', { name: 'Changes to a.ts' })).toBeTruthy();
    const { sent } = installIpc(diffAnswers(file('a.ts', '@@ -1 +1 @@\n-a\n+c\n') + file('b.ts', '@@ -1 +1 @@\n-x\n+y\n')));
    const { release, order } = holdAnswers('get_task_diff_files');
    view.rerender(<DiffView taskId="t9" revisionKey="round-2" includeWorkingTree />);
    await waitFor(() => expect(order).toContain('get_task_diff_files'));
    expect(screen.queryByText('Loading changes...')).toBeNull();
    expect(screen.getByRole('dialog', { name: 'Changes to a.ts' })).toBeTruthy();
    release();
    await waitFor(() => expect(document.querySelector('[data-diff-path="b.ts"]')).toBeTruthy());
    await waitFor(() => expect(sent.map((m) => m.cmd)).toContain('get_task_diff'));
    expect(screen.getByRole('dialog', { name: 'Changes to a.ts' })).toBeTruthy();
  });

  it('draws a character that reorders text as its code point, in a changed line and in a path', async () => {
    const path = 'src/auth\u202egnp.ts';
    installIpc({
      ...diffAnswers(file(path, '@@ -1 +1 @@\n-ok\n+/* \u202e } \u2066if (isAdmin)\u2069 */\n')),
      get_task_file_lines: { value: { lines: ['/* \u202e } \u2066if (isAdmin)\u2069 */'] } },
    });
    render(<DiffView taskId="t-bidi" revisionKey="r1" includeWorkingTree />);
    fireEvent.click(await screen.findByRole('button', { name: /^src\/auth/ }));
    const dialog = await screen.findByRole('dialog');
    await waitFor(() => expect(dialog.textContent).toContain('/* U+202E } U+2066if (isAdmin)U+2069 */'));
    expect(document.querySelector('.diff-file__path')?.textContent).toBe('src/authU+202Egnp.ts');
    expect(document.body.textContent).not.toMatch(/[\u202a-\u202e\u2066-\u2069]/);
  });

  it('draws only the rows of a long file list near view, and opens the file of the row clicked', async () => {
    const count = LIST_WINDOW_FROM + 50;
    const diff = Array.from({ length: count }, (_, i) => file(`src/f${i}.ts`, '@@ -1,1 +1,1 @@\n-a\n+b\n')).join('');
    installIpc({
      ...diffAnswers(diff, 'main'),
      get_task_file_lines: { value: { lines: ['b'] } },
    });
    const { container } = render(
      <div style={{ overflowY: 'auto' }} data-testid="scroller">
        <DiffView taskId="t5" revisionKey="window" />
      </div>,
    );
    expect(await screen.findByText(`${count} files vs main`, { exact: false })).toBeTruthy();
    const scroller = screen.getByTestId('scroller');
    Object.defineProperty(scroller, 'clientHeight', { value: 540 });
    const list = container.querySelector<HTMLElement>('.diff-files')!;
    // Each row has its reasons under the path: 56 px; the spacer is as tall as all of them.
    expect(list.style.height).toBe(`${count * 56}px`);
    const paths = () => Array.from(document.querySelectorAll('.diff-file')).map((r) => r.getAttribute('data-diff-path'));
    expect(paths().length).toBeLessThan(60);
    expect(paths()[0]).toBe('src/f0.ts');
    // Scrolled to the 100th row (no layout here: the list's top follows the scroll by hand).
    list.getBoundingClientRect = () => ({ top: -scroller.scrollTop }) as DOMRect;
    scroller.scrollTop = 100 * 56;
    fireEvent.scroll(scroller);
    await waitFor(() => expect(paths()[0]).toBe('src/f85.ts'));
    expect(paths().length).toBeLessThan(60);
    fireEvent.click(screen.getByRole('button', { name: /^src\/f90\.ts,/ }));
    expect(await screen.findByRole('dialog', { name: 'Changes to src/f90.ts' })).toBeTruthy();
  });
});
