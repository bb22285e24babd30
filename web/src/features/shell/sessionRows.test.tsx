import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { resetStoresForSwitch } from '../../app/projectFlow';
import { useAppStore } from '../../app/stores/appStore';
import { useToastStore } from '../../app/stores/toastStore';
import { installHostRegistry, installIpc, removeIpc } from '../../testing/fakeHost';
import { useBuildStore } from '../chats/buildStore';
import { useChatStore } from '../chats/chatStore';
import { usePeersStore } from '../project/peersStore';
import { Sidebar } from './Sidebar';

function mount() {
  installHostRegistry();
  const ipc = installIpc(Object.fromEntries(['abort_stage', 'remove_chat', 'remove_build', 'create_chat'].map((c) => [c, { value: null }])));
  useAppStore.setState({ sidebarCollapsed: false });
  render(<Sidebar />);
  return ipc;
}

afterEach(() => {
  resetStoresForSwitch();
  localStorage.clear();
  removeIpc();
});

describe('chats and builds in the sidebar', () => {
  it('lists chats newest first with their live and promoted marks, and opens one with its session', () => {
    useChatStore.getState().hydrateFromDisk([
      { chatId: 'old', tabId: 'old', title: 'Older chat', createdAt: '2026-05-01T00:00:00Z', userRenamed: false, promotedTaskIds: ['t1', 't2'] },
      { chatId: 'new', tabId: 'new', title: 'Newer chat', createdAt: '2026-05-02T00:00:00Z', userRenamed: false },
    ]);
    useChatStore.getState().attachSession('new', 's-new');
    mount();
    const section = screen.getByRole('region', { name: 'Chats' });
    const rows = [...section.querySelectorAll<HTMLElement>('[data-chat-id]')];
    expect(rows.map((r) => r.getAttribute('data-chat-id'))).toEqual(['new', 'old']);
    expect(within(rows[0]).getByText('Live')).toBeTruthy();
    expect(within(rows[1]).getByLabelText('Promoted to 2 tasks')).toBeTruthy();
    fireEvent.click(rows[0]);
    expect(useAppStore.getState().openTabs[0]).toEqual({ id: 'new', type: 'chat', title: 'Newer chat', sessionId: 's-new' });
    expect(rows[0].getAttribute('aria-current')).toBe('page');
  });

  it('marks a chat whose agent runs in another window live, and offers no resume of it here', () => {
    useChatStore.getState().hydrateFromDisk([{ chatId: 'c', tabId: 'c', title: 'A chat', createdAt: 'x', userRenamed: false, lastSessionId: 's0' }]);
    usePeersStore.getState().setPeers([{ sessionId: 'W2', builder: { displayName: 'Ada' }, activeTasks: [], activeChats: ['c'] }]);
    mount();
    const row = screen.getByRole('button', { name: /A chat/ });
    expect(within(row).getByText('Live')).toBeTruthy();
    fireEvent.contextMenu(row);
    expect(screen.getAllByRole('menuitem').map((i) => i.textContent)).toEqual([expect.stringContaining('Remove chat')]);
  });

  it('offers resume for an ended chat with a session, and removal that closes its tab', async () => {
    useChatStore.getState().hydrateFromDisk([{ chatId: 'c', tabId: 'c', title: 'A chat', createdAt: 'x', userRenamed: false, lastSessionId: 's0' }]);
    useAppStore.getState().openTab({ id: 'c', type: 'chat', title: 'A chat' });
    const { sent } = mount();
    const row = screen.getByRole('button', { name: /A chat/ });
    fireEvent.contextMenu(row);
    const items = screen.getAllByRole('menuitem').map((i) => i.textContent);
    expect(items).toEqual([expect.stringContaining('Resume session'), expect.stringContaining('Remove chat')]);
    fireEvent.click(screen.getByRole('menuitem', { name: /Remove chat/ }));
    expect(useChatStore.getState().chats).toEqual({});
    expect(useAppStore.getState().openTabs).toEqual([]);
    await new Promise((r) => setTimeout(r, 0));
    expect(sent.map((m) => m.cmd)).toEqual(['remove_chat']);
    expect(screen.getByText('No chats yet')).toBeTruthy();
  });

  it.each([
    ['chat', 'remove_chat', () => useChatStore.getState().hydrateFromDisk([{ chatId: 'c', tabId: 'c', title: 'Kept record', createdAt: 'x', userRenamed: false }])],
    [
      'build',
      'remove_build',
      () =>
        useBuildStore
          .getState()
          .hydrateFromDisk([{ buildId: 'c', tabId: 'c', title: 'Kept record', createdAt: 'x', userRenamed: false, status: 'needs-you' }]),
    ],
  ])('puts back a %s whose removal the backend refused, and says why', async (noun, command, load) => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    useToastStore.setState({ toasts: [] });
    load();
    mount();
    const refused = `Failed to remove /w/.quorvel/${noun}s/c.json: Permission denied`;
    installIpc({ [command]: { error: refused } });
    fireEvent.contextMenu(screen.getByRole('button', { name: /Kept record/ }));
    fireEvent.click(screen.getByRole('menuitem', { name: new RegExp(`Remove ${noun}`) }));
    await waitFor(() => expect(useToastStore.getState().toasts.map((t) => [t.variant, t.message])).toEqual([['error', refused]]));
    expect(screen.getByRole('button', { name: /Kept record/ })).toBeTruthy();
    vi.restoreAllMocks();
  });

  it('lists builds after the tasks of the group their status names and counts them there', () => {
    useBuildStore.getState().hydrateFromDisk([
      { buildId: 'b1', tabId: 'b1', title: 'Needs a look', createdAt: '2026-05-01T00:00:00Z', userRenamed: false, status: 'needs-you' },
      { buildId: 'b2', tabId: 'b2', title: 'Quiet build', createdAt: '2026-05-02T00:00:00Z', userRenamed: false },
    ]);
    mount();
    const needsYou = screen.getByRole('region', { name: 'Needs you' });
    expect(within(needsYou).getByText('1')).toBeTruthy();
    const row = within(needsYou).getByRole('button', { name: /Needs a look/ });
    expect(row.getAttribute('data-build-id')).toBe('b1');
    expect(row.textContent).toContain('build · needs you');
    expect(screen.queryByText('All caught up')).toBeNull();
    fireEvent.click(row);
    expect(useAppStore.getState().openTabs[0]).toMatchObject({ id: 'b1', type: 'build' });
  });

  it('starts a new chat from the section', () => {
    mount();
    fireEvent.click(screen.getByRole('button', { name: 'Start a new chat' }));
    expect(useAppStore.getState().openTabs[0]).toMatchObject({ type: 'chat', title: 'Chat: New chat' });
  });
});

// A record changed or removed by another window, a pull or an agent while its row's menu is open.
describe('an open chat or build menu while its record changes elsewhere', () => {
  const kinds = [
    {
      noun: 'chat',
      row: '[data-chat-id="x"]',
      record: (id: string, title: string, resumable = false) => ({ chatId: id, tabId: id, title, createdAt: 'x', userRenamed: false, ...(resumable && { lastSessionId: 's0' }) }),
      load: (records: object[]) => useChatStore.getState().hydrateFromDisk(records as never[]),
      pendingResume: () => useChatStore.getState().chats.x?.pendingResume,
    },
    {
      noun: 'build',
      row: '[data-build-id="x"]',
      record: (id: string, title: string, resumable = false) =>
        ({ buildId: id, tabId: id, title, createdAt: 'x', userRenamed: false, status: 'needs-you', ...(resumable && { lastSessionId: 's0', claudeSessionId: 'cl-0' }) }),
      load: (records: object[]) => useBuildStore.getState().hydrateFromDisk(records as never[]),
      pendingResume: () => useBuildStore.getState().builds.x?.pendingResume,
    },
  ];
  const labels = () => screen.queryAllByRole('menuitem').map((i) => i.textContent);
  const openMenu = (row: string) => fireEvent.contextMenu(document.querySelector(row)!, { clientX: 10, clientY: 10 });

  it.each(kinds)('a $noun menu offers what the record allows now, and closes when the record is gone', (k) => {
    const other = k.record('y', 'Another one');
    k.load([k.record('x', 'Auth flow'), other]);
    mount();
    openMenu(k.row);
    expect(labels()).toEqual([`Remove ${k.noun}`]);

    // Resumed and renamed in another window.
    act(() => k.load([k.record('x', 'Sign-in flow', true), other]));
    expect(labels()).toEqual(['Resume session', `Remove ${k.noun}`]);
    fireEvent.click(screen.getByRole('menuitem', { name: 'Resume session' }));
    expect(useAppStore.getState().openTabs).toEqual([{ id: 'x', type: k.noun, title: 'Sign-in flow' }]);
    expect(k.pendingResume()).toBe(true);

    openMenu(k.row);
    act(() => k.load([other]));
    expect(screen.queryByRole('menu')).toBeNull();
    act(() => k.load([k.record('x', 'Sign-in flow', true), other]));
    expect(screen.queryByRole('menu')).toBeNull();
  });
});

describe('the collapsed rail', () => {
  it('counts chats and builds, and lists chats in a flyout that opens one', () => {
    useChatStore.getState().hydrateFromDisk([{ chatId: 'c', tabId: 'c', title: 'Rail chat', createdAt: 'x', userRenamed: false }]);
    useBuildStore.getState().hydrateFromDisk([{ buildId: 'b', tabId: 'b', title: 'Rail build', createdAt: 'x', userRenamed: false, status: 'running' }]);
    installHostRegistry();
    installIpc({});
    useAppStore.setState({ sidebarCollapsed: true });
    render(<Sidebar />);
    expect(screen.getByRole('button', { name: 'Running (1)' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Chats (1)' }));
    const flyout = screen.getByRole('dialog', { name: 'Chats' });
    fireEvent.click(within(flyout).getByRole('button', { name: /Rail chat/ }));
    expect(useAppStore.getState().openTabs[0]).toMatchObject({ id: 'c', type: 'chat' });
    expect(screen.queryByRole('dialog', { name: 'Chats' })).toBeNull();
  });
});
