import { act, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';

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
});
