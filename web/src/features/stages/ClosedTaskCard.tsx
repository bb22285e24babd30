// A cancelled or archived task's panel: the stage shows as it was left, read only, and in place of
// the stage's start, approve and resume controls the task offers what a closed task can do.
import { useState } from 'react';

import type { TaskSummary } from '../../ipc/types';
import { Button } from '../../ui/Button';
import { Icon } from '../../ui/Icon';
import { TaskDialogs, type TaskDialogKind, type TaskDialogTarget } from '../tasks/dialogs/TaskDialogs';

export function ClosedTaskCard({ task }: { task: Pick<TaskSummary, 'id' | 'title' | 'status'> }) {
  const [dialog, setDialog] = useState<TaskDialogTarget | null>(null);
  const open = (kind: TaskDialogKind) => setDialog({ kind, taskId: task.id, taskTitle: task.title });
  return (
    <div className="card" role="status" data-testid="closed-task">
      <div className="card__title">
        <Icon name="info" size="sm" /> This task was {task.status === 'archived' ? 'archived' : 'cancelled'}
      </div>
      {/* Re-opening always lands in the build stage (with its branch), whatever stage the task
          stopped in: the card says so rather than promising the stage it was left at. */}
      <div>It runs no agents. Re-open it to take it up again on its branch in the build stage, or start a follow-up task from the base branch.</div>
      <div className="card__actions">
        <Button size="sm" variant="secondary" onClick={() => open('reopen')}>
          <Icon name="refresh" size="sm" color="inherit" /> Re-open task
        </Button>
        <Button size="sm" variant="secondary" onClick={() => open('followup')}>
          <Icon name="add" size="sm" color="inherit" /> Create follow-up task
        </Button>
        <Button size="sm" variant="ghost" onClick={() => open('delete')}>
          <Icon name="trash" size="sm" color="inherit" /> Delete task
        </Button>
      </div>
      <TaskDialogs target={dialog} onChange={setDialog} />
    </div>
  );
}
