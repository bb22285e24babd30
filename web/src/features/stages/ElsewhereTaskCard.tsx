// A task whose agent another window of this project runs (a second instance of the program on the
// same repository): that agent works in the task's worktree and record, so this window shows the
// stage read only, without the controls that would start a second agent beside it.
import { Icon } from '../../ui/Icon';
import type { PeerAtWork } from '../project/peersStore';
import { stageLabel } from '../tasks/stages';

export function ElsewhereTaskCard({ peer }: { peer: PeerAtWork }) {
  const agent = peer.stage ? `Its ${stageLabel(peer.stage).toLowerCase()} agent` : 'Its agent';
  const where = peer.displayName ? `another window of this project (${peer.displayName})` : 'another window of this project';
  return (
    <div className="card" role="status" data-testid="task-elsewhere">
      <div className="card__title">
        <Icon name="info" size="sm" /> This task is being worked on in another window
      </div>
      <div>
        {agent} is running in {where}. Work on the task there; this window shows it read only until that agent stops.
      </div>
    </div>
  );
}
