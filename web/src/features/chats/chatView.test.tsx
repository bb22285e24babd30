import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { resetStoresForSwitch } from '../../app/projectFlow';
import { useAppStore } from '../../app/stores/appStore';
import { useToastStore } from '../../app/stores/toastStore';
import type { ChatInsight } from '../../ipc/types';
import { emit, installHostRegistry, installIpc, removeIpc, type Answer } from '../../testing/fakeHost';
import { FakeTerminal, fakeTerminalModules, resetFakeTerminals } from '../../testing/fakeTerminal';
import { usePeersStore } from '../project/peersStore';
import { NewSessionButton } from '../shell/NewSessionButton';
import { TabStrip } from '../shell/TabStrip';
import { installTerminalPool, type TerminalPool } from '../terminal/terminalPool';
import { useTaskStore } from '../tasks/taskStore';
import BuildView from './BuildView';
import { useBuildStore } from './buildStore';
import { useChatBuildEvents } from './chatBuildEvents';
import { NEW_CHAT_TITLE } from './chatModel';
import { useChatStore } from './chatStore';
import ChatView from './ChatView';

const insight = (id: string, kind: string, title: string): ChatInsight => ({
  id,
  kind,
  title,
  summary: `About ${title}`,
  fileRefs: kind === 'bug' ? ['src/auth.ts'] : [],
  recordedAt: '2026-05-01T10:00:00Z',
});

let pool: TerminalPool;
const BASE: Record<string, Answer> = Object.fromEntries(
  ['create_chat', 'set_chat_session', 'append_chat_insight', 'update_chat_title', 'annotate_chat_promoted', 'set_chat_claude_session_id', 'pty_resize', 'pty_write',
    'set_build_session', 'set_build_status'].map((c) => [c, { value: null }]),
);

function Events() {
  useChatBuildEvents();
  return null;
}

function mount(ui: React.ReactElement, answers: Record<string, Answer | ((args: unknown) => Answer)> = {}) {
  installHostRegistry();
  const ipc = installIpc({ ...BASE, ...answers });
  render(
    <>
      <Events />
      {ui}
    </>,
  );
  return ipc;
}

beforeEach(() => {
  resetFakeTerminals();
  pool = installTerminalPool(fakeTerminalModules, { replaceExisting: true });
});
afterEach(() => {
  pool.disposeAll();
  resetStoresForSwitch();
  useToastStore.setState({ toasts: [] });
  localStorage.clear();
  removeIpc();
});

describe('chat view', () => {
  it('starts a new chat once, shows it live, and records insights from the agent', async () => {
    let starts = 0;
    const { sent } = mount(<ChatView chatId="c1" />, {
      start_chat_session: (args) => {
        starts += 1;
        emit('quorvel:chat-started', { chatId: (args as { chatId: string }).chatId, sessionId: 's1' });
        return { value: { sessionId: 's1', chatId: 'c1' } };
      },
    });
    act(() => useChatStore.getState().createChat('c1', 'c1', NEW_CHAT_TITLE));
    await screen.findByText('Live');
    expect(sent.find((m) => m.cmd === 'start_chat_session')?.args).toEqual({ chatId: 'c1', resumeSessionId: null });
    act(() => emit('quorvel:chat-insight-recorded', { chatId: 'c1', insight: insight('i1', 'bug', 'Logout crashes') }));
    await screen.findByRole('button', { name: 'Rename chat — current name "Logout crashes"' });
    fireEvent.click(screen.getByRole('button', { name: /BUG/ }));
    expect(screen.getByText('Files: src/auth.ts')).toBeTruthy();
    expect(screen.getByLabelText('1 insights')).toBeTruthy();
    act(() => emit('pty:exit', { sessionId: 's1', stage: 'chat', reason: 'completed' }));
    await screen.findByRole('button', { name: 'Resume chat session' });
    expect(starts).toBe(1);
  });

  it('puts the keyboard in the terminal of a chat started now, and not in one reopened', async () => {
    mount(<ChatView chatId="c1" />, { start_chat_session: { value: { sessionId: 's1', chatId: 'c1' } } });
    act(() => useChatStore.getState().createChat('c1', 'c1', NEW_CHAT_TITLE));
    await waitFor(() => expect(FakeTerminal.instances.map((t) => t.focused)).toEqual([1]));
    cleanup();
    useChatStore.getState().hydrateFromDisk([{ chatId: 'c2', tabId: 'c2', title: 'Old chat', createdAt: 'x', userRenamed: false, lastSessionId: 's0' }]);
    mount(<ChatView chatId="c2" />);
    await screen.findByRole('button', { name: 'Resume chat session' });
    expect(FakeTerminal.instances[1]?.focused ?? 0).toBe(0);
  });

  it('does not start a chat that already had a session, and shows why it cannot resume without an id', async () => {
    useChatStore.getState().hydrateFromDisk([{ chatId: 'c2', tabId: 'c2', title: 'Old chat', createdAt: 'x', userRenamed: false, lastSessionId: 's0' }]);
    const { sent } = mount(<ChatView chatId="c2" />, { start_chat_session: { error: 'should not start' } });
    fireEvent.click(await screen.findByRole('button', { name: 'Resume chat session' }));
    expect(screen.getByRole('alert').textContent).toBe('No prior Claude Code session id captured — cannot resume. Start a new chat.');
    expect(sent.some((m) => m.cmd === 'start_chat_session')).toBe(false);
  });

  it('resumes with the captured id and shows the backend\'s refusal', async () => {
    useChatStore.getState().hydrateFromDisk([{ chatId: 'c3', tabId: 'c3', title: 'Old', createdAt: 'x', userRenamed: false, lastSessionId: 's0', claudeSessionId: 'cl-3' }]);
    const { sent } = mount(<ChatView chatId="c3" />, { start_chat_session: { error: 'Maximum concurrent sessions reached' } });
    fireEvent.click(await screen.findByRole('button', { name: 'Resume chat session' }));
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('Maximum concurrent sessions reached'));
    expect(sent.find((m) => m.cmd === 'start_chat_session')?.args).toEqual({ chatId: 'c3', resumeSessionId: 'cl-3' });
  });

  // A second window of the project runs the chat's agent: a resume here would start a second agent
  // on the same conversation. A task of the same id at work there is not the chat.
  it('shows a chat whose agent runs in another window as live there, and resumes it only once that agent stops', async () => {
    useChatStore.getState().hydrateFromDisk([{ chatId: 'c7', tabId: 'c7', title: 'Old', createdAt: 'x', userRenamed: false, lastSessionId: 's0', claudeSessionId: 'cl-7' }]);
    const peer = { sessionId: 'W2', builder: { displayName: 'Ada' }, activeTasks: [{ taskId: 'c7', stage: 'design' }] };
    usePeersStore.getState().setPeers([{ ...peer, activeChats: ['c7'] }]);
    const { sent } = mount(<ChatView chatId="c7" />, { start_chat_session: { value: { sessionId: 's2', chatId: 'c7' } } });
    expect(screen.getByText('Live in another window (Ada)')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Resume chat session' })).toBeNull();
    act(() => useChatStore.getState().requestResume('c7'));
    await new Promise((r) => setTimeout(r, 0));
    expect(sent.some((m) => m.cmd === 'start_chat_session')).toBe(false);

    act(() => usePeersStore.getState().setPeers([peer]));
    fireEvent.click(await screen.findByRole('button', { name: 'Resume chat session' }));
    expect(screen.queryByText(/another window/)).toBeNull();
    await waitFor(() => expect(sent.find((m) => m.cmd === 'start_chat_session')?.args).toEqual({ chatId: 'c7', resumeSessionId: 'cl-7' }));
  });

  it('renames from the title bar with Enter, and Escape cancels', async () => {
    useChatStore.getState().hydrateFromDisk([{ chatId: 'c4', tabId: 'c4', title: 'Chat: New chat', createdAt: 'x', userRenamed: false, lastSessionId: 's0' }]);
    useAppStore.getState().openTab({ id: 'c4', type: 'chat', title: 'Chat: New chat' });
    mount(<ChatView chatId="c4" />);
    fireEvent.click(screen.getByRole('button', { name: 'Rename chat — current name "Chat: New chat"' }));
    const input = screen.getByRole('textbox', { name: 'Rename chat' });
    fireEvent.change(input, { target: { value: 'Dropped' } });
    fireEvent.keyDown(input, { key: 'Escape' });
    expect(useChatStore.getState().chats.c4.title).toBe('Chat: New chat');
    fireEvent.click(screen.getByRole('button', { name: /^Rename chat/ }));
    fireEvent.change(screen.getByRole('textbox', { name: 'Rename chat' }), { target: { value: '  Auth ideas  ' } });
    fireEvent.keyDown(screen.getByRole('textbox', { name: 'Rename chat' }), { key: 'Enter' });
    expect(useChatStore.getState().chats.c4).toMatchObject({ title: 'Auth ideas', userRenamed: true });
    expect(useAppStore.getState().openTabs[0].title).toBe('Auth ideas');
  });

  // A chat and a build rename the same way; each store and command is its own.
  const refusedRenames = [
    {
      kind: 'chat',
      setUp: () => {
        useChatStore.getState().hydrateFromDisk([{ chatId: 'c6', tabId: 'c6', title: 'Chat: Auth', createdAt: 'x', userRenamed: false, lastSessionId: 's0' }]);
        useAppStore.getState().openTab({ id: 'c6', type: 'chat', title: 'Chat: Auth' });
        mount(<ChatView chatId="c6" />, { update_chat_title: { error: 'chat_id not found: c6' } });
      },
      typed: 'Login',
      error: 'Could not rename the chat: chat_id not found: c6',
      oldTitle: 'Chat: Auth',
      tabId: 'c6',
      record: () => useChatStore.getState().chats.c6,
    },
    {
      kind: 'build',
      setUp: () => {
        useBuildStore.getState().hydrateFromDisk([{ buildId: 'b2', tabId: 'tab-b2', title: 'Build: Refactor', createdAt: 'x', userRenamed: false, lastSessionId: 's0' }]);
        useAppStore.getState().openTab({ id: 'tab-b2', type: 'build', title: 'Build: Refactor' });
        mount(<BuildView buildId="b2" />, { update_build_title: { error: 'build_id not found: b2' } });
      },
      typed: 'Cleanup',
      error: 'Could not rename the build: build_id not found: b2',
      oldTitle: 'Build: Refactor',
      tabId: 'tab-b2',
      record: () => useBuildStore.getState().builds.b2,
    },
  ];

  it.each(refusedRenames)('a refused $kind rename puts the old name back on the title bar and the tab, and says why', async (c) => {
    c.setUp();
    fireEvent.click(screen.getByRole('button', { name: new RegExp(`^Rename ${c.kind}`) }));
    fireEvent.change(screen.getByRole('textbox', { name: `Rename ${c.kind}` }), { target: { value: c.typed } });
    fireEvent.keyDown(screen.getByRole('textbox', { name: `Rename ${c.kind}` }), { key: 'Enter' });
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe(c.error));
    expect(screen.getByRole('button', { name: `Rename ${c.kind} — current name "${c.oldTitle}"` })).toBeTruthy();
    expect(c.record()).toMatchObject({ title: c.oldTitle, userRenamed: false });
    expect(useAppStore.getState().openTabs.find((t) => t.id === c.tabId)?.title).toBe(c.oldTitle);
  });
});

// Another window, a pull or an agent renames the record; the page hears of it only from the watcher
// naming the record file.
describe('an open chat or build tab whose record changes elsewhere', () => {
  const REPO = '/work/shop';
  // The record's title on disk, or null once it is deleted.
  let onDisk: string | null;
  const kinds = [
    {
      noun: 'chat',
      view: <ChatView chatId="x" />,
      list: 'list_chats',
      record: (title: string) => ({ chatId: 'x', tabId: 'x', title, createdAt: 'x', userRenamed: false, lastSessionId: 's0' }),
      load: (records: never[]) => useChatStore.getState().hydrateFromDisk(records),
    },
    {
      noun: 'build',
      view: <BuildView buildId="x" />,
      list: 'list_builds',
      record: (title: string) => ({ buildId: 'x', tabId: 'x', title, createdAt: 'x', userRenamed: false, lastSessionId: 's0' }),
      load: (records: never[]) => useBuildStore.getState().hydrateFromDisk(records),
    },
  ];
  type Kind = (typeof kinds)[number];

  function open(k: Kind) {
    onDisk = 'Auth flow';
    const listed = () => (onDisk ? [k.record(onDisk)] : []) as never[];
    k.load(listed());
    useAppStore.setState({ projectPath: REPO });
    useAppStore.getState().openTab({ id: 'x', type: k.noun as 'chat' | 'build', title: 'Auth flow' });
    mount(
      <>
        <TabStrip />
        {k.view}
      </>,
      { [k.list]: () => ({ value: listed() }) },
    );
  }
  const changedOnDisk = (k: Kind) => act(() => emit('fs:quorvel-changed', { paths: [`${REPO}/.quorvel/${k.noun}s/x.json`], kind: 'modify' }));

  it.each(kinds)('a $noun renamed elsewhere shows its new name on its tab and its title bar', async (k) => {
    open(k);
    onDisk = 'Sign-in flow';
    changedOnDisk(k);
    await screen.findByRole('button', { name: `Rename ${k.noun} — current name "Sign-in flow"` });
    expect(screen.getByRole('tab').getAttribute('title')).toBe('Sign-in flow');
    expect(screen.getByRole('button', { name: 'Close Sign-in flow' })).toBeTruthy();
  });
});

describe('create a task from a chat', () => {
  const chatWith = (promoted: string[]) =>
    useChatStore.getState().hydrateFromDisk([
      {
        chatId: 'c5',
        tabId: 'c5',
        title: 'Chat: Auth',
        createdAt: '2026-05-01T09:00:00Z',
        userRenamed: false,
        lastSessionId: 's0',
        insights: [insight('f', 'finding', 'Tokens in memory'), insight('p', 'proposed_action', 'Rotate keys'), insight('b', 'bug', 'Logout crash')],
        promotedInsightIds: promoted,
        promotedTaskIds: promoted.length ? ['old-task'] : [],
      },
    ]);

  it('starts with nothing selected when every insight was promoted, until they are shown again', async () => {
    chatWith(['f', 'p', 'b']);
    mount(<ChatView chatId="c5" />);
    fireEvent.click(screen.getByRole('button', { name: 'Create task from this chat' }));
    const dialog = await screen.findByRole('dialog', { name: 'Create task from chat' });
    expect(within(dialog).getByText(/Every insight has already been promoted/)).toBeTruthy();
    expect((within(dialog).getByRole('button', { name: 'Create' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(within(dialog).getByRole('button', { name: 'Show already-promoted (3)' }));
    fireEvent.click(within(dialog).getByRole('checkbox', { name: 'Include insight: Rotate keys' }));
    expect(within(dialog).getByRole('radio', { name: 'Improvement' }).getAttribute('aria-checked')).toBe('true');
    expect((within(dialog).getByRole('button', { name: 'Create' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('creates the task from the selected insights, opens it, starts its scope agent and marks the chat', async () => {
    chatWith(['f']);
    const { sent } = mount(<ChatView chatId="c5" />, {
      create_task: { value: { id: 'task-9', title: 'Auth', stage: 'scope', status: 'scope', type: 'bug', phase: 0, totalPhases: 0, body: '' } },
      start_stage_agent: { error: 'Maximum concurrent sessions reached' },
    });
    fireEvent.click(screen.getByRole('button', { name: 'Create task from this chat' }));
    const dialog = await screen.findByRole('dialog', { name: 'Create task from chat' });
    expect((within(dialog).getByRole('textbox', { name: 'Title' }) as HTMLInputElement).value).toBe('Auth');
    expect(within(dialog).getByRole('radio', { name: 'Bug' }).getAttribute('aria-checked')).toBe('true');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Create' }));
    await waitFor(() => expect(useAppStore.getState().activeTabId).toBe('task-9'));
    const create = sent.find((m) => m.cmd === 'create_task')!.args!;
    expect(create).toMatchObject({ title: 'Auth', taskType: 'bug', priority: null });
    expect(create.initialContext).toContain('### Proposed actions\n\n- **Rotate keys** — About Rotate keys');
    expect(create.initialContext).not.toContain('Tokens in memory');
    expect(useTaskStore.getState().tasks['task-9']).toBeDefined();
    await waitFor(() => expect(useToastStore.getState().toasts.map((t) => t.message)).toContain('Could not start scope agent: Maximum concurrent sessions reached'));
    expect(useChatStore.getState().chats.c5).toMatchObject({ promotedTaskIds: ['old-task', 'task-9'], promotedInsightIds: ['f', 'p', 'b'] });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByText('2 tasks promoted')).toBeTruthy();
  });

  it('a promotion the chat could not note is taken off the chat again, and said', async () => {
    chatWith([]);
    mount(<ChatView chatId="c5" />, {
      create_task: { value: { id: 'task-9', title: 'Auth', stage: 'scope', status: 'scope', type: 'bug', phase: 0, totalPhases: 0, body: '' } },
      start_stage_agent: { value: { sessionId: 's9', taskId: 'task-9' } },
      annotate_chat_promoted: { error: 'chat_id not found: c5' },
    });
    fireEvent.click(screen.getByRole('button', { name: 'Create task from this chat' }));
    const dialog = await screen.findByRole('dialog', { name: 'Create task from chat' });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Create' }));
    await waitFor(() =>
      expect(useToastStore.getState().toasts.map((t) => t.message)).toContain('The task was created, but the chat could not note it: chat_id not found: c5'),
    );
    expect(useChatStore.getState().chats.c5).toMatchObject({ promotedTaskIds: [], promotedInsightIds: [] });
    expect(screen.queryByText('1 task promoted')).toBeNull();
    expect(screen.queryByText('Promoted to a task')).toBeNull();
  });

  it('shows the backend\'s refusal in the dialog', async () => {
    chatWith([]);
    mount(<ChatView chatId="c5" />, { create_task: { error: 'Title too long' } });
    fireEvent.click(screen.getByRole('button', { name: 'Create task from this chat' }));
    const dialog = await screen.findByRole('dialog', { name: 'Create task from chat' });
    fireEvent.change(within(dialog).getByRole('textbox', { name: 'Title' }), { target: { value: '   ' } });
    expect((within(dialog).getByRole('button', { name: 'Create' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(within(dialog).getByRole('textbox', { name: 'Title' }), { target: { value: 'Auth' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Create' }));
    await waitFor(() => expect(within(dialog).getByRole('alert').textContent).toBe('Title too long'));
  });
});

describe('new session chooser and builds', () => {
  it('opens a new chat tab with C, and ignores B while builds are switched off', async () => {
    useAppStore.setState({ newSessionPopoverOpen: true });
    mount(<NewSessionButton />);
    const menu = screen.getByRole('menu', { name: 'New session' });
    expect(within(menu).getAllByRole('menuitem').map((m) => m.textContent)).toEqual([expect.stringContaining('Task'), expect.stringContaining('Chat')]);
    fireEvent.keyDown(menu, { key: 'b' });
    expect(useAppStore.getState().openTabs).toEqual([]);
    fireEvent.keyDown(menu, { key: 'c' });
    const [tab] = useAppStore.getState().openTabs;
    expect(tab).toMatchObject({ type: 'chat', title: 'Chat: New chat' });
    expect(useChatStore.getState().chats[tab.id]).toMatchObject({ chatId: tab.id, tabId: tab.id });
  });


  it('shows a recorded build with its placeholders and its own texts', async () => {
    useBuildStore.getState().hydrateFromDisk([{ buildId: 'b1', tabId: 'b1', title: 'Build: Refactor', createdAt: 'x', userRenamed: false, lastSessionId: 's0' }]);
    mount(<BuildView buildId="b1" />);
    expect(screen.getByRole('complementary', { name: 'Build insights' }).getAttribute('data-build-id')).toBe('b1');
    expect(screen.getByText('Insights will appear here as the build works.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Resume build session' }));
    expect(screen.getByRole('alert').textContent).toBe('No prior Claude Code session id captured — cannot resume. Start a new build.');
  });
});
