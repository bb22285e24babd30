// One chat's tab: its terminal beside the insights the agent records, and the dialog that turns
// them into a task.
import { useState } from 'react';

import { useAppStore } from '../../app/stores/appStore';
import { startChatSession } from '../../ipc/commands';
import { usePeerAtWork } from '../project/peersStore';
import { AgentSessionView, type SessionKind } from './AgentSessionView';
import { ChatInsightsPanel } from './ChatInsights';
import { useChatStore } from './chatStore';
import { CreateTaskFromChat } from './CreateTaskFromChat';
import './chats.css';

const CHAT: SessionKind = {
  noun: 'chat',
  icon: 'chat',
  start: (id, resume) => startChatSession(id, resume),
  noResumeText: 'No prior Claude Code session id captured — cannot resume. Start a new chat.',
};

export default function ChatView({ chatId }: { chatId: string }) {
  const chat = useChatStore((s) => s.chats[chatId]);
  const live = useChatStore((s) => Boolean(s.activeChats[chatId]));
  const elsewhere = usePeerAtWork(chatId, 'chat');
  const [creating, setCreating] = useState(false);
  if (!chat) return null;
  const store = useChatStore.getState;
  return (
    <>
      <AgentSessionView
        kind={CHAT}
        id={chatId}
        record={chat}
        live={live}
        elsewhere={elsewhere}
        getClaudeSessionId={() => store().getClaudeSessionId(chatId)}
        setClaudeSessionId={(id) => store().setClaudeSessionId(chatId, id)}
        clearPendingResume={() => store().clearPendingResume(chatId)}
        onRename={(title) => {
          const renamed = store().setChatTitle(chatId, title, { userRenamed: true });
          useAppStore.getState().setTabTitle(chatId, title);
          // A refused name is put back in the store: the tab follows it.
          return renamed.catch((failure) => {
            useAppStore.getState().setTabTitle(chatId, store().chats[chatId]?.title ?? chat.title);
            throw failure;
          });
        }}
        side={<ChatInsightsPanel chat={chat} onCreateTask={() => setCreating(true)} />}
      />
      {creating && <CreateTaskFromChat chat={chat} onClose={() => setCreating(false)} />}
    </>
  );
}
