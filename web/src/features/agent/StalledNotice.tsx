// A stage agent that stopped on a model failure still runs and waits: said plainly above its
// terminal, with the agent CLI's own error and the ways on.
import { Button } from '../../ui/Button';
import { Icon } from '../../ui/Icon';
import { stageLabel } from '../tasks/stages';
import { InterjectControl } from './Interject';
import type { StageController } from './stageController';
import { useStageExecutionStore } from './stageExecutionStore';

export function StalledNotice({ controller, taskId, stage }: { controller: StageController; taskId: string; stage: string }) {
  const record = useStageExecutionStore((s) => s.activeStages[taskId]);
  const bound = useStageExecutionStore((s) => s.ptySessions[taskId]);
  if (record?.status !== 'stalled' || !bound || bound !== controller.binding.sessionId) return null;
  const name = stageLabel(stage) || stage;
  return (
    <div className="card card--warning" role="alert" data-testid="agent-stalled">
      <div className="card__title">
        <Icon name="warning" size="sm" color="warning" /> {name} agent stalled
      </div>
      {record.stallError && <pre style={{ whiteSpace: 'pre-wrap', margin: 0 }}>{record.stallError}</pre>}
      <div className="muted">The model keeps failing; the agent is waiting. Interject to make it try again, or stop or restart it.</div>
      <div style={{ display: 'flex', gap: 8 }}>
        <InterjectControl taskId={taskId} />
        <Button size="sm" variant="secondary" loading={controller.aborting} onClick={() => void controller.abort()}>
          Abort
        </Button>
        <Button size="sm" variant="ghost" loading={controller.starting} onClick={() => void controller.start()}>
          Start again
        </Button>
      </div>
    </div>
  );
}
