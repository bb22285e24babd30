// The run terminal with its command dialog, as one lazily loaded piece of a task view.
import { RunCommandDialog } from './RunCommandDialog';
import { RunTerminalPanel } from './RunTerminalPanel';

export default function RunPane({ taskId, active = true }: { taskId: string; active?: boolean }) {
  return (
    <>
      <RunTerminalPanel taskId={taskId} active={active} />
      <RunCommandDialog />
    </>
  );
}
