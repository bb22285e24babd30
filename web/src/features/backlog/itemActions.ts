// The actions on one backlog item that the view, the sidebar section and the inspect panel share.
import { useAppStore, BACKLOG_TAB_ID } from '../../app/stores/appStore';
import { useToastStore } from '../../app/stores/toastStore';
import { errorText } from '../../ipc/errors';
import { regroomBacklogItem } from '../../ipc/commands';
import type { ContextMenuItem } from '../../ui/ContextMenu';
import { useTaskStore } from '../tasks/taskStore';
import { useBacklogStore } from './backlogStore';
import { menuActions, type ViewItem } from './backlogModel';

export function openBacklogView(): void {
  useAppStore.getState().openTab({ id: BACKLOG_TAB_ID, title: 'Backlog', type: 'backlog' });
}

// The task's tab, titled from the task store (else its id).
export function openTaskTab(taskId: string): void {
  const title = useTaskStore.getState().tasks[taskId]?.title ?? taskId;
  useAppStore.getState().openTab({ id: taskId, title, type: 'task' });
}

// Resets the item's grooming and queues it again; the answer goes into the store.
export async function regroom(itemId: string): Promise<boolean> {
  try {
    useBacklogStore.getState().setItem(await regroomBacklogItem(itemId));
    useToastStore.getState().addToast('Re-grooming started', 'success');
    return true;
  } catch (error) {
    useToastStore.getState().addToast(errorText(error), 'error');
    return false;
  }
}

export interface ItemMenuHandlers {
  startScoping: (item: ViewItem) => void;
  askDelete: (item: ViewItem) => void;
}

export function itemMenu(item: ViewItem, handlers: ItemMenuHandlers): ContextMenuItem[] {
  return menuActions(item).map((action): ContextMenuItem => {
    switch (action) {
      case 'open-task':
        return { label: 'Open scoped task', icon: 'external', onClick: () => openTaskTab(item.promotedTaskId as string) };
      case 'start-scoping':
        return { label: 'Start scoping', icon: 'run', onClick: () => handlers.startScoping(item) };
      case 'regroom':
        return { label: 'Re-groom', icon: 'refresh', onClick: () => void regroom(item.id) };
      default:
        return { label: 'Delete', icon: 'trash', variant: 'danger', separatorBefore: true, onClick: () => handlers.askDelete(item) };
    }
  });
}
