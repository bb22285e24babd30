// Button behaviour the memory screens share: opening a task's tab and the "consolidate now" request.
import { useCallback } from 'react';

import { useAppStore } from '../../app/stores/appStore';
import { toastError, useToastStore } from '../../app/stores/toastStore';
import { errorText } from '../../ipc/errors';
import { useTaskStore } from '../tasks/taskStore';
import { useConsolidationStore } from './consolidationStore';
import { useMemoryStore } from './memoryStore';

// Opens a task's tab, titled with the task's title when the task is known, else its id.
export function openTaskTab(taskId: string): void {
  const task = useTaskStore.getState().tasks[taskId];
  useAppStore.getState().openTab({ id: taskId, title: task?.title ?? taskId, type: 'task' });
}

// The header's and the empty card's button: busy while a requested consolidation has not
// finished or the backend runs one; pressing it again while busy sends nothing.
export function useConsolidateNow(): { busy: boolean; run: () => void } {
  const pending = useMemoryStore((s) => s.consolidationPending);
  const running = useConsolidationStore((s) => s.isRunning);
  const run = useCallback(() => {
    if (useMemoryStore.getState().consolidationPending) return;
    void useMemoryStore
      .getState()
      .triggerConsolidation()
      .then(
        (notStarted) => useToastStore.getState().addToast(notStarted ?? 'Consolidation queued', notStarted ? 'info' : 'success'),
        (error: unknown) => toastError(errorText(error)),
      );
  }, []);
  return { busy: pending || running, run };
}
