import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import * as crash from '../../app/observability/crashReporter';
import type { ChatInsight } from '../../ipc/types';
import { installHostRegistry, installIpc, removeIpc, type SentMessage } from '../../testing/fakeHost';
import { useBuildStore } from './buildStore';
import { handleBuildTitleChanged, handleChatTitleChanged, handleSessionExit } from './chatBuildEvents';
import { autoTitle, guessTaskType, NEW_CHAT_TITLE, storyBrief, taskTitleFromChat } from './chatModel';
import { useChatStore } from './chatStore';

const insight = (id: string, kind = 'finding', extra: Partial<ChatInsight> = {}): ChatInsight => ({
  id,
  kind,
  title: `Insight ${id}`,
  summary: `Summary ${id}`,
  fileRefs: [],
  recordedAt: '2026-05-01T10:00:00Z',
  ...extra,
});

let sent: SentMessage[];
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
const commands = () => sent.map((m) => m.cmd);

beforeEach(() => {
  installHostRegistry();
  ({ sent } = installIpc(
    Object.fromEntries(
      ['create_chat', 'set_chat_session', 'append_chat_insight', 'update_chat_title', 'annotate_chat_promoted', 'remove_chat', 'set_chat_claude_session_id',
        'create_build', 'set_build_session', 'set_build_status', 'update_build_title', 'remove_build', 'set_build_claude_session_id'].map((c) => [c, { value: null }]),
    ),
  ));
});
afterEach(() => {
  useChatStore.getState().reset();
  useBuildStore.getState().reset();
  localStorage.clear();
  removeIpc();
  vi.restoreAllMocks();
});

describe('chat store', () => {
  it('retitles a new chat from its first insight only, cut to 60 characters', async () => {
    const store = useChatStore.getState();
    store.createChat('c', 'c', NEW_CHAT_TITLE);
    const long = `  ${'x'.repeat(58)} yz tail  `;
    store.appendInsight('c', insight('1', 'finding', { title: long }));
    store.appendInsight('c', insight('2', 'bug', { title: 'Second' }));
    store.appendInsight('c', insight('2', 'bug', { title: 'Second' }));
    const chat = useChatStore.getState().chats.c;
    expect(chat.title).toBe(`${'x'.repeat(58)} y`);
    expect(chat.userRenamed).toBe(false);
    expect(chat.insights.map((i) => i.id)).toEqual(['1', '2']);
    await flush();
    expect(commands()).toEqual(['create_chat', 'append_chat_insight', 'update_chat_title', 'append_chat_insight']);
    expect(sent[2].args).toEqual({ chatId: 'c', title: `${'x'.repeat(58)} y`, userRenamed: false });
  });

  // The agent's tool writes each insight to the record before announcing it: a reload of the
  // record can bring the insights before their announcements do.
  it.each([
    ['the first insight', ['1']],
    ['both insights', ['1', '2']],
  ])('retitles a new chat from its first insight when a reload brought %s first', async (_case, onDisk) => {
    const store = useChatStore.getState();
    store.createChat('c', 'c', NEW_CHAT_TITLE);
    const record = { chatId: 'c', tabId: 'c', title: NEW_CHAT_TITLE, createdAt: '2026-05-01T10:00:00Z', userRenamed: false };
    store.hydrateFromDisk([{ ...record, insights: onDisk.map((id) => insight(id)) }]);
    store.appendInsight('c', insight('1'));
    store.appendInsight('c', insight('2'));
    expect(useChatStore.getState().chats.c.title).toBe('Insight 1');
    expect(useChatStore.getState().chats.c.insights.map((i) => i.id)).toEqual(['1', '2']);
    await flush();
    expect(commands().filter((c) => c !== 'create_chat')).toEqual(onDisk.length === 1 ? ['update_chat_title', 'append_chat_insight'] : ['update_chat_title']);
  });

  it('keeps the builder\'s name against agent retitles', async () => {
    useChatStore.getState().createChat('c', 'c', NEW_CHAT_TITLE);
    useChatStore.getState().setChatTitle('c', 'Mine', { userRenamed: true });
    handleChatTitleChanged({ chatId: 'c', title: 'Agent title' });
    useChatStore.getState().appendInsight('c', insight('1'));
    expect(useChatStore.getState().chats.c).toMatchObject({ title: 'Mine', userRenamed: true });
    await flush();
    expect(commands().filter((c) => c === 'update_chat_title')).toHaveLength(1);
  });

  it('drops an insight for a chat it does not hold, with a console note', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    useChatStore.getState().appendInsight('ghost', insight('1'));
    expect(warn).toHaveBeenCalledWith('[chats] dropped insight for unknown chat ghost');
    expect(useChatStore.getState().chats).toEqual({});
  });

  it('keeps its change when the backend refuses, logging and reporting the failure', async () => {
    installIpc({ create_chat: { error: 'disk full' } });
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const report = vi.spyOn(crash, 'reportError');
    useChatStore.getState().createChat('c', 'c', NEW_CHAT_TITLE);
    await flush();
    expect(useChatStore.getState().chats.c).toBeDefined();
    expect(error).toHaveBeenCalledWith('[chats] IPC createChat failed: disk full');
    expect(report).toHaveBeenCalledWith({ category: 'chats.ipc.createChat' }, 'disk full');
  });

  it('tracks sessions, ends them on the exit of their own session and resumes from the stored id', async () => {
    const store = useChatStore.getState();
    store.hydrateFromDisk([{ chatId: 'c', tabId: 'c', title: 'T', createdAt: 'x', userRenamed: undefined as never, claudeSessionId: 'cl-1' }]);
    expect(useChatStore.getState().chats.c).toMatchObject({ insights: [], promotedTaskIds: [], userRenamed: false, pendingResume: false });
    expect(localStorage.getItem('quorvel:chat-claude-session:c')).toBe('cl-1');
    store.attachSession('c', 's1');
    store.attachSession('unknown', 's2');
    expect(useChatStore.getState().chats.c.lastSessionId).toBe('s1');
    handleSessionExit({ sessionId: 's1', stage: 'build' });
    expect(store.findChatBySession('s1')).toBe('c');
    handleSessionExit({ sessionId: 's1', stage: 'chat' });
    expect(useChatStore.getState().findChatBySession('s1')).toBeNull();
    await flush();
    expect(commands()).toEqual(['set_chat_session']);

    store.setClaudeSessionId('c', '');
    store.setClaudeSessionId('other', 'cl-9');
    expect(store.getClaudeSessionId('other')).toBe('cl-9');
    store.removeChat('c');
    expect(localStorage.getItem('quorvel:chat-claude-session:c')).toBeNull();
    store.removeChat('c');
    await flush();
    expect(commands().slice(1)).toEqual(['set_chat_claude_session_id', 'remove_chat']);
  });

  it('records promotions once per task and insight', () => {
    const store = useChatStore.getState();
    store.createChat('c', 'c', NEW_CHAT_TITLE);
    store.annotatePromoted('c', 't1', ['a', 'b']);
    store.annotatePromoted('c', 't1', ['b', 'c']);
    expect(useChatStore.getState().chats.c).toMatchObject({ promotedTaskIds: ['t1'], promotedInsightIds: ['a', 'b', 'c'] });
  });
});

describe('chat rules', () => {
  it.each([
    ['Chat: Fix login', 'Fix login'],
    ['chat:   spaced  ', 'spaced'],
    ['CHAT:', 'New task'],
    ['Plain title', 'Plain title'],
  ])('task title of %j is %j', (chat, title) => expect(taskTitleFromChat(chat)).toBe(title));

  it.each([
    [['finding', 'decision'], 'task'],
    [['proposed_action', 'finding'], 'improvement'],
    [['proposed_action', 'bug'], 'bug'],
    [[], 'task'],
  ])('guesses %j as %s', (kinds, type) => expect(guessTaskType(kinds.map((k, i) => insight(String(i), k)))).toBe(type));

  it('leaves an empty automatic title empty', () => expect(autoTitle('   ')).toBe(''));

  it('assembles the story brief by kind in recorded order', () => {
    const chat = { chatId: 'c-1', title: 'Chat: Auth', createdAt: '2026-05-01T10:00:00Z' };
    const brief = storyBrief(chat, [
      insight('b', 'bug', { title: 'Crash', summary: 'On logout', fileRefs: ['a.ts', 'b.ts'] }),
      insight('f1', 'finding', { title: 'Tokens', summary: 'Kept in memory' }),
      insight('f2', 'finding', { title: 'Cookies', summary: 'Not used' }),
    ]);
    expect(brief).toBe(
      [
        '## Story Brief',
        '',
        'From chat: Chat: Auth (2026-05-01T10:00:00Z)',
        '',
        '### Findings',
        '',
        '- **Tokens** — Kept in memory',
        '- **Cookies** — Not used',
        '',
        '### Bugs',
        '',
        '- **Crash** — On logout',
        '  - Files: a.ts, b.ts',
        '',
        'Originating chat: Chat: Auth (c-1)',
      ].join('\n'),
    );
  });
});

describe('build store', () => {
  it('follows the session: running on attach, idle on the end of its own session, even from "needs-you"', async () => {
    const store = useBuildStore.getState();
    store.createBuild('b', 'b', 'Build: New build');
    store.attachSession('b', 's1');
    store.setStatus('b', 'needs-you');
    store.setStatus('b', 'needs-you');
    handleSessionExit({ sessionId: 's1', stage: 'chat' });
    expect(useBuildStore.getState().builds.b.status).toBe('needs-you');
    handleSessionExit({ sessionId: 's1', stage: 'build' });
    handleSessionExit({ sessionId: 's1', stage: 'build' });
    expect(useBuildStore.getState().builds.b).toMatchObject({ status: 'idle', lastSessionId: 's1' });
    await flush();
    expect(sent.map((m) => [m.cmd, m.args?.status])).toEqual([
      ['create_build', undefined],
      ['set_build_session', undefined],
      ['set_build_status', 'running'],
      ['set_build_status', 'needs-you'],
      ['set_build_status', 'idle'],
    ]);
  });

  it('sends no status when a build that already runs attaches a new session', async () => {
    useBuildStore.getState().hydrateFromDisk([{ buildId: 'b', tabId: 't', title: 'B', createdAt: 'x', userRenamed: false, status: 'running' }]);
    useBuildStore.getState().attachSession('b', 's2');
    await flush();
    expect(commands()).toEqual(['set_build_session']);
    expect(useBuildStore.getState().builds.b).toMatchObject({ worktreeId: null, filesModified: [] });
  });

  it('clears the stored session id of a build it does not hold and sends nothing', async () => {
    localStorage.setItem('quorvel:build-claude-session:gone', 'cl');
    useBuildStore.getState().removeBuild('gone');
    await flush();
    expect(localStorage.getItem('quorvel:build-claude-session:gone')).toBeNull();
    expect(commands()).toEqual([]);
  });

  it('puts back an agent title the backend refused, in the store and on the open tab', async () => {
    const { useAppStore } = await import('../../app/stores/appStore');
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    installIpc({ update_build_title: { error: 'build_id not found: b' } });
    useBuildStore.getState().hydrateFromDisk([{ buildId: 'b', tabId: 'tab-b', title: 'Build: New build', createdAt: 'x', userRenamed: false }]);
    useAppStore.getState().openTab({ id: 'tab-b', type: 'build', title: 'Build: New build' });
    handleBuildTitleChanged({ buildId: 'b', title: 'Agent title' });
    await flush();
    expect(useBuildStore.getState().builds.b.title).toBe('Build: New build');
    expect(useAppStore.getState().openTabs.find((t) => t.id === 'tab-b')?.title).toBe('Build: New build');
    useAppStore.getState().closeTab('tab-b');
  });

  it('ignores an agent retitle after the builder renamed it, and retitles the open tab otherwise', async () => {
    const { useAppStore } = await import('../../app/stores/appStore');
    const store = useBuildStore.getState();
    store.createBuild('b', 'tab-b', 'Build: New build');
    useAppStore.getState().openTab({ id: 'tab-b', type: 'build', title: 'Build: New build' });
    handleBuildTitleChanged({ buildId: 'b', title: 'Agent title' });
    expect(useAppStore.getState().openTabs[0].title).toBe('Agent title');
    store.setBuildTitle('b', 'Mine', { userRenamed: true });
    handleBuildTitleChanged({ buildId: 'b', title: 'Later agent title' });
    expect(useBuildStore.getState().builds.b).toMatchObject({ title: 'Mine', userRenamed: true });
    useAppStore.getState().closeTab('tab-b');
  });
});
