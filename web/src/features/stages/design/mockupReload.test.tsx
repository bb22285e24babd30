import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';

import { emit, installIpc } from '../../../testing/fakeHost';
import { taskRow } from '../../../testing/taskRows';
import { useTaskStore } from '../../tasks/taskStore';
import { DesignPreview } from './DesignPanel';
import { MockupAnnotations } from './Mockups';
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

describe('images the designer exports again', () => {
  it('shows the new picture once its file changes, and reads only that one again', async () => {
    let version = 1;
    const { sent } = installIpc({
      list_design_assets: { value: ['hero.png', 'detail.png'] },
      read_design_asset: (args) => ({ value: `data:image/png;base64,${(args as { filename: string }).filename}-v${version}` }),
      list_discussions: { value: [] },
    });
    const content = '## Mockup Reference\n| Element | File |\n|---|---|\n| Home | `hero.png` |\n| Detail | `detail.png` |';
    render(<DesignPreview taskId="t1" content={content} body="" detailExpanded={false} onDetailToggle={() => undefined} isStale={false} />);
    const src = (name: string) => screen.getByAltText(name).getAttribute('src');
    await waitFor(() => expect([src('hero.png'), src('detail.png')]).toEqual(['data:image/png;base64,hero.png-v1', 'data:image/png;base64,detail.png-v1']));
    const reads = () => sent.filter((m) => m.cmd === 'read_design_asset').map((m) => (m.args as { filename: string }).filename);
    const before = reads().length;

    version = 2;
    act(() => emit('fs:quorvel-changed', { paths: [`${REPO}/t1/hero.png`], affectedTaskIds: ['t1'] }));
    await waitFor(() => expect(src('hero.png')).toBe('data:image/png;base64,hero.png-v2'));
    expect(src('detail.png')).toBe('data:image/png;base64,detail.png-v1');
    expect(reads().slice(before)).toEqual(['hero.png']);
  });
});

describe('notes on a mockup changed elsewhere', () => {
  afterEach(() => resetMockupCache());

  const note = (id: string, body: string, status: string, createdAt: string) => ({
    id,
    taskId: 't1',
    artifactPath: 'design-mockups',
    sectionId: 'mockup:home.html:20.0,30.0',
    parentId: null,
    authorId: 'b',
    authorName: 'Builder',
    body,
    status,
    createdAt,
    updatedAt: createdAt,
  });

  // The designer resolves the builder's note through its tool, a collaborator's pull brings a note
  // of theirs, the task's folder is replaced whole; a change to the task's other files or to another
  // task's notes reads nothing.
  const first = note('n1', 'Bigger logo', 'open', '1');
  const pinNames = () => screen.queryAllByRole('button', { name: /^Note \d/ }).map((b) => b.getAttribute('aria-label'));

  // The preview of one mockup whose notes are read from `notes()` each time, once the first note shows.
  async function showNotes(notes: () => unknown[]) {
    const ipc = installIpc({
      list_design_assets: { value: ['home.html'] },
      read_design_mockup: { value: '<p>home</p>' },
      list_discussions: () => ({ value: notes() }),
    });
    render(<Preview />);
    await waitFor(() => expect(pinNames()).toEqual(['Note 1: Bigger logo']));
    return ipc;
  }
  it.each([
    ['resolved by the designer', `${REPO}/t1/actions.json`, [note('n1', 'Bigger logo', 'resolved', '1')], ['Note 1, resolved: Bigger logo'], null],
    [
      'added by a collaborator',
      `${REPO}/t1/actions.json`,
      [first, note('n2', 'Darker footer', 'open', '2')],
      ['Note 1: Bigger logo', 'Note 2: Darker footer'],
      '2 open notes',
    ],
    ['in a task folder replaced whole', `${REPO}/t1`, [], [], null],
    ['untouched by a change of the task\'s state', `${REPO}/t1/state.json`, null, ['Note 1: Bigger logo'], '1 open note'],
    ['of another task', `${REPO}/t10/actions.json`, null, ['Note 1: Bigger logo'], '1 open note'],
  ])('a note %s shows as the record has it', async (_name, path, after, pins, count) => {
    let notes = [first];
    const { sent } = await showNotes(() => notes);
    expect(screen.getByText('1 open note')).toBeTruthy();

    const reads = () => sent.filter((m) => m.cmd === 'list_discussions').length;
    const before = reads();
    if (after) notes = after;
    act(() => emit('fs:quorvel-changed', { paths: [path], affectedTaskIds: [path.includes('/t10') ? 't10' : 't1'] }));
    await waitFor(() => expect(pinNames()).toEqual(pins));
    if (!after) expect(reads()).toBe(before);
    if (count) expect(screen.getByText(count)).toBeTruthy();
    else expect(screen.queryByText(/open notes?$/)).toBeNull();
  });

  it('a read that answers after a later one does not put back what the record no longer says', async () => {
    let notes = [first];
    await showNotes(() => notes);

    // The next read is answered as the record stood when it was asked, but only once released.
    const handler = window.webkit!.messageHandlers!.ipc!;
    const post = handler.postMessage;
    let release: () => void = () => undefined;
    const held = new Promise<void>((resolve) => (release = resolve));
    let holdNext = true;
    handler.postMessage = (text: string) => {
      const answer = post(text);
      if (!holdNext || !text.includes('"list_discussions"')) return answer;
      holdNext = false;
      return held.then(() => answer);
    };
    const changed = () => act(() => emit('fs:quorvel-changed', { paths: [`${REPO}/t1/actions.json`], affectedTaskIds: ['t1'] }));
    notes = [first, note('n2', 'Darker footer', 'open', '2')];
    changed();
    notes = [note('n1', 'Bigger logo', 'resolved', '1'), note('n2', 'Darker footer', 'resolved', '2')];
    changed();
    const latest = ['Note 1, resolved: Bigger logo', 'Note 2, resolved: Darker footer'];
    await waitFor(() => expect(pinNames()).toEqual(latest));
    await act(async () => {
      release();
      await held;
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    expect(pinNames()).toEqual(latest);
  });
});

describe('notes on a mockup', () => {
  afterEach(() => useTaskStore.setState({ tasks: {} }));

  it.each(['cancelled', 'completed', 'archived'] as const)('a %s task shows its notes but offers no way to add or resolve one', async (status) => {
    installIpc({ list_discussions: { value: [{ id: 'd1', sectionId: 'mockup:home.html:10.0,20.0', body: 'Bigger button', authorName: 'Ada', status: 'open' }] } });
    useTaskStore.setState({ tasks: { t1: taskRow('t1', { status }) } });
    render(
      <MockupAnnotations taskId="t1" filename="home.html">
        <p>mockup</p>
      </MockupAnnotations>,
    );
    fireEvent.click(await screen.findByRole('button', { name: 'Note 1: Bigger button' }));
    expect(within(screen.getByRole('dialog', { name: 'Note by Ada' })).queryByRole('button', { name: 'Resolve' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Annotate' })).toBeNull();
  });

  it('says why adding a note was refused (the task was closed elsewhere), and keeps the text', async () => {
    const refusal = 'Cannot add a note: task t1 is cancelled. Re-open it or create a follow-up task to work on it again.';
    installIpc({ list_discussions: { value: [] }, add_discussion: { error: refusal } });
    render(
      <MockupAnnotations taskId="t1" filename="home.html">
        <p>mockup</p>
      </MockupAnnotations>,
    );
    fireEvent.click(await screen.findByRole('button', { name: 'Annotate' }));
    fireEvent.click(screen.getByRole('button', { name: 'Place note on home.html' }));
    fireEvent.change(screen.getByRole('textbox', { name: 'Note text' }), { target: { value: 'Darker footer' } });
    fireEvent.click(screen.getByRole('button', { name: 'Add note' }));
    const form = screen.getByRole('form', { name: 'Add note' });
    await waitFor(() => expect(within(form).getByRole('alert').textContent).toBe(refusal));
    expect((within(form).getByRole('textbox', { name: 'Note text' }) as HTMLTextAreaElement).value).toBe('Darker footer');
  });

  it('says why resolving a note was refused, and keeps the note open', async () => {
    installIpc({
      list_discussions: { value: [{ id: 'd1', sectionId: 'mockup:home.html:10.0,20.0', body: 'Bigger button', authorName: 'Ada', status: 'open' }] },
      resolve_discussion: { error: 'Discussion not found: d1' },
    });
    render(
      <MockupAnnotations taskId="t1" filename="home.html">
        <p>mockup</p>
      </MockupAnnotations>,
    );
    fireEvent.click(await screen.findByRole('button', { name: 'Note 1: Bigger button' }));
    fireEvent.click(screen.getByRole('button', { name: 'Resolve' }));
    const note = screen.getByRole('dialog', { name: 'Note by Ada' });
    await waitFor(() => expect(within(note).getByRole('alert').textContent).toBe('Discussion not found: d1'));
  });
});
