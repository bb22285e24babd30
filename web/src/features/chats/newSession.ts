// Starting a new chat or build from the page: a record under a new id, opened in its own tab, whose
// view then starts the agent session.
import { useAppStore } from '../../app/stores/appStore';
import { NEW_BUILD_TITLE, useBuildStore } from './buildStore';
import { NEW_CHAT_TITLE } from './chatModel';
import { useChatStore } from './chatStore';

export function startNewChat(): void {
  const id = crypto.randomUUID();
  useChatStore.getState().createChat(id, id, NEW_CHAT_TITLE);
  useAppStore.getState().openTab({ id, type: 'chat', title: NEW_CHAT_TITLE });
}

export function startNewBuild(): void {
  const id = crypto.randomUUID();
  useBuildStore.getState().createBuild(id, id, NEW_BUILD_TITLE);
  useAppStore.getState().openTab({ id, type: 'build', title: NEW_BUILD_TITLE });
}
