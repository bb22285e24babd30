// The sidebar's rows of chats and builds: the Chats section, and the build rows listed after the
// tasks of the Needs you, Running and Idle groups. Both open their tab on a click and offer stop,
// resume and remove on a right-click.
import { useMemo } from 'react';

import { useAppStore } from '../../app/stores/appStore';
import { toastError } from '../../app/stores/toastStore';
import type { BuildStatus } from '../../ipc/types';
import { ContextMenu, useRecordMenu, type ContextMenuItem } from '../../ui/ContextMenu';
import { Icon } from '../../ui/Icon';
import { abortStage } from '../../ipc/commands';
import { errorText } from '../../ipc/errors';
import { useBuildStore, type Build } from '../chats/buildStore';
import { useChatStore, type Chat } from '../chats/chatStore';
import { peerAtWorkOn, usePeersStore } from '../project/peersStore';
import type { ActiveSession } from '../chats/sessionRecords';
import { age } from './sidebarModel';

const newestFirst = (a: { createdAt: string }, b: { createdAt: string }) => (a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0);

// Stop while a session runs; else resume when the agent CLI can pick up where it left off; always remove.
function sessionMenu(opts: { active: ActiveSession | undefined; canResume: boolean; resume: () => void; remove: () => void; noun: string }): ContextMenuItem[] {
  const items: ContextMenuItem[] = [];
  if (opts.active) {
    const sessionId = opts.active.sessionId;
    items.push({ label: 'Stop session', icon: 'stop', onClick: () => void abortStage(sessionId).catch(() => undefined) });
  } else if (opts.canResume) {
    items.push({ label: 'Resume session', icon: 'refresh', onClick: opts.resume });
  }
  items.push({ label: `Remove ${opts.noun}`, icon: 'trash', variant: 'danger', separatorBefore: items.length > 0, onClick: opts.remove });
  return items;
}

// A refused removal brings the row back; the toast says why.
function removeWithSession(active: ActiveSession | undefined, tabId: string, remove: () => Promise<void>): void {
  if (active) void abortStage(active.sessionId).catch(() => undefined);
  remove().catch((error: unknown) => toastError(errorText(error)));
  useAppStore.getState().closeTab(tabId);
}

export function openChat(chat: Chat): void {
  const sessionId = useChatStore.getState().activeChats[chat.chatId]?.sessionId;
  useAppStore.getState().openTab({ id: chat.chatId, type: 'chat', title: chat.title, ...(sessionId ? { sessionId } : {}) });
}

export function openBuild(build: Build): void {
  const sessionId = useBuildStore.getState().activeBuilds[build.buildId]?.sessionId;
  useAppStore.getState().openTab({ id: build.tabId, type: 'build', title: build.title, ...(sessionId ? { sessionId } : {}) });
}

// A chat live in another window of the project is continued there: no resume here.
function chatMenu(chat: Chat, active: ActiveSession | undefined, elsewhere: boolean): ContextMenuItem[] {
  return sessionMenu({
    noun: 'chat',
    active,
    canResume: Boolean(chat.lastSessionId) && !elsewhere,
    resume: () => {
      useChatStore.getState().requestResume(chat.chatId);
      openChat(chat);
    },
    remove: () => removeWithSession(useChatStore.getState().activeChats[chat.chatId], chat.chatId, () => useChatStore.getState().removeChat(chat.chatId)),
  });
}

function buildMenu(build: Build, active: ActiveSession | undefined): ContextMenuItem[] {
  return sessionMenu({
    noun: 'build',
    active,
    canResume: Boolean(useBuildStore.getState().getClaudeSessionId(build.buildId)),
    resume: () => {
      useBuildStore.getState().requestResume(build.buildId);
      openBuild(build);
    },
    remove: () => removeWithSession(useBuildStore.getState().activeBuilds[build.buildId], build.tabId, () => useBuildStore.getState().removeBuild(build.buildId)),
  });
}

// In a rail flyout (`onChosen` given) the rows only open their tab.
export function ChatRows({ onChosen }: { onChosen?: () => void }) {
  const chats = useChatStore((s) => s.chats);
  const active = useChatStore((s) => s.activeChats);
  const peers = usePeersStore((s) => s.peers);
  const activeTabId = useAppStore((s) => s.activeTabId);
  const { menu, setMenu } = useRecordMenu((id) => chats[id]);
  const rows = useMemo(() => Object.values(chats).sort(newestFirst), [chats]);
  if (rows.length === 0) return <div className="status-row">No chats yet</div>;
  return (
    <>
      <ul className="sidebar__list">
        {rows.map((chat) => {
          const promoted = chat.promotedTaskIds.length;
          const elsewhere = !active[chat.chatId] && peerAtWorkOn(peers, chat.chatId, 'chat') !== null;
          return (
            <li key={chat.chatId}>
              <button
                type="button"
                className="task-row session-row"
                data-chat-id={chat.chatId}
                aria-current={activeTabId === chat.chatId ? 'page' : undefined}
                title={chat.title}
                onClick={() => {
                  openChat(chat);
                  onChosen?.();
                }}
                onContextMenu={(event) => {
                  event.preventDefault();
                  if (onChosen) return;
                  setMenu({ id: chat.chatId, x: event.clientX, y: event.clientY });
                }}
              >
                <span className="task-row__title" data-recording-block="">
                  <Icon name="chat" size="sm" /> {chat.title}
                </span>
                {(active[chat.chatId] || elsewhere) && (
                  <span className="session-row__live" title={elsewhere ? 'Live in another window of this project' : undefined}>
                    <span className="pulse-dot" aria-hidden="true" /> Live
                  </span>
                )}
                {promoted > 0 && (
                  <span className="session-row__pill" aria-label={`Promoted to ${promoted} task${promoted === 1 ? '' : 's'}`}>
                    promoted
                  </span>
                )}
              </button>
            </li>
          );
        })}
      </ul>
      {menu && <ContextMenu items={chatMenu(menu.record, active[menu.id], peerAtWorkOn(peers, menu.id, 'chat') !== null)} position={{ x: menu.x, y: menu.y }} onClose={() => setMenu(null)} />}
    </>
  );
}

// The builds of one sidebar group, filtered by the task search, newest first.
export function useBuildsByStatus(search: string): Record<BuildStatus, Build[]> {
  const builds = useBuildStore((s) => s.builds);
  return useMemo(() => {
    const query = search.trim().toLowerCase();
    const groups: Record<BuildStatus, Build[]> = { 'needs-you': [], running: [], idle: [] };
    for (const build of Object.values(builds)) {
      if (query && !build.title.toLowerCase().includes(query)) continue;
      (groups[build.status] ?? groups.idle).push(build);
    }
    for (const list of Object.values(groups)) list.sort(newestFirst);
    return groups;
  }, [builds, search]);
}

export function BuildRows({ builds, now, onChosen }: { builds: Build[]; now: number; onChosen?: () => void }) {
  const active = useBuildStore((s) => s.activeBuilds);
  const activeTabId = useAppStore((s) => s.activeTabId);
  // From the store, not this group's rows: a build whose status changed meanwhile (its row now in
  // another group) keeps its menu while this group is shown.
  const records = useBuildStore((s) => s.builds);
  const { menu, setMenu } = useRecordMenu((id) => records[id]);
  return (
    <>
      {builds.map((build) => {
        const since = active[build.buildId]?.startedAt ?? build.createdAt;
        const subtitle = ['build', build.status.replace('-', ' '), age(since, now)].filter(Boolean).join(' · ');
        return (
          <li key={build.buildId}>
            <button
              type="button"
              className="task-row session-row"
              data-build-id={build.buildId}
              aria-current={activeTabId === build.tabId ? 'page' : undefined}
              title={build.title}
              onClick={() => {
                openBuild(build);
                onChosen?.();
              }}
              onContextMenu={(event) => {
                event.preventDefault();
                if (onChosen) return;
                setMenu({ id: build.buildId, x: event.clientX, y: event.clientY });
              }}
            >
              <span className="task-row__title" data-recording-block="">
                <Icon name="run" size="sm" /> {build.title}
              </span>
              {build.status === 'running' && <span className="session-row__live">Running</span>}
              {build.status === 'needs-you' && <span className="session-row__live session-row__live--attention">Needs you</span>}
              <span className="task-row__subtitle">{subtitle}</span>
            </button>
          </li>
        );
      })}
      {menu && <ContextMenu items={buildMenu(menu.record, active[menu.id])} position={{ x: menu.x, y: menu.y }} onClose={() => setMenu(null)} />}
    </>
  );
}
