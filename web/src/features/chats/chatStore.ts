// The project's chats: their records as kept on disk and the chats whose agent session runs now.
// Every action changes the store first and then tells the backend without waiting; a refused title
// or promotion is put back (the returned promise rejects for the screen to say so).
import { create } from 'zustand';

import * as ipc from '../../ipc/commands';
import type { ChatInsight, ChatRecord } from '../../ipc/types';
import { terminalPool } from '../terminal/terminalPool';
import { autoTitle, NEW_CHAT_TITLE } from './chatModel';
import {
  newRecordBase,
  removeOrRestore,
  sendInBackground,
  sendOrRestore,
  sharedRecordActions,
  storedForm,
  withActive,
  type ActiveSessions,
  type SessionRecordBase,
} from './sessionRecords';
import { withoutKey } from '../../app/keyed';

export interface Chat extends SessionRecordBase {
  chatId: string;
  insights: ChatInsight[];
  promotedTaskIds: string[];
  promotedInsightIds: string[];
}

interface ChatState {
  chats: Record<string, Chat>;
  activeChats: ActiveSessions;
  createChat: (chatId: string, tabId: string, title: string) => void;
  attachSession: (chatId: string, sessionId: string, startedAt?: string) => void;
  markSessionEnded: (chatId: string) => void;
  findChatBySession: (sessionId: string) => string | null;
  appendInsight: (chatId: string, insight: ChatInsight) => void;
  selectInsightIds: (chatId: string) => string[];
  setChatTitle: (chatId: string, title: string, options?: { userRenamed?: boolean }) => Promise<void>;
  annotatePromoted: (chatId: string, taskId: string, insightIds?: string[]) => Promise<void>;
  requestResume: (chatId: string) => void;
  clearPendingResume: (chatId: string) => void;
  // Rejects, with the record back, when the backend refuses the deletion.
  removeChat: (chatId: string) => Promise<void>;
  // Answers the tab ids of the records deleted on disk since the last read.
  hydrateFromDisk: (records: ChatRecord[]) => string[];
  setClaudeSessionId: (chatId: string, id: string) => void;
  getClaudeSessionId: (chatId: string) => string | null;
  reset: () => void;
}

const send = (name: string, call: () => Promise<unknown>) => sendInBackground('chats', name, call);

function fromRecord(record: ChatRecord): Chat {
  return {
    chatId: record.chatId,
    tabId: record.tabId || record.chatId,
    lastSessionId: record.lastSessionId ?? null,
    claudeSessionId: record.claudeSessionId ?? null,
    title: record.title,
    createdAt: record.createdAt,
    insights: record.insights ?? [],
    promotedTaskIds: record.promotedTaskIds ?? [],
    promotedInsightIds: record.promotedInsightIds ?? [],
    userRenamed: record.userRenamed ?? false,
    pendingResume: false,
  };
}

export const useChatStore = create<ChatState>((set, get) => {
  const shared = sharedRecordActions<Chat, ChatState>(
    'chats',
    get,
    set,
    { read: (s) => ({ records: s.chats, active: s.activeChats }), write: (m) => ({ ...(m.records && { chats: m.records }), ...(m.active && { activeChats: m.active }) }) },
    ipc.setChatClaudeSessionId,
  );
  const update = shared.update;

  return {
    chats: {},
    activeChats: {},

    createChat: (chatId, tabId, title) => {
      if (get().chats[chatId]) return;
      const chat: Chat = { ...newRecordBase(tabId, title), chatId, insights: [], promotedTaskIds: [], promotedInsightIds: [] };
      set((s) => ({ chats: { ...s.chats, [chatId]: chat } }));
      send('createChat', () => ipc.createChat(storedForm(chat)));
    },

    attachSession: (chatId, sessionId, startedAt) => {
      const known = Boolean(get().chats[chatId]);
      set((s) => ({
        chats: known ? { ...s.chats, [chatId]: { ...s.chats[chatId], lastSessionId: sessionId } } : s.chats,
        activeChats: withActive(s.activeChats, chatId, sessionId, startedAt),
      }));
      if (known) send('setChatSession', () => ipc.setChatSession(chatId, sessionId));
    },

    markSessionEnded: (chatId) => set((s) => (s.activeChats[chatId] ? { activeChats: withoutKey(s.activeChats, chatId) } : {})),

    findChatBySession: shared.findBySession,

    appendInsight: (chatId, insight) => {
      const chat = get().chats[chatId];
      if (!chat) {
        console.warn(`[chats] dropped insight for unknown chat ${chatId}`);
        return;
      }
      // The agent's tool writes the insight to the record before announcing it, so a reload of
      // the record can bring it first; the first insight still names the chat then.
      const known = chat.insights.some((i) => i.id === insight.id);
      if (!known) {
        update(chatId, { insights: [...chat.insights, insight] });
        send('appendChatInsight', () => ipc.appendChatInsight(chatId, insight));
      }
      const first = known ? chat.insights[0].id === insight.id : chat.insights.length === 0;
      if (first && chat.title === NEW_CHAT_TITLE && !chat.userRenamed) {
        const title = autoTitle(insight.title);
        if (title) get().setChatTitle(chatId, title).catch(() => undefined);
      }
    },

    selectInsightIds: (chatId) => (get().chats[chatId]?.insights ?? []).map((i) => i.id),

    setChatTitle: async (chatId, title, options) => {
      const chat = get().chats[chatId];
      if (!chat) return;
      const rename = options?.userRenamed === true;
      if (chat.userRenamed && !rename) return;
      const userRenamed = options?.userRenamed ?? chat.userRenamed;
      update(chatId, { title, userRenamed });
      // A later title is left as it is.
      const restore = () => {
        if (get().chats[chatId]?.title === title) update(chatId, { title: chat.title, userRenamed: chat.userRenamed });
      };
      await sendOrRestore('chats', 'updateChatTitle', () => ipc.updateChatTitle(chatId, title, userRenamed), restore);
    },

    annotatePromoted: async (chatId, taskId, insightIds = []) => {
      const chat = get().chats[chatId];
      const promoted = chat && {
        promotedTaskIds: chat.promotedTaskIds.includes(taskId) ? chat.promotedTaskIds : [...chat.promotedTaskIds, taskId],
        promotedInsightIds: [...new Set([...chat.promotedInsightIds, ...insightIds])],
      };
      if (promoted) update(chatId, promoted);
      // Put back only while nothing else has been noted since.
      const restore = () => {
        const now = get().chats[chatId];
        if (chat && now?.promotedTaskIds === promoted?.promotedTaskIds && now?.promotedInsightIds === promoted?.promotedInsightIds)
          update(chatId, { promotedTaskIds: chat.promotedTaskIds, promotedInsightIds: chat.promotedInsightIds });
      };
      await sendOrRestore('chats', 'annotateChatPromoted', () => ipc.annotateChatPromoted(chatId, taskId, insightIds), restore);
    },

    requestResume: shared.requestResume,
    clearPendingResume: shared.clearPendingResume,

    removeChat: async (chatId) => {
      const { chats, activeChats } = get();
      if (!chats[chatId] && !activeChats[chatId]) return;
      const removed = chats[chatId];
      set({ chats: withoutKey(chats, chatId), activeChats: withoutKey(activeChats, chatId) });
      terminalPool()?.destroy(chatId);
      await removeOrRestore('chats', 'removeChat', chatId, () => ipc.removeChat(chatId), () => {
        if (removed && !get().chats[chatId]) set((s) => ({ chats: { ...s.chats, [chatId]: removed } }));
      });
    },

    hydrateFromDisk: (records) => shared.hydrate(records, (r) => r.chatId, fromRecord),
    setClaudeSessionId: shared.setClaudeSessionId,
    getClaudeSessionId: shared.getClaudeSessionId,
    reset: shared.reset,
  };
});
