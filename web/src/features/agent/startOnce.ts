// One page-wide set of the approvals whose follow-up (moving the task on, starting the next agent)
// is in progress. The builder's approval buttons, the automatic approver and the implementation
// panel all claim here first, so one approval never gives a task two stage moves or two agents.
//
// Keys: "<taskId>:<stage>" for a stage approval; "<taskId>:<approved phases>" for a phase approval
// (the number of the task's phases approved once it is through, which the approver reads from
// the approval's result and the implementation panel from "quorvel:phase-approved"). A stage key is
// free again as soon as its handling ends (a stage that becomes complete again is handled again).
// A phase key stays taken for a while after its handling ends: the phase-approved event and the
// approval's own answer arrive one after the other, and the second must not start another agent.

import { forgetOnProjectSwitch } from '../../app/projectCaches';

export const PHASE_KEY_HOLD_MS = 60_000;

export function stageKey(taskId: string, stage: string): string {
  return `${taskId}:${stage}`;
}

export function phaseKey(taskId: string, approvedPhases: number): string {
  return `${taskId}:${approvedPhases}`;
}

// key -> the time until which it stays taken after its handling ended (Infinity while in flight).
const taken = new Map<string, number>();

export function claim(key: string, now = Date.now()): boolean {
  const until = taken.get(key);
  if (until !== undefined && until > now) return false;
  taken.set(key, Infinity);
  return true;
}

export function isClaimed(key: string, now = Date.now()): boolean {
  const until = taken.get(key);
  return until !== undefined && until > now;
}

export function finish(key: string, holdMs = 0, now = Date.now()): void {
  if (holdMs <= 0) taken.delete(key);
  else taken.set(key, now + holdMs);
}

// Runs `work` unless the key is taken; answers whether it ran.
export async function runOnce(key: string, work: () => Promise<void>, holdMs = 0): Promise<boolean> {
  if (!claim(key)) return false;
  try {
    await work();
  } finally {
    finish(key, holdMs);
  }
  return true;
}

export function resetStartOnce(): void {
  taken.clear();
}

// The claims of the project left are about its tasks, not the same ids in the next project.
forgetOnProjectSwitch(resetStartOnce);
