import { act, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';

import { emit, installIpc } from '../../../testing/fakeHost';
import { DesignPreview } from './DesignPanel';
import { resetMockupCache, touchedMockups } from './designModel';

const REPO = '/work/repo/.quorvel/tasks';

function Preview() {
  return <DesignPreview taskId="t1" content={'## Problem\nNotes'} body="" detailExpanded={false} onDetailToggle={() => undefined} isStale={false} />;
}

describe('mockups the designer rewrites', () => {
  afterEach(() => resetMockupCache());

  it.each([
    ['a rewritten mockup', [`${REPO}/t1/home.html`], ['home.html']],
    ['names in any case, other files left out', [`${REPO}/t1/Home.V2.HTML`, `${REPO}/t1/state.json`, `${REPO}/t1/shot.png`], ['Home.V2.HTML']],
    ['files of another task', [`${REPO}/t2/home.html`, `${REPO}/t10/home.html`], []],
    ['deeper folders', [`${REPO}/t1/old/home.html`], []],
    ['the task folder itself', [`${REPO}/t1`], 'all'],
  ])('%s', (_name, paths, expected) => {
    expect(touchedMockups('t1', paths)).toEqual(expected);
  });

  it('shows the new version once the file changes, also in a viewer opened again later', async () => {
    let version = 1;
    const { sent } = installIpc({
      list_design_assets: { value: ['home.html', 'about.html'] },
      read_design_mockup: (args) => ({ value: `<p>${(args as { filename: string }).filename} v${version}</p>` }),
      list_discussions: { value: [] },
    });
    const reads = () => sent.filter((m) => m.cmd === 'read_design_mockup').map((m) => (m.args as { filename: string }).filename);
    const frame = () => screen.getByTitle('home.html').getAttribute('srcdoc') ?? '';
    const { unmount } = render(<Preview />);
    await waitFor(() => expect(frame()).toContain('home.html v1'));

    // The designer rewrites home.html: the watcher names the file, and only that file is read again.
    version = 2;
    const before = reads().length;
    act(() => emit('fs:quorvel-changed', { paths: [`${REPO}/t1/home.html`], affectedTaskIds: ['t1'] }));
    await waitFor(() => expect(frame()).toContain('home.html v2'));
    expect(reads().slice(before)).toEqual(['home.html']);

    // Rewritten again while no preview shows it: opened again, the viewer reads it again.
    unmount();
    version = 3;
    render(<Preview />);
    await waitFor(() => expect(frame()).toContain('home.html v3'));
  });
});
