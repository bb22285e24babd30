// Starting and stopping stage agents on the builder's behalf.
import { sameProjectAsNow } from '../../app/projectCaches';
import { useToastStore } from '../../app/stores/toastStore';
import { abortStage, listPtySessions, startStageAgent, updateStage } from '../../ipc/commands';
import { errorText, isSyncConflictError } from '../../ipc/errors';
import type { PtySessionInfo } from '../../ipc/types';
import { useStageExecutionStore } from './stageExecutionStore';

export function findRunningSession(sessions: PtySessionInfo[], taskId: string): PtySessionInfo | undefined {
  return sessions.find((s) => s.taskId === taskId && s.status === 'running' && s.stage !== 'run');
}

export const SYNC_CONFLICT_NOTICE = 'Sync conflict — routed back to implementer';

// The backend refused because the feature branch no longer merges and has sent the task back to
// the implementer: that is said as such, not as a failure. Returns whether the error was one.
export function noticeSyncConflict(error: unknown): boolean {
  if (!isSyncConflictError(error)) return false;
  useToastStore.getState().addToast(SYNC_CONFLICT_NOTICE, 'warning');
  return true;
}

// Starts a stage's agent; a failure becomes a warning toast, unless a project switch was asked for
// meanwhile: the start was the project left's (the switch is what stopped it, often), and its
// notice would read as one about the task of the same id in the project switched to. Never throws.
export async function startAgentWithNotice(taskId: string, stage: string): Promise<void> {
  const sameProject = sameProjectAsNow();
  try {
    await startStageAgent(taskId, stage, null, null);
  } catch (error) {
    if (!sameProject()) return;
    if (!noticeSyncConflict(error)) useToastStore.getState().addToast(`Could not start ${stage} agent: ${errorText(error)}`, 'warning');
  }
}

// Moves the task on to the next stage and starts that stage's agent, the end of an approval or an
// advance, as long as the project open when the flow began (`sameProject`) is still open: a
// project switch meanwhile leaves the task as it is, where the builder finds it on coming back.
export async function moveOnAndStart(taskId: string, next: string, from: string, sameProject: () => boolean): Promise<void> {
  if (!sameProject()) return;
  await updateStage(taskId, next, from);
  if (!sameProject()) return;
  await startAgentWithNotice(taskId, next);
}

// Stops whatever agent runs for the task: the bound session, else a running one the backend knows.
// Failures are ignored: a session that ended meanwhile never blocks the next step.
export async function stopTaskAgent(taskId: string): Promise<void> {
  const bound = useStageExecutionStore.getState().getPtySession(taskId);
  try {
    if (bound) {
      await abortStage(bound);
      return;
    }
    const running = findRunningSession(await listPtySessions(), taskId);
    if (running) await abortStage(running.sessionId);
  } catch {
    // ignored on purpose
  }
}

// Stops the session a pane follows, else the stage agent of the task the backend still runs.
// Failures are ignored: a session that ended meanwhile never blocks the start that follows.
export async function stopBoundOrRunning(binding: { sessionId: string | null; abort: () => Promise<void> }, taskId: string): Promise<void> {
  try {
    if (binding.sessionId) {
      await binding.abort();
      return;
    }
    const running = findRunningSession(await listPtySessions(), taskId);
    if (running) await abortStage(running.sessionId);
  } catch {
    // ignored on purpose
  }
}
