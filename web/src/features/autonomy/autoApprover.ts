// The automatic approver: when the backend reports a stage's work complete or a phase waiting for
// approval, it applies the task's gate policy and the safety holds, approves through the same
// commands as the builder's buttons, moves the task on and starts the next agent. Mounted with the
// main screen; events that arrive while it is not mounted are not handled later.
import { useEffect } from 'react';

import { sameProjectAsNow } from '../../app/projectCaches';
import { useToastStore, type ToastVariant } from '../../app/stores/toastStore';
import { approvePhase, approveStage, readTask, startStageAgent, updateStage } from '../../ipc/commands';
import { errorText, isSyncConflictError } from '../../ipc/errors';
import { listenBackendEvents } from '../../ipc/events';
import type { TaskFull } from '../../ipc/types';
import { SYNC_CONFLICT_NOTICE } from '../agent/stageActions';
import { claim, finish, PHASE_KEY_HOLD_MS, phaseKey, stageKey } from '../agent/startOnce';
import { checkArchitectureIntel } from '../tasks/readers/design';
import { isScopeComplete } from '../tasks/readers/plan';
import { parseSections } from '../tasks/readers/sections';
import { isStage, nextStage, stageLabel } from '../tasks/stages';
import { useTaskStore } from '../tasks/taskStore';
import { effectivePolicy, gateDecision } from './gatePolicy';

// What the handlers may do, handed in as one record (tests pass doubles).
export interface ApproverOps {
  readTask: (id: string) => Promise<TaskFull>;
  approveStage: (id: string, stage: string) => Promise<unknown>;
  updateStage: (id: string, stage: string, from?: string) => Promise<unknown>;
  startStageAgent: (taskId: string, stage: string, mode: 'start' | 'continue') => Promise<unknown>;
  approvePhase: (id: string, phase: number) => Promise<TaskFull>;
  addToast: (message: string, variant: ToastVariant) => void;
  refreshTasks: () => Promise<void>;
}

export const liveOps: ApproverOps = {
  readTask,
  approveStage,
  updateStage,
  startStageAgent: (taskId, stage, mode) => startStageAgent(taskId, stage, mode, null),
  approvePhase: (id, phase) => approvePhase(id, phase, null),
  addToast: (message, variant) => useToastStore.getState().addToast(message, variant),
  refreshTasks: () => useTaskStore.getState().refresh(),
};

function notice(taskId: string, text: string): string {
  const title = useTaskStore.getState().tasks[taskId]?.title?.trim();
  return title ? `${title}: ${text}` : text;
}

function workflowOf(task: TaskFull): unknown[] | null {
  const workflow = task.workflow as { stages?: unknown } | undefined;
  return Array.isArray(workflow?.stages) ? workflow.stages : null;
}

export async function handleStageWorkComplete(payload: { taskId?: unknown; stage?: unknown }, ops: ApproverOps = liveOps): Promise<void> {
  const { taskId, stage } = payload ?? {};
  if (typeof taskId !== 'string' || !isStage(stage)) return;
  const key = stageKey(taskId, stage);
  if (!claim(key)) return;
  const warn = (text: string) => ops.addToast(notice(taskId, text), 'warning');
  // A project switch meanwhile ends the handling: the next command would reach the project
  // switched to, and its task of the same id.
  const sameProject = sameProjectAsNow();
  let approving = false;
  try {
    const task = await ops.readTask(taskId);
    if (!sameProject()) return;
    const decision = gateDecision(stage, effectivePolicy(task.gatePolicies, stage), task.reviewPayload as never);
    if (decision.action === 'hold') return;
    if (decision.action === 'escalate') {
      warn(`Held for your review: ${decision.reason}`);
      return;
    }
    if (stage === 'scope' && !isScopeComplete(parseSections(typeof task.body === 'string' ? task.body : ''))) return;
    if (stage === 'architecture' && checkArchitectureIntel(task.architectureIntel)?.pass === 'decisions') {
      warn('Held for your review: the architect needs decisions only you can make');
      return;
    }
    approving = true;
    try {
      await ops.approveStage(task.id, stage);
      if (!sameProject()) return;
      const next = nextStage(stage, workflowOf(task));
      if (next) {
        await ops.updateStage(task.id, next, stage);
        if (!sameProject()) return;
        await ops.startStageAgent(task.id, next, 'start');
        ops.addToast(notice(taskId, `${stageLabel(stage)} approved automatically — task moved to ${stageLabel(next)}`), 'info');
      } else {
        ops.addToast(notice(taskId, `${stageLabel(stage)} approved automatically`), 'info');
      }
    } finally {
      void ops.refreshTasks().catch(() => undefined);
    }
  } catch (error) {
    if (approving && isSyncConflictError(error)) {
      warn(SYNC_CONFLICT_NOTICE);
      return;
    }
    console.error('[useAutoApprover] stage auto-approval failed', error);
    warn(`Automatic ${stageLabel(stage)} approval failed — review the stage manually`);
  } finally {
    finish(key);
  }
}

export async function handlePhaseAwaitingApproval(payload: { taskId?: unknown; phase?: unknown }, ops: ApproverOps = liveOps): Promise<void> {
  const { taskId, phase } = payload ?? {};
  if (typeof taskId !== 'string' || typeof phase !== 'number' || !Number.isInteger(phase) || phase < 0) return;
  // The key names the approval by the phases approved once it is through, as the implementation
  // panel's "phase approved" handler does, so the two never both start the next phase.
  const key = phaseKey(taskId, phase + 1);
  if (!claim(key)) return;
  let holdMs = 0;
  const sameProject = sameProjectAsNow();
  try {
    const task = await ops.readTask(taskId);
    if (!sameProject() || effectivePolicy(task.gatePolicies, 'implementation') === 'stop') return;
    const approved = await ops.approvePhase(task.id, phase);
    holdMs = PHASE_KEY_HOLD_MS;
    if (!sameProject()) return;
    ops.addToast(notice(taskId, `Phase ${phase + 1} approved automatically`), 'info');
    if (typeof approved?.phase === 'number' && typeof approved.totalPhases === 'number' && approved.phase < approved.totalPhases) {
      await ops.startStageAgent(task.id, 'implementation', 'continue');
    }
    void ops.refreshTasks().catch(() => undefined);
  } catch (error) {
    console.error('[useAutoApprover] phase auto-approval failed', errorText(error));
    ops.addToast(notice(taskId, `Automatic approval of phase ${phase + 1} failed — review it manually`), 'warning');
  } finally {
    finish(key, holdMs);
  }
}

export function useAutoApprover(): void {
  useEffect(
    () =>
      listenBackendEvents({
        'quorvel:stage-work-complete': (payload: { taskId?: unknown; stage?: unknown }) => void handleStageWorkComplete(payload),
        'mcp:phase-awaiting-approval': (payload: { taskId?: unknown; phase?: unknown }) => void handlePhaseAwaitingApproval(payload),
      }),
    [],
  );
}
