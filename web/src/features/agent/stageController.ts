// The stage controller every stage panel uses: the pane's terminal binding, and starting, stopping,
// advancing and approving the panel's stage, each guarded against a second click.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { Terminal } from '@xterm/xterm';

import { reportError } from '../../app/observability/crashReporter';
import { sameProjectAsNow } from '../../app/projectCaches';
import { approveStage, listPtySessions, startStageAgent } from '../../ipc/commands';
import { errorText } from '../../ipc/errors';
import { recordGateDecision } from '../autonomy/autonomyStore';
import { useTaskStore } from '../tasks/taskStore';
import { useTerminalSession, type TerminalSession } from '../terminal/useTerminalSession';
import { findRunningSession, moveOnAndStart, stopBoundOrRunning } from './stageActions';
import { useStageExecutionStore } from './stageExecutionStore';
import { claim, finish, stageKey } from './startOnce';

export const ELAPSED_TICK_MS = 10_000;

export interface ApproveOptions {
  // Runs once the approval has landed, before the move to the next stage (panels mark all their
  // content sections approved here, so a refused approval leaves no ticks behind).
  onApprove?: () => void | Promise<void>;
}

export interface StageController {
  binding: TerminalSession;
  terminal: Terminal | null;
  setTerminal: (terminal: Terminal | null) => void;
  starting: boolean;
  aborting: boolean;
  advancing: boolean;
  approving: boolean;
  startError: string | null;
  // A failed abort, with the backend's text, until dismissed or the next abort.
  abortError: { title: string; text: string } | null;
  dismissAbortError: () => void;
  elapsedMs: number;
  cancelOpen: boolean;
  setCancelOpen: (open: boolean) => void;
  requestChangesOpen: boolean;
  setRequestChangesOpen: (open: boolean) => void;
  start: () => Promise<void>;
  // Resolves false when the agent could not be stopped (the failure is in `abortError`).
  abort: () => Promise<boolean>;
  advance: (nextStage: string) => Promise<void>;
  approve: (nextStage: string | null, options?: ApproveOptions) => Promise<void>;
}

async function quietly(step: () => Promise<unknown>): Promise<void> {
  try {
    await step();
  } catch {
    // a session that ended meanwhile never blocks the action
  }
}

export function useStageController(taskId: string, stage: string, sectionHeadings?: readonly string[]): StageController {
  const [terminal, setTerminal] = useState<Terminal | null>(null);
  const binding = useTerminalSession({ taskId, terminal });
  const [starting, setStarting] = useState(false);
  const [aborting, setAborting] = useState(false);
  const [advancing, setAdvancing] = useState(false);
  const [approving, setApproving] = useState(false);
  const [startError, setStartError] = useState<string | null>(null);
  const [abortError, setAbortError] = useState<StageController['abortError']>(null);
  const dismissAbortError = useCallback(() => setAbortError(null), []);
  const [cancelOpen, setCancelOpen] = useState(false);
  const [requestChangesOpen, setRequestChangesOpen] = useState(false);
  const startedAt = useStageExecutionStore((s) => s.activeStages[taskId]?.startedAt);
  const [now, setNow] = useState(() => Date.now());
  // Flags as refs too: a second click in the same tick sees the first one's flag.
  const busy = useRef({ starting: false, aborting: false, advancing: false, approving: false });
  const bindingRef = useRef(binding);
  bindingRef.current = binding;

  const running = binding.status === 'running';
  useEffect(() => {
    if (!running) return undefined;
    // The system clock as it read when the run was first seen, moved on by the steady clock: a
    // clock set forwards or back while the agent runs (by hand, or NTP) changes nothing of the
    // running time shown, nor raises the "Running for" warning.
    const wallAtStart = Date.now();
    const steadyAtStart = performance.now();
    const read = () => wallAtStart + (performance.now() - steadyAtStart);
    setNow(read());
    const timer = setInterval(() => setNow(read()), ELAPSED_TICK_MS);
    return () => clearInterval(timer);
  }, [running]);
  const started = startedAt ? Date.parse(startedAt) : NaN;
  const elapsedMs = running && !Number.isNaN(started) ? Math.max(0, now - started) : 0;

  const headings = sectionHeadings?.join('\u0000') ?? '';
  useEffect(() => {
    if (headings) useStageExecutionStore.getState().initSections(taskId, headings.split('\u0000'));
  }, [taskId, headings]);

  useEffect(() => {
    if (binding.status === 'completed' || binding.status === 'failed' || binding.status === 'aborted') {
      void useTaskStore.getState().refresh();
    }
  }, [binding.status]);

  // A panel opened while its agent runs shows that agent.
  useEffect(() => {
    if (bindingRef.current.status !== 'pending') return;
    listPtySessions().then(
      (sessions) => {
        const found = Array.isArray(sessions) ? findRunningSession(sessions, taskId) : undefined;
        if (found && bindingRef.current.status === 'pending') bindingRef.current.register(found.sessionId, found.stage);
      },
      () => undefined,
    );
  }, [taskId]);

  // The builder sending the stage back is a gate decision too.
  useEffect(
    () =>
      useTaskStore.subscribe((state, previous) => {
        const before = previous.tasks[taskId];
        const after = state.tasks[taskId];
        if (!before || !after || after.stage !== stage) return;
        if (before.currentStageStatus === 'awaiting_approval' && after.currentStageStatus === 'changes_requested') {
          recordGateDecision(taskId, stage, before.needsYouSince, 'changes_requested');
        }
      }),
    [taskId, stage],
  );

  const start = useCallback(async () => {
    if (busy.current.starting) return;
    busy.current.starting = true;
    setStarting(true);
    setStartError(null);
    try {
      await stopBoundOrRunning(bindingRef.current, taskId);
      const result = await startStageAgent(taskId, stage, null, null);
      bindingRef.current.register(result.sessionId, stage);
    } catch (error) {
      setStartError(errorText(error));
      reportError({ category: 'stage.start', extra: { stage } }, error);
    } finally {
      busy.current.starting = false;
      setStarting(false);
    }
  }, [taskId, stage]);

  const abort = useCallback(async () => {
    if (busy.current.aborting) return false;
    busy.current.aborting = true;
    setAborting(true);
    setAbortError(null);
    try {
      await bindingRef.current.abort();
      return true;
    } catch (error) {
      setAbortError({ title: `Could not abort the ${stage} agent`, text: errorText(error) });
      return false;
    } finally {
      busy.current.aborting = false;
      setAborting(false);
    }
  }, [stage]);

  const abortBound = async () => {
    const current = bindingRef.current;
    if (current.sessionId) await quietly(() => current.abort());
  };

  const advance = useCallback(
    async (nextStage: string) => {
      if (busy.current.advancing) return;
      busy.current.advancing = true;
      setAdvancing(true);
      try {
        const sameProject = sameProjectAsNow();
        await abortBound();
        await moveOnAndStart(taskId, nextStage, stage, sameProject);
        void useTaskStore.getState().refresh();
      } finally {
        busy.current.advancing = false;
        setAdvancing(false);
      }
    },
    [taskId, stage],
  );

  const approve = useCallback(
    async (nextStage: string | null, options?: ApproveOptions) => {
      if (busy.current.approving) return;
      // The automatic approver may be moving this very stage on: one of the two does it.
      const key = stageKey(taskId, stage);
      if (!claim(key)) return;
      busy.current.approving = true;
      setApproving(true);
      try {
        const needsYouSince = useTaskStore.getState().tasks[taskId]?.needsYouSince ?? null;
        const sameProject = sameProjectAsNow();
        await abortBound();
        if (!sameProject()) return;
        await approveStage(taskId, stage);
        recordGateDecision(taskId, stage, needsYouSince, 'approved');
        if (!sameProject()) return;
        await options?.onApprove?.();
        if (nextStage) await moveOnAndStart(taskId, nextStage, stage, sameProject);
        void useTaskStore.getState().refresh();
      } finally {
        finish(key);
        busy.current.approving = false;
        setApproving(false);
      }
    },
    [taskId, stage],
  );

  return {
    binding,
    terminal,
    setTerminal,
    starting,
    aborting,
    advancing,
    approving,
    startError,
    abortError,
    dismissAbortError,
    elapsedMs,
    cancelOpen,
    setCancelOpen,
    requestChangesOpen,
    setRequestChangesOpen,
    start,
    abort,
    advance,
    approve,
  };
}
