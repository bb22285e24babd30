import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { resetStoresForSwitch } from '../../app/projectFlow';
import { useAppStore } from '../../app/stores/appStore';
import { useToastStore } from '../../app/stores/toastStore';
import { holdAnswers, installIpc, type Answer } from '../../testing/fakeHost';
import BacklogView from './BacklogView';
import { BacklogSection } from './BacklogSection';
import type { ViewItem } from './backlogModel';
import { useBacklogStore, useProposalQueueStore } from './backlogStore';
import { useBacklogViewStore } from './backlogViewStore';
import { CaptureIdeaModal } from './CaptureIdeaModal';
import { PROPOSAL_REVIEW_KEY, loadReview } from './proposalModel';
import { ProposalReviewModal } from './ProposalReviewModal';

function item(n: number, fields: Partial<ViewItem> = {}): ViewItem {
  return {
    id: `bli-idea-${n}`,
    rawText: `raw ${n}`,
    title: `Idea ${n}`,
    type: 'task',
    labels: [],
    dependsOn: [],
    groomingStatus: 'completed',
    createdAt: `2026-03-01T09:${String(n).padStart(2, '0')}:00Z`,
    ...fields,
  } as ViewItem;
}

function load(items: ViewItem[]) {
  useBacklogStore.setState({ items: Object.fromEntries(items.map((i) => [i.id, i])), selectedItemId: null });
}

const toasts = () => useToastStore.getState().toasts.map((t) => [t.variant, t.message]);

beforeEach(() => {
  window.localStorage.clear();
  useBacklogViewStore.getState().reset();
});

afterEach(() => {
  cleanup();
  resetStoresForSwitch();
  useBacklogStore.getState().reset();
  useProposalQueueStore.getState().reset();
  useToastStore.setState({ toasts: [] });
});

describe('backlog view', () => {
  it('lists open items, inspects a row and saves a left field', async () => {
    load([item(1, { epic: 'Auth' }), item(2), item(3, { promotedTaskId: 'task-x' })]);
    const { sent } = installIpc({ update_backlog_item: (args) => ({ value: { ...item(1), ...(args as object), epic: undefined } }) });
    render(<BacklogView />);
    expect(screen.getByRole('heading', { name: 'Backlog · 2 items' })).toBeTruthy();
    expect(screen.getAllByTestId('backlog-row').map((r) => r.dataset.itemId)).toEqual(['bli-idea-2', 'bli-idea-1']);
    expect(screen.getByRole('button', { name: 'Show promoted items' }).textContent).toBe('Show promoted · 1');

    fireEvent.keyDown(screen.getAllByTestId('backlog-row')[1], { key: 'Enter' });
    const panel = await screen.findByTestId('backlog-inspect-panel');
    // A blank captured text is never sent: the item's text comes back.
    const raw = within(panel).getByLabelText('Captured idea');
    fireEvent.change(raw, { target: { value: '   ' } });
    fireEvent.blur(raw);
    expect((raw as HTMLTextAreaElement).value).toBe('raw 1');
    // An epic of spaces clears the epic the item had.
    const epic = within(panel).getByLabelText('Epic');
    fireEvent.change(epic, { target: { value: '   ' } });
    fireEvent.blur(epic);
    await waitFor(() => expect(sent.map((m) => m.cmd)).toEqual(['update_backlog_item']));
    expect(sent[0].args).toMatchObject({ itemId: 'bli-idea-1', epic: null });
  });

  it('keeps a failed save of one item out of the next item it inspects, and reports it', async () => {
    load([item(1), item(2)]);
    const { sent } = installIpc({ update_backlog_item: { error: 'Failed to update backlog item: locked' } });
    const held = holdAnswers('update_backlog_item');
    render(<BacklogView />);
    const row = (id: string) => screen.getAllByTestId('backlog-row').find((r) => r.dataset.itemId === id)!;
    fireEvent.keyDown(row('bli-idea-1'), { key: 'Enter' });
    const title = within(await screen.findByTestId('backlog-inspect-panel')).getByLabelText('Title');
    fireEvent.change(title, { target: { value: 'Renamed one' } });
    fireEvent.blur(title);
    fireEvent.keyDown(row('bli-idea-2'), { key: 'Enter' });
    await act(async () => held.release());
    await waitFor(() => expect(toasts()).toEqual([['error', 'Failed to update backlog item: locked']]));
    const other = within(screen.getByTestId('backlog-inspect-panel')).getByLabelText('Title');
    expect((other as HTMLInputElement).value).toBe('Idea 2');
    fireEvent.blur(other);
    expect(sent.map((m) => [m.args?.itemId, m.args?.title])).toEqual([['bli-idea-1', 'Renamed one']]);
  });

  it.each([
    ['Add label', 'needs-design'],
    ['Add dependency', 'bli-idea-9'],
  ])('says why an entry in %s was refused and keeps the text typed there', async (box, typed) => {
    load([item(1)]);
    installIpc({ update_backlog_item: { error: 'Failed to update backlog item: locked' } });
    render(<BacklogView />);
    fireEvent.keyDown(screen.getByTestId('backlog-row'), { key: 'Enter' });
    const input = within(await screen.findByTestId('backlog-inspect-panel')).getByLabelText(box) as HTMLInputElement;
    fireEvent.change(input, { target: { value: typed } });
    fireEvent.keyDown(input, { key: 'Enter' });
    await waitFor(() => expect(toasts()).toEqual([['error', 'Failed to update backlog item: locked']]));
    expect(input.value).toBe(typed);
  });

  it('keeps the captured text being typed when the groomer finishes, and follows the item once it is saved', async () => {
    let listed = [item(1, { title: '', groomingStatus: 'running' })];
    const { sent } = installIpc({
      list_backlog_items: () => ({ value: listed }),
      update_backlog_item: (args) => ({ value: { ...listed[0], ...(args as object) } }),
    });
    load(listed);
    render(<BacklogView />);
    fireEvent.keyDown(screen.getByTestId('backlog-row'), { key: 'Enter' });
    const panel = await screen.findByTestId('backlog-inspect-panel');
    const raw = within(panel).getByLabelText('Captured idea') as HTMLTextAreaElement;
    fireEvent.change(raw, { target: { value: 'raw 1, and dark mode too' } });

    listed = [item(1, { title: 'Groomed idea' })];
    await act(() => useBacklogStore.getState().refresh());
    expect(raw.value).toBe('raw 1, and dark mode too');
    expect((within(panel).getByLabelText('Title') as HTMLInputElement).value).toBe('Groomed idea');

    fireEvent.blur(raw);
    await waitFor(() => expect(sent.filter((m) => m.cmd === 'update_backlog_item')).toHaveLength(1));
    expect(sent.find((m) => m.cmd === 'update_backlog_item')?.args).toEqual({ itemId: 'bli-idea-1', rawText: 'raw 1, and dark mode too' });
    // Saved: a later edit from elsewhere shows.
    listed = [item(1, { title: 'Groomed idea', rawText: 'raw 1, with dark mode' })];
    await act(() => useBacklogStore.getState().refresh());
    expect(raw.value).toBe('raw 1, with dark mode');
  });

  // A colleague's pull or the groomer rewrites the very field the builder is in: the field shows
  // the newer text, and leaving it sends nothing that would write over it.
  it.each([
    ['Title', 'My title', { title: 'Colleague title' }, 'Colleague title'],
    ['Captured idea', 'my raw text', { rawText: 'colleague raw text' }, 'colleague raw text'],
    ['Epic', 'Mine', { epic: 'Billing' }, 'Billing'],
  ])('shows the newer %s written elsewhere while it is typed in, and does not save over it', async (label, typed, newer, shown) => {
    let listed = [item(1)];
    const { sent } = installIpc({ list_backlog_items: () => ({ value: listed }) });
    load(listed);
    render(<BacklogView />);
    fireEvent.keyDown(screen.getByTestId('backlog-row'), { key: 'Enter' });
    const field = within(await screen.findByTestId('backlog-inspect-panel')).getByLabelText(label) as HTMLInputElement;
    fireEvent.change(field, { target: { value: typed } });

    listed = [item(1, newer)];
    await act(() => useBacklogStore.getState().refresh());
    expect(field.value).toBe(shown);
    fireEvent.blur(field);
    await act(async () => undefined);
    expect(sent.filter((m) => m.cmd === 'update_backlog_item')).toEqual([]);
  });

  it('keeps typing on in a field while its own save lands, then shows a later change from elsewhere', async () => {
    let listed = [item(1)];
    installIpc({
      list_backlog_items: () => ({ value: listed }),
      update_backlog_item: (args) => {
        listed = [{ ...listed[0], ...(args as object) } as ViewItem];
        return { value: listed[0] };
      },
    });
    const held = holdAnswers('update_backlog_item');
    load(listed);
    render(<BacklogView />);
    fireEvent.keyDown(screen.getByTestId('backlog-row'), { key: 'Enter' });
    const title = within(await screen.findByTestId('backlog-inspect-panel')).getByLabelText('Title') as HTMLInputElement;
    fireEvent.change(title, { target: { value: 'First go' } });
    fireEvent.blur(title);
    fireEvent.change(title, { target: { value: 'First go, and more' } });
    await act(async () => held.release());
    await waitFor(() => expect(useBacklogStore.getState().items['bli-idea-1'].title).toBe('First go'));
    expect(title.value).toBe('First go, and more');

    listed = [item(1, { title: 'Colleague title' })];
    await act(() => useBacklogStore.getState().refresh());
    expect(title.value).toBe('Colleague title');
  });

  it('closes the inspect panel for good when its item is deleted elsewhere, and keeps it (and the typing) otherwise', async () => {
    let listed = [item(1), item(2)];
    installIpc({ list_backlog_items: () => ({ value: listed }) });
    load(listed);
    render(<BacklogView />);
    const row = (id: string) => screen.getAllByTestId('backlog-row').find((r) => r.dataset.itemId === id)!;
    fireEvent.keyDown(row('bli-idea-1'), { key: 'Enter' });
    const raw = within(await screen.findByTestId('backlog-inspect-panel')).getByLabelText('Captured idea') as HTMLTextAreaElement;
    fireEvent.change(raw, { target: { value: 'raw 1, and dark mode too' } });

    // Another item deleted by a pull: the inspected item and what is typed in it stay.
    listed = [item(1)];
    await act(() => useBacklogStore.getState().refresh());
    expect(raw.isConnected).toBe(true);
    expect(raw.value).toBe('raw 1, and dark mode too');

    // The inspected item deleted elsewhere: the panel closes and does not come back with a later
    // item of the same id.
    listed = [];
    await act(() => useBacklogStore.getState().refresh());
    expect(screen.queryByTestId('backlog-inspect-panel')).toBeNull();
    listed = [item(1)];
    await act(() => useBacklogStore.getState().refresh());
    expect(row('bli-idea-1').getAttribute('aria-current')).toBeNull();
    expect(screen.queryByTestId('backlog-inspect-panel')).toBeNull();
  });

  it('narrows by search and drops hidden items from the selection', () => {
    load([item(1, { rawText: 'night theme' }), item(2)]);
    installIpc();
    render(<BacklogView />);
    fireEvent.click(screen.getByLabelText('Select all visible items'));
    expect(screen.getByRole('region', { name: 'Bulk actions' }).textContent).toContain('2 selected');
    fireEvent.change(screen.getByLabelText('Search backlog'), { target: { value: 'NIGHT' } });
    expect(screen.getAllByTestId('backlog-row')).toHaveLength(1);
    expect(screen.getByRole('region', { name: 'Bulk actions' }).textContent).toContain('1 selected');
    expect(screen.getByText('Filters active')).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Search backlog'), { target: { value: 'nothing like it' } });
    expect(screen.getByText('No items match these filters.')).toBeTruthy();
  });

  it('deletes the ticked items one after the other and keeps the failed one ticked', async () => {
    load([item(1), item(2), item(3)]);
    const order: string[] = [];
    installIpc({
      delete_backlog_item: (args) => {
        const id = (args as { itemId: string }).itemId;
        order.push(id);
        return id === 'bli-idea-2' ? { error: `Failed to delete backlog item ${id}: gone` } : { value: null };
      },
    });
    render(<BacklogView />);
    for (const n of [1, 2, 3]) fireEvent.click(screen.getByLabelText(`Select Idea ${n}`));
    fireEvent.click(within(screen.getByRole('region', { name: 'Bulk actions' })).getByRole('button', { name: 'Delete' }));
    fireEvent.click(within(screen.getByRole('dialog', { name: 'Delete backlog items' })).getByRole('button', { name: 'Delete' }));
    await waitFor(() => expect(toasts()).toEqual([['error', 'Deleted 2 of 3; 1 could not be deleted']]));
    expect(order).toEqual(['bli-idea-1', 'bli-idea-2', 'bli-idea-3']);
    expect(screen.getAllByTestId('backlog-row').map((r) => r.dataset.itemId)).toEqual(['bli-idea-2']);
    expect(screen.getByRole('region', { name: 'Bulk actions' }).textContent).toContain('1 selected');
  });

  it('limits a start to ten items', () => {
    load(Array.from({ length: 11 }, (_, i) => item(i + 1)));
    installIpc();
    render(<BacklogView />);
    fireEvent.click(screen.getByLabelText('Select all visible items'));
    const bar = screen.getByRole('region', { name: 'Bulk actions' });
    expect(within(bar).getByRole('alert').textContent).toBe('Start is limited to 10 items at a time.');
    expect((within(bar).getByRole('button', { name: 'Start' }) as HTMLButtonElement).disabled).toBe(true);
    expect((within(bar).getByRole('button', { name: 'Delete' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('re-grooms from the context menu and reports a failure with the service text', async () => {
    load([item(1, { groomingStatus: 'failed', groomingError: 'Grooming agent exited without completing.' })]);
    installIpc({ regroom_backlog_item: { error: 'Failed to reset backlog item for re-groom: denied' } });
    render(<BacklogView />);
    fireEvent.contextMenu(screen.getByTestId('backlog-row'));
    const entries = screen.getAllByRole('menuitem').map((e) => e.textContent);
    expect(entries).toEqual(['Re-groom', 'Start scoping', 'Delete']);
    fireEvent.click(screen.getAllByRole('menuitem')[0]);
    await waitFor(() => expect(toasts()).toEqual([['error', 'Failed to reset backlog item for re-groom: denied']]));
  });
});

// An item changed or deleted by another window, a pull or the groomer while its menu is open.
describe('an open item menu while the item changes elsewhere', () => {
  const hosts = [
    { where: 'the backlog view', ui: <BacklogView />, row: (n: number) => screen.getAllByTestId('backlog-row').find((r) => r.dataset.itemId === `bli-idea-${n}`)! },
    {
      where: 'the sidebar section',
      ui: <BacklogSection collapsed={false} onCapture={() => undefined} />,
      row: (n: number) => screen.getByRole('button', { name: `Open backlog item: Idea ${n}` }),
    },
  ];
  const labels = () => screen.queryAllByRole('menuitem').map((e) => e.textContent);

  it.each(hosts)('in $where offers what the item allows now, and closes when the item is gone', (h) => {
    load([item(1), item(2)]);
    installIpc({});
    render(h.ui);
    fireEvent.contextMenu(h.row(1));
    expect(labels()).toEqual(['Start scoping', 'Re-groom', 'Delete']);

    // Promoted in another window.
    act(() => useBacklogStore.getState().setItem(item(1, { promotedTaskId: 'task-9' })));
    expect(labels()).toEqual(['Open scoped task', 'Delete']);
    fireEvent.click(screen.getByRole('menuitem', { name: 'Open scoped task' }));
    expect(useAppStore.getState().openTabs).toEqual([{ id: 'task-9', title: 'task-9', type: 'task' }]);

    fireEvent.contextMenu(h.row(2));
    act(() => useBacklogStore.getState().removeItem('bli-idea-2'));
    expect(screen.queryByRole('menu')).toBeNull();
    act(() => useBacklogStore.getState().setItem(item(2)));
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it.each(hosts)('in $where keeps its delete dialog on the item as it is now, and closes it when the item goes', (h) => {
    load([item(1)]);
    installIpc({});
    render(h.ui);
    fireEvent.contextMenu(h.row(1));
    fireEvent.click(screen.getAllByRole('menuitem').find((e) => e.textContent === 'Delete')!);
    const dialog = () => screen.queryByRole('dialog', { name: 'Delete backlog item' });
    expect(dialog()?.textContent).toContain('Idea 1');

    act(() => useBacklogStore.getState().setItem(item(1, { title: 'Renamed elsewhere', promotedTaskId: 'task-9' })));
    expect(dialog()?.textContent).toContain('Renamed elsewhere');
    expect(dialog()?.textContent).toContain('The scoped task task-9 is not affected.');

    act(() => useBacklogStore.getState().removeItem('bli-idea-1'));
    expect(dialog()).toBeNull();
    act(() => useBacklogStore.getState().setItem(item(1)));
    expect(dialog()).toBeNull();
  });
});

describe('sidebar section and capture', () => {
  it('lists the ten newest open ideas and counts them all', () => {
    load([...Array.from({ length: 12 }, (_, i) => item(i + 1)), item(40, { promotedTaskId: 't' })]);
    render(<BacklogSection collapsed={false} onCapture={() => undefined} />);
    const section = screen.getByTestId('backlog-section');
    expect(within(section).getAllByRole('button', { name: /^Open backlog item/ })).toHaveLength(10);
    expect(within(section).getByRole('button', { name: 'Open backlog item: Idea 12' })).toBeTruthy();
    expect(section.textContent).toContain('12');
    expect(within(section).getByRole('button', { name: 'View all in backlog →' })).toBeTruthy();
  });

  it('starts closed when stored so', () => {
    window.localStorage.setItem('quorvel:backlogSectionOpen', 'false');
    load([item(1)]);
    render(<BacklogSection collapsed={false} onCapture={() => undefined} />);
    expect(screen.queryByRole('button', { name: /^Open backlog item/ })).toBeNull();
  });

  it('sends the trimmed idea and cannot save blanks', async () => {
    const { sent } = installIpc({ create_backlog_item: { value: item(7) } });
    let closed = false;
    render(<CaptureIdeaModal open onClose={() => (closed = true)} />);
    const save = screen.getByRole('button', { name: 'Save' }) as HTMLButtonElement;
    fireEvent.change(screen.getByPlaceholderText('Paste or type your idea...'), { target: { value: '  \n ' } });
    expect(save.disabled).toBe(true);
    fireEvent.change(screen.getByPlaceholderText('Paste or type your idea...'), { target: { value: '\n\n  Fix login  \n' } });
    fireEvent.keyDown(screen.getByPlaceholderText('Paste or type your idea...'), { key: 'Enter', ctrlKey: true });
    await waitFor(() => expect(closed).toBe(true));
    expect(sent[0]).toEqual({ cmd: 'create_backlog_item', args: { rawText: 'Fix login' } });
    expect(useBacklogStore.getState().items['bli-idea-7']).toBeTruthy();
  });
});

describe('proposal review', () => {
  const proposal = {
    requestId: 'req-1',
    origin: 'task',
    taskId: 'task-unknown',
    agent: 'architect',
    stage: 'architecture',
    reason: '<b>out of scope</b>',
    items: [
      { title: 'Add retries', epic: 'Net', key: 'a' },
      { title: 'Retry metrics', epic: 'Net', depends_on: ['a'] },
    ],
  };

  function setup(answer: Answer) {
    const ipc = installIpc({ mcp_respond_proposal: answer });
    useAppStore.getState().setProjectPath('/w/alpha');
    useProposalQueueStore.getState().enqueue(proposal);
    useProposalQueueStore.getState().enqueue({ ...proposal, requestId: 'req-2' });
    render(<ProposalReviewModal />);
    return ipc;
  }

  it('answers with the drafts and shows the next proposal', async () => {
    const { sent } = setup({ value: [item(1)] });
    const dialog = screen.getByRole('dialog', { name: 'Review proposed work' });
    expect(within(dialog).getByRole('note').textContent).toContain('during this task (architecture)');
    expect(within(dialog).getByText('“<b>out of scope</b>”')).toBeTruthy();
    expect(dialog.textContent).toContain('1 more proposal waiting');
    fireEvent.click(within(dialog).getAllByRole('button', { name: 'Dismiss this item' })[0]);
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save 1 item' }));
    await waitFor(() => expect(useProposalQueueStore.getState().queue.map((p) => p.requestId)).toEqual(['req-2']));
    expect(sent[0].args).toEqual({
      requestId: 'req-1',
      provenance: { agent: 'architect', originDescriptor: 'this task (architecture)' },
      items: [{ keep: false }, { keep: true, title: 'Retry metrics', description: '', type: 'task', labels: [], key: null, dependsOn: ['a'], epic: 'Net' }],
    });
    expect(useBacklogStore.getState().items['bli-idea-1']).toBeTruthy();
  });

  it('keeps the drafts across a closed window and marks kept cards failed when the answer fails', async () => {
    setup({ error: 'Failed to write proposed backlog item: disk full' });
    fireEvent.click(screen.getAllByRole('button', { name: 'Expand item' })[0]);
    fireEvent.change(screen.getByLabelText('Title'), { target: { value: 'Add retries with backoff' } });
    expect(loadReview().drafts['req-1'][0].title).toBe('Add retries with backoff');
    expect(JSON.parse(window.localStorage.getItem(PROPOSAL_REVIEW_KEY) ?? '{}').queue).toHaveLength(2);

    fireEvent.click(screen.getByRole('button', { name: 'Save 2 items' }));
    expect(await screen.findByText('Creating this item failed. Try saving again.')).toBeTruthy();
    expect(useProposalQueueStore.getState().queue).toHaveLength(2);
  });

  it.each([['Save 2 items'], ['Cancel']])('says why an answer sent with %s failed, and stays on the proposal', async (button) => {
    setup({ error: 'Failed to create backlog directory: read-only file system' });
    fireEvent.click(screen.getByRole('button', { name: button }));
    const dialog = screen.getByRole('dialog', { name: 'Review proposed work' });
    await waitFor(() =>
      expect(within(dialog).getAllByRole('alert').map((a) => a.textContent)).toContain('Failed to create backlog directory: read-only file system'),
    );
    expect(useProposalQueueStore.getState().queue.map((p) => p.requestId)).toEqual(['req-1', 'req-2']);
    expect((within(dialog).getByRole('button', { name: button }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('answers a proposal only in the project it came from, also after a restart', async () => {
    const { sent } = setup({ value: [item(1)] });
    fireEvent.click(screen.getAllByRole('button', { name: 'Expand item' })[0]);
    fireEvent.change(screen.getByLabelText('Title'), { target: { value: 'Add retries with backoff' } });

    // Switching to beta: alpha's proposals are not offered there, so no answer can land in beta.
    act(() => {
      resetStoresForSwitch();
      // One more arrives from alpha's agent while the switch is under way: it is alpha's too.
      useProposalQueueStore.getState().enqueue({ ...proposal, requestId: 'req-3' });
      useAppStore.getState().setProjectPath('/w/beta');
    });
    await waitFor(() => expect(screen.queryByRole('dialog', { name: 'Review proposed work' })).toBeNull());
    // beta's own agent proposes: only that one is offered in beta.
    act(() => useProposalQueueStore.getState().enqueue({ ...proposal, requestId: 'req-beta', items: [{ title: 'Beta idea' }] }));
    const dialog = await screen.findByRole('dialog', { name: 'Review proposed work' });
    expect(within(dialog).getByRole('group', { name: 'Beta idea' })).toBeTruthy();
    expect(dialog.textContent).not.toContain('more proposal');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save 1 item' }));
    await waitFor(() => expect(sent.map((m) => m.args?.requestId)).toEqual(['req-beta']));
    await waitFor(() => expect(screen.queryByRole('dialog', { name: 'Review proposed work' })).toBeNull());

    // A restart: the saved queue still knows whose proposals they are.
    expect(loadReview().queue.map((p) => [p.requestId, p.projectPath])).toEqual([
      ['req-1', '/w/alpha'],
      ['req-2', '/w/alpha'],
      ['req-3', '/w/alpha'],
    ]);
    act(() => useProposalQueueStore.setState(loadReview()));

    // Back in alpha the first proposal waits with its edits, and is answered into alpha.
    act(() => {
      resetStoresForSwitch();
      useAppStore.getState().setProjectPath('/w/alpha');
    });
    const back = await screen.findByRole('dialog', { name: 'Review proposed work' });
    expect(back.textContent).toContain('2 more proposals waiting');
    expect(within(back).getByRole('group', { name: 'Add retries with backoff' })).toBeTruthy();
    fireEvent.click(within(back).getByRole('button', { name: 'Save 2 items' }));
    await waitFor(() => expect(sent.map((m) => m.args?.requestId)).toEqual(['req-beta', 'req-1']));
    expect(useProposalQueueStore.getState().queue.map((p) => p.requestId)).toEqual(['req-2', 'req-3']);
  });

  it('leaves out saved proposals that name no project', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    window.localStorage.setItem(
      PROPOSAL_REVIEW_KEY,
      JSON.stringify({ queue: [{ ...proposal, requestId: 'old' }, { ...proposal, requestId: 'tagged', projectPath: '/w/alpha' }], drafts: { old: [], tagged: [] } }),
    );
    expect(loadReview()).toEqual({ queue: [{ ...proposal, requestId: 'tagged', projectPath: '/w/alpha' }], drafts: { tagged: [] } });
    warn.mockRestore();
  });

  it('disables Save while a kept title is blank', () => {
    setup({ value: [] });
    fireEvent.click(screen.getAllByRole('button', { name: 'Expand item' })[0]);
    fireEvent.change(screen.getByLabelText('Title'), { target: { value: '  ' } });
    expect(screen.getByText('A title is required to keep this item.')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Save 2 items' }) as HTMLButtonElement).disabled).toBe(true);
  });
});
