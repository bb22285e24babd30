// The status bar's segments for the active task tab: title and worktree on the left, then (after
// the spacer) the agent's state and the size of the change.
import { useCallback, useEffect, useRef, useState } from 'react';

import { touchesRecord } from '../../app/recordPaths';
import { useToastStore } from '../../app/stores/toastStore';
import { getActiveTaskDiffStats, readConfig } from '../../ipc/commands';
import { useBackendEvent } from '../../ipc/events';
import type { DiffStats } from '../../ipc/types';
import { copyText } from '../../ui/clipboard';
import { Icon } from '../../ui/Icon';
import { useAgentActivity } from '../agent/stageExecutionStore';
import { diffFilesSettled, openingDiffFiles } from '../diff/diffRequests';
import { usePeerAtWork } from '../project/peersStore';
import { useTaskDetail } from '../tasks/taskDetail';
import { useTaskStore } from '../tasks/taskStore';
import { agentState, diffSize, movesTaskBranch, statsOfFiles, touchesWorktree, worktreeText, type TaskFacts } from './taskSegments';

const FLASH_MS = 700;
const DIFF_QUIET_MS = 200;

// How the project finishes tasks ("merge" or "pull_request"), read when the segment shows and
// again when the configuration file changes (the settings, a pull, an editor).
function useCompletionMode(): string {
  const [mode, setMode] = useState('merge');
  const live = useRef(true);
  const read = useCallback(() => {
    readConfig().then(
      (config) => {
        const defaults = config.defaults as { completionMode?: unknown } | null | undefined;
        if (live.current) setMode(typeof defaults?.completionMode === 'string' ? defaults.completionMode : 'merge');
      },
      () => undefined,
    );
  }, []);
  useEffect(() => {
    live.current = true;
    read();
    return () => {
      live.current = false;
    };
  }, [read]);
  useBackendEvent<{ paths?: string[] }>('fs:quorvel-changed', (payload) => {
    if (touchesRecord(payload?.paths ?? [], 'config.yaml')) read();
  });
  return mode;
}

function WorktreeSegment({ task }: { task: TaskFacts & { worktreePath: string } }) {
  const [flash, setFlash] = useState<'copied' | 'failed' | null>(null);
  const completionMode = useCompletionMode();
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  const { label, tip } = worktreeText(task, completionMode);
  const copy = async () => {
    const copied = await copyText(task.worktreePath);
    if (copied) useToastStore.getState().addToast('Path copied', 'success');
    else useToastStore.getState().addToast('Could not copy path', 'error');
    setFlash(copied ? 'copied' : 'failed');
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setFlash(null), FLASH_MS);
  };
  return (
    <button
      type="button"
      className="status-bar__segment status-bar__worktree"
      title={tip}
      aria-label={tip}
      data-flash={flash ?? undefined}
      data-recording-block=""
      onClick={() => void copy()}
    >
      {flash === 'copied' ? <Icon name="check" size="sm" /> : <span aria-hidden="true">⎇</span>}
      <span className="status-bar__truncate">{label}</span>
    </button>
  );
}

function useDiffStats(task: TaskFacts): DiffStats | null {
  const [stats, setStats] = useState<DiffStats | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const live = useRef(task.id);
  live.current = task.id;
  // `opening`: the first read for this task, which an implementation task's file list asked for at
  // the same time answers (the count covers the working tree in that stage, as the list does): no
  // second git diff of the same change beside the list's. Later reads follow edits, so they ask.
  const read = (id: string, opening = false) => {
    const stage = task.stage;
    // The list the task's opening asked for may have come already: the bar draws the task only
    // once its record is in, and the opened task's first frames can hold that back.
    const came = opening ? openingDiffFiles(id) : Promise.resolve(null);
    // After the change's file list the task's view may be asking for (a turn later, once it asked).
    new Promise((resolve) => setTimeout(resolve, 0))
      .then(() => Promise.all([came, diffFilesSettled(id)]))
      .then(([early, later]) => early ?? later)
      .then((list) => (opening && list && stage === 'implementation' ? statsOfFiles(list.files) : getActiveTaskDiffStats(id)))
      .then(
        (found) => {
          if (live.current === id) setStats(found ?? null);
        },
        () => {
          if (live.current === id) setStats(null);
        },
      );
  };
  useEffect(() => {
    setStats(null);
    read(task.id, true);
    return () => {
      if (timer.current) clearTimeout(timer.current);
      timer.current = null;
    };
  }, [task.id, task.worktreePath]);
  useBackendEvent<{ paths?: string[] }>('fs:repo-changed', (payload) => {
    const worktree = task.worktreePath;
    const paths = payload?.paths ?? [];
    if (!worktree || !(touchesWorktree(paths, worktree) || movesTaskBranch(paths, task.id))) return;
    if (timer.current) clearTimeout(timer.current);
    const id = task.id;
    timer.current = setTimeout(() => {
      timer.current = null;
      read(id);
    }, DIFF_QUIET_MS);
  });
  return stats;
}

function RightSegments({ task }: { task: TaskFacts }) {
  const summary = useTaskStore((s) => s.tasks[task.id]);
  const activity = useAgentActivity(task.id);
  const elsewhere = usePeerAtWork(task.id) !== null;
  const stats = useDiffStats(task);
  const state = agentState(task, summary?.currentStageStatus, activity, elsewhere);
  const diff = diffSize(task, stats);
  const agentTip = `Agent state for the active task. ${state?.stage ?? ''} is the current pipeline stage; the activity label updates live.`;
  return (
    <>
      {state && (
        <span className="status-bar__segment status-bar__agent" title={agentTip} aria-label={agentTip} data-dot={state.dot}>
          <span className="status-bar__dot" data-dot={state.dot} aria-hidden="true" />
          {state.text}
        </span>
      )}
      {diff && (
        <span className="status-bar__segment status-bar__diff" title={diff.tip} aria-label={diff.tip}>
          <Icon name="diff" size="sm" />
          {diff.label}
        </span>
      )}
    </>
  );
}

export function ActiveTaskSegments({ taskId }: { taskId: string }) {
  const { task } = useTaskDetail(taskId);
  const facts: TaskFacts | null = task
    ? {
        id: task.id,
        stage: task.stage,
        status: task.status,
        worktreePath: typeof task.worktreePath === 'string' ? task.worktreePath : null,
        worktreeBaseBranch: typeof task.worktreeBaseBranch === 'string' ? task.worktreeBaseBranch : null,
      }
    : null;
  const titleTip = task ? `Active task: ${task.title}. Switch tabs to focus a different task.` : '';
  return (
    <>
      {task && task.title !== '' && (
        <span className="status-bar__segment status-bar__task" title={titleTip} aria-label={titleTip}>
          <Icon name="bookmark" size="sm" />
          <span className="status-bar__truncate">{task.title}</span>
        </span>
      )}
      {facts?.worktreePath && <WorktreeSegment task={{ ...facts, worktreePath: facts.worktreePath }} />}
      <span className="status-bar__spacer" />
      {facts && <RightSegments task={facts} />}
    </>
  );
}
