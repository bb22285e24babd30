import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { emit, installIpc } from '../../testing/fakeHost';
import { FileViewer } from './FileViewer';

// The file as the backend reads it now: text, or the error of a file that is gone.
function backend(initial: string) {
  const file = { text: initial as string | null };
  const ipc = installIpc({
    read_file_content: () => (file.text === null ? { error: 'Failed to read notes/todo.txt: No such file or directory' } : { value: file.text }),
    telemetry_track: { value: null },
  });
  return { file, ipc };
}

const code = () => document.querySelector('.file-viewer__code')?.textContent;

describe('file viewer', () => {
  it('shows the file as it is after a change made outside the page, and says when it is gone', async () => {
    const { file, ipc } = backend('first line');
    render(<FileViewer path="notes/todo.txt" />);
    await waitFor(() => expect(code()).toBe('first line'));

    // An edit in another program (or a pull) reaches the page only as the watcher's event.
    file.text = 'first line\nsecond line';
    act(() => emit('fs:repo-changed', { paths: ['/work/shop/notes/todo.txt'], kind: 'modify' }));
    await waitFor(() => expect(code()).toBe('first line\nsecond line'));
    expect(screen.getByText('2 lines')).toBeTruthy();

    file.text = null;
    act(() => emit('fs:repo-changed', { paths: ['/work/shop/notes/todo.txt'], kind: 'remove' }));
    expect((await screen.findByRole('alert')).textContent).toContain('No such file or directory');
    expect(code()).toBeUndefined();
    // Opening is counted once, not on every read.
    expect(ipc.sent.filter((m) => m.cmd === 'telemetry_track')).toHaveLength(1);
  });

  it('follows a project file written by an agent', async () => {
    const { file } = backend('defaults: {}');
    render(<FileViewer path=".quorvel/config.yaml" />);
    await waitFor(() => expect(code()).toBe('defaults: {}'));
    file.text = 'defaults:\n  mode: autonomous';
    act(() => emit('fs:quorvel-changed', { paths: ['/work/shop/.quorvel/config.yaml'], kind: 'modify' }));
    await waitFor(() => expect(code()).toBe('defaults:\n  mode: autonomous'));
  });

  describe('a file of many short lines', () => {
    let style: HTMLStyleElement;
    beforeAll(() => {
      style = document.createElement('style');
      style.textContent = '.file-viewer__body { overflow-y: auto; }';
      document.head.append(style);
    });
    afterAll(() => style.remove());

    it('numbers only the lines near view, keeps the rest as space, and marks the line picked', async () => {
      const count = 100_000;
      backend(Array.from({ length: count }, (_, i) => `v${i}`).join('\n'));
      render(<FileViewer path="data/values.txt" />);
      expect(await screen.findByText('100000 lines')).toBeTruthy();
      const body = document.querySelector<HTMLElement>('.file-viewer__body')!;
      const gutter = document.querySelector<HTMLElement>('.file-viewer__gutter')!;
      Object.defineProperty(body, 'clientHeight', { value: 600, configurable: true });
      gutter.getBoundingClientRect = () => ({ top: -body.scrollTop, height: 0 }) as DOMRect;
      const numbers = () => Array.from(gutter.querySelectorAll('button')).map((b) => Number(b.textContent));
      const space = () => Array.from(gutter.querySelectorAll<HTMLElement>('[aria-hidden]')).reduce((sum, s) => sum + parseFloat(s.style.height), 0);

      // The whole file's height stands in the gutter, drawn or not.
      expect(numbers()[0]).toBe(1);
      expect(numbers().length).toBeLessThan(200);
      expect(space() + numbers().length * 19.5).toBeCloseTo(count * 19.5);

      // Scrolled to line 50,000: its number is drawn, in order with its neighbours.
      act(() => {
        body.scrollTop = 49_999 * 19.5;
        fireEvent.scroll(body);
      });
      await waitFor(() => expect(numbers()).toContain(50_000));
      const shown = numbers();
      expect(shown.length).toBeLessThan(200);
      expect(shown).toEqual(shown.map((_, i) => shown[0] + i));
      expect(space() + shown.length * 19.5).toBeCloseTo(count * 19.5);

      fireEvent.click(screen.getByRole('button', { name: '50000' }));
      expect(document.querySelector<HTMLElement>('.file-viewer__band')?.style.top).toContain('49999 *');
    });
  });
});
