import { act, renderHook, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { resetStoresForSwitch } from '../../app/projectFlow';
import { useAppStore } from '../../app/stores/appStore';
import type { BuildRecord, ChatRecord } from '../../ipc/types';
import { emit, holdAnswers, installIpc, type SentMessage } from '../../testing/fakeHost';
import { useBuildStore } from './buildStore';
import { useChatBuildEvents } from './chatBuildEvents';
import { useChatStore } from './chatStore';

const REPO = '/work/shop';

const chat = (chatId: string, title: string): ChatRecord => ({ chatId, tabId: chatId, title, createdAt: '2026-06-01T10:00:00Z', userRenamed: false });
const build = (buildId: string, title: string): BuildRecord =>
  ({ buildId, tabId: buildId, title, createdAt: '2026-06-01T10:00:00Z', userRenamed: false }) as BuildRecord;

// The record files as another window, a pull or an agent leaves them on disk.
let onDisk: { chats: ChatRecord[]; builds: BuildRecord[] };
let sent: SentMessage[];
const calls = (cmd: string) => sent.filter((m) => m.cmd === cmd).length;
const chatTitles = () => Object.values(useChatStore.getState().chats).map((c) => `${c.chatId}:${c.title}`);
const buildTitles = () => Object.values(useBuildStore.getState().builds).map((b) => `${b.buildId}:${b.title}`);
const changed = (...paths: string[]) => act(() => emit('fs:quorvel-changed', { paths, kind: 'modify' }));
const pause = (ms: number) => act(() => new Promise((resolve) => setTimeout(resolve, ms)));

beforeEach(() => {
  onDisk = { chats: [chat('c1', 'Auth flow')], builds: [build('b1', 'Build: Login page')] };
  ({ sent } = installIpc({ list_chats: () => ({ value: onDisk.chats }), list_builds: () => ({ value: onDisk.builds }), create_chat: { value: null } }));
  useAppStore.setState({ projectPath: REPO });
  useChatStore.getState().hydrateFromDisk(onDisk.chats);
  useBuildStore.getState().hydrateFromDisk(onDisk.builds);
});
afterEach(() => resetStoresForSwitch());

describe('chat and build lists following their record files', () => {
  it.each([
    ['a chat created elsewhere', `${REPO}/.quorvel/chats/c2.json`, () => onDisk.chats.push(chat('c2', 'Caching')), ['c1:Auth flow', 'c2:Caching'], ['b1:Build: Login page']],
    ['a chat renamed elsewhere', `${REPO}/.quorvel/chats/c1.json`, () => (onDisk.chats = [chat('c1', 'Sign-in flow')]), ['c1:Sign-in flow'], ['b1:Build: Login page']],
    ['a chat deleted elsewhere', `${REPO}/.quorvel/chats/c1.json`, () => (onDisk.chats = []), [], ['b1:Build: Login page']],
    ['the chats folder gone in a pull', `${REPO}/.quorvel/chats`, () => (onDisk.chats = []), [], ['b1:Build: Login page']],
    // Named when the folder was put back whole, or when the watcher lost track of which files changed.
    ['chats and builds changed under a named .quorvel folder', `${REPO}/.quorvel`, () => ((onDisk.chats = []), onDisk.builds.push(build('b2', 'Build: Cart'))), [], ['b1:Build: Login page', 'b2:Build: Cart']],
    ['a build created elsewhere', `${REPO}/.quorvel/builds/b2.json`, () => onDisk.builds.push(build('b2', 'Build: Cart')), ['c1:Auth flow'], ['b1:Build: Login page', 'b2:Build: Cart']],
    ['a build deleted elsewhere', `${REPO}/.quorvel/builds/b1.json`, () => (onDisk.builds = []), ['c1:Auth flow'], []],
  ])('shows %s once the watcher names its file', async (_case, path, change, chats, builds) => {
    renderHook(() => useChatBuildEvents());
    change();
    changed(path);
    await waitFor(() => expect([chatTitles(), buildTitles()]).toEqual([chats, builds]));
  });

  it('leaves the records that did not change as they were', async () => {
    renderHook(() => useChatBuildEvents());
    const before = useChatStore.getState().chats.c1;
    onDisk.chats.push(chat('c2', 'Caching'));
    changed(`${REPO}/.quorvel/chats/c2.json`);
    await waitFor(() => expect(chatTitles()).toEqual(['c1:Auth flow', 'c2:Caching']));
    expect(useChatStore.getState().chats.c1).toBe(before);
  });

  it('reads a list once per burst of changes, and not for changes elsewhere in the project', async () => {
    renderHook(() => useChatBuildEvents());
    changed(`${REPO}/.quorvel/config.yaml`, `${REPO}/.quorvel/backlog/bli-1.md`, `${REPO}/.quorvel/chatsfoo/x.json`);
    onDisk.chats.push(chat('c2', 'Caching'));
    changed(`${REPO}/.quorvel/chats/c2.json.tmp`);
    changed(`${REPO}/.quorvel/chats/c2.json`);
    await waitFor(() => expect(chatTitles()).toEqual(['c1:Auth flow', 'c2:Caching']));
    await pause(400);
    expect([calls('list_chats'), calls('list_builds')]).toEqual([1, 0]);
  });

  it('drops a list that answers after the project was left', async () => {
    renderHook(() => useChatBuildEvents());
    const held = holdAnswers('list_chats');
    onDisk.chats.push(chat('c2', 'Caching'));
    changed(`${REPO}/.quorvel/chats/c2.json`);
    await waitFor(() => expect(held.order).toContain('list_chats'));
    act(() => {
      resetStoresForSwitch();
      useAppStore.setState({ projectPath: '/work/other' });
    });
    held.release();
    await pause(50);
    expect(chatTitles()).toEqual([]);
  });

  it.each([
    ['a chat', 'chat', `${REPO}/.quorvel/chats/c1.json`, 'c1', () => (onDisk.chats = [])],
    ['a build', 'build', `${REPO}/.quorvel/builds/b1.json`, 'b1', () => (onDisk.builds = [])],
  ] as const)('closes the open tab of %s deleted elsewhere, and only that one', async (_case, type, path, id, remove) => {
    renderHook(() => useChatBuildEvents());
    useAppStore.setState({
      openTabs: [
        { id: 'c1', title: 'Auth flow', type: 'chat' },
        { id: 'b1', title: 'Build: Login page', type: 'build' },
      ],
      activeTabId: id,
    });
    remove();
    changed(path);
    await waitFor(() => expect(useAppStore.getState().openTabs.map((t) => t.id)).toEqual([type === 'chat' ? 'b1' : 'c1']));
  });

  it('keeps a chat made here whose record is not yet written, with its tab, through a reload of the list', async () => {
    renderHook(() => useChatBuildEvents());
    const held = holdAnswers('create_chat');
    act(() => {
      useChatStore.getState().createChat('c2', 'c2', 'New chat');
      useAppStore.setState({ openTabs: [{ id: 'c2', title: 'New chat', type: 'chat' }], activeTabId: 'c2' });
    });
    // Another chat's record changes before this one's is written.
    onDisk.chats = [chat('c1', 'Sign-in flow')];
    changed(`${REPO}/.quorvel/chats/c1.json`);
    await waitFor(() => expect(chatTitles()).toEqual(['c1:Sign-in flow', 'c2:New chat']));
    expect(useAppStore.getState().openTabs.map((t) => t.id)).toEqual(['c2']);
    held.release();

    // Written, read back, then deleted by another window: its tab closes.
    onDisk.chats = [chat('c1', 'Sign-in flow'), chat('c2', 'New chat')];
    const reads = calls('list_chats');
    changed(`${REPO}/.quorvel/chats/c2.json`);
    await waitFor(() => expect(calls('list_chats')).toBe(reads + 1));
    await pause(0);
    onDisk.chats = [chat('c1', 'Sign-in flow')];
    changed(`${REPO}/.quorvel/chats/c2.json`);
    await waitFor(() => expect(useAppStore.getState().openTabs).toEqual([]));
    expect(chatTitles()).toEqual(['c1:Sign-in flow']);
  });
});
