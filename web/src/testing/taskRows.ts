// A task list row as the backend sends it, for the page's tests: an active task in scope, not
// started; each test names what it needs to differ.
import type { TaskSummary } from '../ipc/types';

export function taskRow(id: string, extra: Partial<TaskSummary> = {}): TaskSummary {
  return {
    id,
    title: id,
    stage: 'scope',
    status: 'active',
    type: 'task',
    phase: 0,
    totalPhases: 0,
    priority: '',
    mode: '',
    createdAt: '2026-06-01T00:00:00Z',
    updatedAt: '2026-06-01T11:00:00Z',
    isLoopedBack: false,
    currentStageStatus: 'not_started',
    needsYouSince: null,
    followsFrom: null,
    ...extra,
  } as TaskSummary;
}
