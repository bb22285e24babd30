// What the status bar says about the active task: its agent's state, its worktree and the size of
// its change against the base branch.
import type { DiffStats, TaskDiffFiles } from '../../ipc/types';
import { stageLabel, taskStatusWord, type AgentActivity, type TaskStatusWord } from '../tasks/stages';

export interface TaskFacts {
  id: string;
  stage?: string | null;
  status?: string | null;
  worktreePath?: string | null;
  worktreeBaseBranch?: string | null;
}

const ACTIVITY: Record<TaskStatusWord, string> = {
  running: 'Running',
  'awaiting-review': 'Awaiting review',
  'changes-requested': 'Changes requested',
  stalled: 'Agent stalled',
  idle: 'Idle',
};

export type AgentDot = 'running' | 'attention' | 'idle';

function finished(task: TaskFacts): boolean {
  return task.status === 'completed' || task.status === 'cancelled';
}

// Done with, one way or another (an archived task too): it runs no agent and will not ship.
function closed(task: TaskFacts): boolean {
  return finished(task) || task.status === 'archived';
}

export function baseOf(task: TaskFacts): string {
  return task.worktreeBaseBranch || 'main';
}

// A closed task (an archived one too) runs no agent and takes no approval: whatever gate its record
// was left at, there is no agent state to give.
// `elsewhere`: another window of this project runs the task's agent (this one runs none of it).
export function agentState(
  task: TaskFacts,
  currentStageStatus: string | null | undefined,
  activity: AgentActivity,
  elsewhere = false,
): { dot: AgentDot; stage: string; text: string } | null {
  if (!task.stage || closed(task)) return null;
  const word = taskStatusWord({ currentStageStatus: currentStageStatus ?? null }, activity);
  if (elsewhere && activity === 'none' && word === 'idle') {
    return { dot: 'running', stage: stageLabel(task.stage), text: `${stageLabel(task.stage)} · Running in another window` };
  }
  const dot: AgentDot = word === 'running' ? 'running' : word === 'idle' ? 'idle' : 'attention';
  const stage = stageLabel(task.stage);
  return { dot, stage, text: `${stage} · ${ACTIVITY[word]}` };
}

// `completionMode` is the project's: a task that ships in "pull_request" mode is not merged by
// quorvel, it becomes a pull request for the builder to merge.
export function worktreeText(task: TaskFacts, completionMode = 'merge'): { label: string; tip: string } {
  const base = baseOf(task);
  // A closed task's worktree may outlive it (an agent's cancel leaves it): it will not ship.
  if (closed(task)) {
    return {
      label: `feature/${task.id} → ${base}`,
      tip: `The ${task.status} task's worktree \`feature/${task.id}\`, branched from \`${base}\`, is still here; nothing is merged from it unless the task is re-opened. Click the icon to copy the path.`,
    };
  }
  const ships =
    completionMode === 'pull_request' ? `quorvel opens a pull request into \`${base}\`` : `quorvel merges it back into \`${base}\``;
  return {
    label: `feature/${task.id} → ${base}`,
    tip:
      `This task runs in \`feature/${task.id}\`, an isolated git worktree branched from \`${base}\`. ` +
      `${ships} when the task ships. Click the icon to copy the path.`,
  };
}

export function diffSize(task: TaskFacts, stats: DiffStats | null): { label: string; tip: string } | null {
  if (finished(task) || !task.worktreePath || !stats) return null;
  if (stats.linesAdded === 0 && stats.linesRemoved === 0) return null;
  return {
    label: `+${stats.linesAdded} −${stats.linesRemoved}`,
    tip: `+${stats.linesAdded} / −${stats.linesRemoved} lines vs \`${baseOf(task)}\`.`,
  };
}

// Whether a repository change touched the task's worktree.
export function touchesWorktree(paths: string[], worktreePath: string): boolean {
  const root = worktreePath.endsWith('/') ? worktreePath : `${worktreePath}/`;
  return paths.some((p) => p === worktreePath || p.startsWith(root));
}

// Whether a repository change moved the task's branch: a commit made in the worktree changes no
// file there, only the branch's head in the repository's `.git`.
export function movesTaskBranch(paths: string[], taskId: string): boolean {
  const ref = `/.git/refs/heads/feature/${taskId}`;
  return paths.some((p) => p.endsWith(ref));
}

const COUNT_LIMIT = 4294967295;

// A change's size from its file list, as the backend counts it (each sum stops at its limit).
export function statsOfFiles(files: TaskDiffFiles['files']): DiffStats {
  const capped = (sum: number, n: number) => Math.min(COUNT_LIMIT, sum + n);
  return files.reduce<DiffStats>(
    (stats, file) => ({
      filesChanged: capped(stats.filesChanged, 1),
      linesAdded: capped(stats.linesAdded, file.additions),
      linesRemoved: capped(stats.linesRemoved, file.deletions),
    }),
    { filesChanged: 0, linesAdded: 0, linesRemoved: 0 },
  );
}
