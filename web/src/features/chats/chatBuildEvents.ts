// Backend events of chats and builds, for the page's whole life: sessions starting and ending,
// insights and titles from the agent, build statuses; the load of both record lists when a
// project opens, and their reload when the records change on disk.
import { useEffect } from 'react';

import { useAppStore } from '../../app/stores/appStore';
import { touchesRecord } from '../../app/recordPaths';
import { latestRefresh } from '../../app/stores/latestRefresh';
import { listBuilds, listChats } from '../../ipc/commands';
import { errorText } from '../../ipc/errors';
import { listenBackendEvents } from '../../ipc/events';
import type { BuildStatus, ChatInsight } from '../../ipc/types';
import { useBuildStore } from './buildStore';
import { useChatStore } from './chatStore';
import { debounce } from '../../app/keyed';

const BUILD_STATUSES: readonly BuildStatus[] = ['running', 'needs-you', 'idle'];

function retitleTab(id: string, title: string): void {
  const app = useAppStore.getState();
  const tab = app.openTabs.find((t) => t.id === id);
  if (tab && tab.title !== title) app.setTabTitle(id, title);
}

export function handleChatTitleChanged(payload: { chatId?: unknown; title?: unknown } | null): void {
  if (typeof payload?.chatId !== 'string' || typeof payload.title !== 'string') return;
  const chat = useChatStore.getState().chats[payload.chatId];
  if (!chat || chat.userRenamed || chat.title === payload.title) return;
  const chatId = payload.chatId;
  // A refused title is put back in the store: the tab follows it.
  useChatStore.getState().setChatTitle(chatId, payload.title).catch(() => retitleTab(chatId, useChatStore.getState().chats[chatId]?.title ?? chat.title));
  retitleTab(chatId, payload.title);
}

export function handleBuildTitleChanged(payload: { buildId?: unknown; title?: unknown } | null): void {
  if (typeof payload?.buildId !== 'string' || typeof payload.title !== 'string') return;
  const build = useBuildStore.getState().builds[payload.buildId];
  if (!build || build.userRenamed || build.title === payload.title) return;
  const buildId = payload.buildId;
  // A refused title is put back in the store: the tab follows it.
  useBuildStore.getState().setBuildTitle(buildId, payload.title).catch(() => retitleTab(build.tabId, useBuildStore.getState().builds[buildId]?.title ?? build.title));
  retitleTab(build.tabId, payload.title);
}

export function handleSessionExit(payload: { sessionId?: unknown; stage?: unknown } | null): void {
  if (typeof payload?.sessionId !== 'string') return;
  if (payload.stage === 'chat') {
    const chats = useChatStore.getState();
    const chatId = chats.findChatBySession(payload.sessionId);
    if (chatId) chats.markSessionEnded(chatId);
  } else if (payload.stage === 'build') {
    const builds = useBuildStore.getState();
    const buildId = builds.findBuildBySession(payload.sessionId);
    if (buildId) builds.markSessionEnded(buildId);
  }
}

export function useChatBuildEvents(): void {
  useEffect(
    () =>
      listenBackendEvents({
        'quorvel:chat-started': (p: { chatId?: unknown; sessionId?: unknown } | null) => {
          if (typeof p?.chatId === 'string' && typeof p.sessionId === 'string') useChatStore.getState().attachSession(p.chatId, p.sessionId);
        },
        'quorvel:chat-title-changed': handleChatTitleChanged,
        'quorvel:chat-insight-recorded': (p: { chatId?: unknown; insight?: ChatInsight } | null) => {
          if (typeof p?.chatId === 'string' && p.insight && typeof p.insight.id === 'string') useChatStore.getState().appendInsight(p.chatId, p.insight);
        },
        'quorvel:build-started': (p: { buildId?: unknown; sessionId?: unknown } | null) => {
          if (typeof p?.buildId === 'string' && typeof p.sessionId === 'string') useBuildStore.getState().attachSession(p.buildId, p.sessionId);
        },
        'quorvel:build-status-changed': (p: { buildId?: unknown; status?: unknown } | null) => {
          if (typeof p?.buildId === 'string' && BUILD_STATUSES.includes(p.status as BuildStatus)) {
            useBuildStore.getState().setStatus(p.buildId, p.status as BuildStatus);
          }
        },
        'quorvel:build-title-changed': handleBuildTitleChanged,
        'pty:exit': handleSessionExit,
        'fs:quorvel-changed': handleRecordFilesChanged,
      }),
    [],
  );
}

// Part of a project's data load; a failure leaves the stores as they were.
export async function hydrateChatsAndBuilds(): Promise<void> {
  await Promise.all([
    listChats().then(
      (records) => useChatStore.getState().hydrateFromDisk(Array.isArray(records) ? records : []),
      (error) => console.error('[chats] hydrate failed', errorText(error)),
    ),
    listBuilds().then(
      (records) => useBuildStore.getState().hydrateFromDisk(Array.isArray(records) ? records : []),
      (error) => console.error('[builds] hydrate failed', errorText(error)),
    ),
  ]);
}

// Reads one list again for the project open now; an answer that comes after the project was left
// is dropped, and a failure keeps what is shown.
function reloadWith<R>(area: 'chats' | 'builds', list: () => Promise<R[]>, hydrate: (records: R[]) => void): () => Promise<void> {
  return latestRefresh(async () => {
    const project = useAppStore.getState().projectPath;
    if (!project) return;
    try {
      const records = await list();
      if (useAppStore.getState().projectPath === project) hydrate(Array.isArray(records) ? records : []);
    } catch (error) {
      console.error(`[${area}] hydrate failed`, errorText(error));
    }
  });
}

// A tab keeps the title it was opened with: one renamed on disk is given the record's title.
function retitleOpenTabs(type: 'chat' | 'build', titleOf: (tabId: string) => string | undefined): void {
  for (const tab of useAppStore.getState().openTabs) {
    const title = tab.type === type ? titleOf(tab.id) : undefined;
    if (title !== undefined) retitleTab(tab.id, title);
  }
}

// The tabs of chats or builds deleted on disk (by another window, a pull) close: their records are
// gone, so the tab would show nothing under the old name.
function closeDeletedTabs(type: 'chat' | 'build', tabIds: string[]): void {
  const app = useAppStore.getState();
  for (const id of tabIds) if (app.openTabs.some((t) => t.id === id && t.type === type)) useAppStore.getState().closeTab(id);
}

const reloadChats = reloadWith('chats', listChats, (records) => {
  closeDeletedTabs('chat', useChatStore.getState().hydrateFromDisk(records));
  const chats = useChatStore.getState().chats;
  retitleOpenTabs('chat', (tabId) => chats[tabId]?.title);
});
const reloadBuilds = reloadWith('builds', listBuilds, (records) => {
  closeDeletedTabs('build', useBuildStore.getState().hydrateFromDisk(records));
  const builds = Object.values(useBuildStore.getState().builds);
  retitleOpenTabs('build', (tabId) => builds.find((b) => b.tabId === tabId)?.title);
});

// Chats and builds created, renamed or deleted by another window, a collaborator's pull or an
// agent's tool reach the page only as the watcher's event on their record files.
export function handleRecordFilesChanged(payload: { paths?: string[] } | null): void {
  const paths = payload?.paths ?? [];
  if (touchesRecord(paths, 'chats')) debounce('chat-records', () => void reloadChats());
  if (touchesRecord(paths, 'builds')) debounce('build-records', () => void reloadBuilds());
}
