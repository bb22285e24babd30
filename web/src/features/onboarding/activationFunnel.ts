// The builder's first task, followed from the starter picker to its release.
import { trackEvent } from '../../app/observability/analytics';
import { readJson, writeStorage } from '../../app/stores/storage';
import type { TaskSummary } from '../../ipc/types';

export const ACTIVATION_KEY = 'quorvel:activation-funnel';
export const UNLOCK_THRESHOLD = 3;

export interface ActivationRecord {
  taskId: string;
  milestones: string[];
  coachmarkDismissed?: boolean;
}

export function readActivation(): ActivationRecord | null {
  const value = readJson(ACTIVATION_KEY);
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return null;
  const record = value as Partial<ActivationRecord>;
  if (typeof record.taskId !== 'string' || !Array.isArray(record.milestones)) return null;
  return record as ActivationRecord;
}

function write(record: ActivationRecord): void {
  writeStorage(ACTIVATION_KEY, JSON.stringify(record));
}

export function startTracking(taskId: string): void {
  write({ taskId, milestones: [] });
}

export function isFirstTask(taskId: string): boolean {
  const record = readActivation();
  return record !== null && record.taskId === taskId && !record.milestones.includes('shipped');
}

export function coachmarkDismissed(): boolean {
  return readActivation()?.coachmarkDismissed === true;
}

export function dismissCoachmark(): void {
  const record = readActivation();
  if (!record || record.coachmarkDismissed) return;
  write({ ...record, coachmarkDismissed: true });
}

export function completedCount(tasks: Record<string, Pick<TaskSummary, 'status'>>): number {
  return Object.values(tasks).filter((t) => t.status === 'completed').length;
}

const LATE_STAGES = ['review', 'release'];

export function followMilestones(tasks: Record<string, Pick<TaskSummary, 'status' | 'stage'>>): void {
  const record = readActivation();
  if (!record) return;
  const task = tasks[record.taskId];
  if (!task) return;
  const milestones = [...record.milestones];
  const completed = task.status === 'completed';
  if (!milestones.includes('reached_review') && (completed || LATE_STAGES.includes(task.stage))) {
    trackEvent('onboarding_activation_reached_review', { taskId: record.taskId, stage: task.stage });
    milestones.push('reached_review');
  }
  if (!milestones.includes('shipped') && completed) {
    trackEvent('onboarding_activation_shipped', { taskId: record.taskId });
    milestones.push('shipped');
  }
  if (milestones.length !== record.milestones.length) write({ ...record, milestones });
}
