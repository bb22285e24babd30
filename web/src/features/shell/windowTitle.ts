// The native window title says what the agents are doing, so a glance at the task switcher tells
// whether work is under way.
import { useEffect } from 'react';

import { ipcMetrics } from '../../ipc/metrics';
import { invokeCommand } from '../../ipc/invoke';
import type { TaskSummary } from '../../ipc/types';
import { agentWorks, useStageExecutionStore, type StageExecution } from '../agent/stageExecutionStore';
import { isStage, stageWorkingLabel } from '../tasks/stages';
import { useTaskStore } from '../tasks/taskStore';

export const IDLE_TITLE = 'quorvel>';

export function windowTitle(executions: Record<string, StageExecution>, tasks: Record<string, TaskSummary>): string {
  const running = Object.values(executions).filter(agentWorks);
  if (running.length === 0) return IDLE_TITLE;
  if (running.length > 1) return `${IDLE_TITLE} — ${running.length} agents running`;
  const { stage, taskId } = running[0];
  const label = isStage(stage) ? stageWorkingLabel(stage) : stage;
  const task = tasks[taskId];
  if (stage === 'implementation' && task && task.totalPhases > 0) {
    const phase = Math.min(task.phase + 1, task.totalPhases);
    return `${IDLE_TITLE} — ${label} Phase ${phase} of ${task.totalPhases}`;
  }
  return `${IDLE_TITLE} — ${label}`;
}

export function useWindowTitle(): void {
  useEffect(() => {
    let shown: string | null = null;
    const update = () => {
      const title = windowTitle(useStageExecutionStore.getState().activeStages, useTaskStore.getState().tasks);
      if (title === shown) return;
      shown = title;
      ipcMetrics.recordSetTitle();
      invokeCommand('plugin:window|set_title', { value: title }).catch(() => undefined);
    };
    update();
    const offStages = useStageExecutionStore.subscribe((s, p) => {
      if (s.activeStages !== p.activeStages) update();
    });
    const offTasks = useTaskStore.subscribe((s, p) => {
      if (s.tasks !== p.tasks) update();
    });
    return () => {
      offStages();
      offTasks();
    };
  }, []);
}
