// A cancelled or archived task's panel: the stage shows as it was left, read only, and in place of
// the stage's start, approve and resume controls the task offers what a closed task can do.
// Closed in another window or by a pull, its agent may still run here: the card says so and can
// stop it, as the read-only panel shows no terminal to stop it from.
import { useState } from 'react';

import type { TaskSummary } from '../../ipc/types';
import { Button } from '../../ui/Button';
import { Icon } from '../../ui/Icon';
import { stopTaskAgent } from '../agent/stageActions';
import { useAgentActivity } from '../agent/stageExecutionStore';
import { TaskDialogs, type TaskDialogKind, type TaskDialogTarget } from '../tasks/dialogs/TaskDialogs';

export function ClosedTaskCard({ task }: { task: Pick<TaskSummary, 'id' | 'title' | 'status'> }) {
  const [dialog, setDialog] = useState<TaskDialogTarget | null>(null);
  const open = (kind: TaskDialogKind) => setDialog({ kind, taskId: task.id, taskTitle: task.title });
  const agentLeft = useAgentActivity(task.id) !== 'none';
  const [stopping, setStopping] = useState(false);
  const stop = async () => {
    setStopping(true);
    await stopTaskAgent(task.id);
    setStopping(false);
  };
  return (
    <div className="card" role="status" data-testid="closed-task">
      <div className="card__title">
        <Icon name="info" size="sm" /> This task was {task.status === 'archived' ? 'archived' : 'cancelled'}
      </div>
      {/* Re-opening always lands in the build stage (with its branch), whatever stage the task
          stopped in: the card says so rather than promising the stage it was left at. */}
      {agentLeft ? (
        <div>Its agent is still running: the task was closed elsewhere, and the agent can record nothing on it. Stop the agent, then re-open the task to take it up again on its branch in the build stage, or start a follow-up task from the base branch.</div>
      ) : (
        <div>It runs no agents. Re-open it to take it up again on its branch in the build stage, or start a follow-up task from the base branch.</div>
      )}
      <div className="card__actions">
        {agentLeft && (
          <Button size="sm" variant="secondary" loading={stopping} onClick={() => void stop()}>
            <Icon name="stop" size="sm" color="inherit" /> Stop agent
          </Button>
        )}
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
