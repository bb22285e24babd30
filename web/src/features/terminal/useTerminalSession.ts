// The binding of one pane to one backend session: replays what the pane missed, writes live output
// (one widget write per animation frame), forwards keystrokes and sizes, stops the session, and
// tracks the session's status for its panel.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { Terminal } from '@xterm/xterm';

import { nowTimestamp } from '../../app/observability/timestamps';
import { abortStage, ptyResize, ptyWrite } from '../../ipc/commands';
import { errorText } from '../../ipc/errors';
import { listenBackendEvents } from '../../ipc/events';
import { agentWorks, useStageExecutionStore } from '../agent/stageExecutionStore';
import { useTaskStore } from '../tasks/taskStore';
import type { OutputBuffer } from './outputBuffer';
import { onPtyDecoded } from './ptyOutput';
import { terminalPool } from './terminalPool';
import { writeBuffered, writeChunked } from './writeChunked';

export type BindingStatus = 'pending' | 'running' | 'completed' | 'failed' | 'aborted';

export interface TerminalSession {
  sessionId: string | null;
  claudeSessionId: string | null;
  status: BindingStatus;
  lastExitCode: number | null;
  reconnected: boolean;
  register: (sessionId: string, stage?: string) => void;
  write: (data: string) => Promise<void>;
  resize: (cols: number, rows: number) => Promise<void>;
  abort: () => Promise<void>;
  complete: () => void;
}

export const NUDGE_DELAY_MS = 150;
export const IDLE_COMPLETE_MS = 5000;
export const IDLE_TITLE = '\u001b]0;\u2733 Claude Code\u0007';
const IDLE_MIN_OUTPUT = 10_000;
const IDLE_CANCEL_MIN_CHUNK = 20;
const RESUME_PATTERN = /claude --resume ([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})/;
const STAGES_WITHOUT_IDLE = new Set(['implementation', 'scope', 'build']);

export const EXIT_STATUS: Record<string, BindingStatus> = {
  completed: 'completed',
  aborted: 'aborted',
  timedOut: 'failed',
  crashed: 'failed',
};

export function isSessionGone(error: unknown): boolean {
  return errorText(error).includes('Session not found');
}

function markAnswered(buffer: OutputBuffer | undefined): void {
  if (buffer) buffer.answeredThrough = buffer.totalCharsAppended;
}

function scheduleFrame(run: () => void): () => void {
  if (typeof requestAnimationFrame !== 'function') {
    const timer = setTimeout(run, 16);
    return () => clearTimeout(timer);
  }
  const id = requestAnimationFrame(run);
  return () => cancelAnimationFrame(id);
}

// Whether the pane, at mount, follows a session that is still live: its record runs the task's
// current stage (or the task is unknown to the task list), in a first attempt or a retry.
function liveSessionAtMount(key: string): string | null {
  const exec = useStageExecutionStore.getState();
  const sessionId = exec.ptySessions[key];
  if (!sessionId) return null;
  const record = exec.activeStages[key];
  const task = useTaskStore.getState().tasks[key];
  if (agentWorks(record) && (!task || task.stage === record?.stage)) return sessionId;
  return null;
}

export function useTerminalSession({
  taskId: key,
  terminal,
  onAgentSessionId,
}: {
  taskId: string;
  terminal: Terminal | null;
  // Chats and builds keep the agent CLI's own session id (for resuming) in stores of their own.
  onAgentSessionId?: (id: string) => void;
}): TerminalSession {
  const [initial] = useState(() => liveSessionAtMount(key));
  const [sessionId, setSessionId] = useState<string | null>(initial);
  const [status, setStatus] = useState<BindingStatus>(initial ? 'running' : 'pending');
  const [lastExitCode, setLastExitCode] = useState<number | null>(null);
  const reconnected = initial !== null;
  const claudeSessionId = useStageExecutionStore((s) => s.claudeSessionIds[key] ?? null);

  const session = useRef<string | null>(initial);
  const widget = useRef<Terminal | null>(terminal);
  widget.current = terminal;
  const gateOpen = useRef(initial === null);
  // The widget in hand has been caught up on the pane buffer: live output may go to it. Until
  // then (a widget is set but not yet caught up) output waits in the buffer for the catch-up.
  const caughtUp = useRef<Terminal | null>(null);
  const pending = useRef('');
  const cancelFlush = useRef<(() => void) | null>(null);
  const nudgeOwed = useRef(initial !== null);
  const nudged = useRef<WeakSet<Terminal>>(new WeakSet());
  const sessionReplayOwed = useRef(false);
  const idleDetection = useRef(false);
  const chatFlag = useRef(false);
  const ownSessionSink = useRef(onAgentSessionId);
  ownSessionSink.current = onAgentSessionId;
  const buildFlag = useRef(false);
  const outputCount = useRef(0);
  const idleTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const follow = useCallback((id: string | null) => {
    session.current = id;
    setSessionId(id);
  }, []);

  const cancelIdle = () => {
    if (idleTimer.current) clearTimeout(idleTimer.current);
    idleTimer.current = null;
  };

  const flushNow = useCallback(() => {
    cancelFlush.current?.();
    cancelFlush.current = null;
    const term = widget.current;
    if (!term || !pending.current) return;
    const text = pending.current;
    pending.current = '';
    writeChunked(term, text);
    // What the buffers hold is now with the widget: a later replay does not answer it again.
    const exec = useStageExecutionStore.getState();
    markAnswered(exec.ptyBuffers.get(key));
    if (session.current) markAnswered(exec.sessionBuffers.get(session.current));
  }, [key]);

  const scheduleFlush = useCallback(() => {
    if (cancelFlush.current) return;
    cancelFlush.current = scheduleFrame(() => {
      cancelFlush.current = null;
      flushNow();
    });
  }, [flushNow]);

  // The whole output of the followed session goes into the widget at once; from then on the pane
  // cursor counts the pane buffer as shown.
  const replaySession = useCallback(() => {
    const term = widget.current;
    const id = session.current;
    if (!term || !id) return;
    sessionReplayOwed.current = false;
    pending.current = '';
    const exec = useStageExecutionStore.getState();
    const buffer = exec.sessionBuffers.get(id);
    if (buffer) writeBuffered(term, buffer);
    const pane = exec.ptyBuffers.get(key);
    markAnswered(pane);
    terminalPool()?.advancePaneState(key, pane?.totalCharsAppended ?? 0);
  }, [key]);

  const sendNudge = useCallback((term: Terminal) => {
    const id = session.current;
    if (!id) return;
    nudged.current.add(term);
    nudgeOwed.current = false;
    const { cols, rows } = term;
    void ptyResize(id, Math.max(1, cols - 1), rows)
      .then(() => ptyResize(id, cols, rows))
      .catch(() => undefined);
  }, []);

  // A widget arrives (or the key changes): replay what it missed, then open the gate.
  useEffect(() => {
    if (!terminal) return undefined;
    const pool = terminalPool();
    if (sessionReplayOwed.current) {
      replaySession();
    } else {
      const exec = useStageExecutionStore.getState();
      const buffer = exec.ptyBuffers.get(key);
      if (buffer) {
        const total = buffer.totalCharsAppended;
        const cursor = pool?.getPaneState(key)?.pinnedAt ?? 0;
        const missed = Math.min(total - cursor, buffer.data.length);
        if (missed > 0) writeBuffered(terminal, buffer, total - missed);
        if (session.current) markAnswered(exec.sessionBuffers.get(session.current));
        pool?.advancePaneState(key, total);
      }
    }
    gateOpen.current = true;
    caughtUp.current = terminal;
    flushNow();
    if (nudgeOwed.current && session.current && !nudged.current.has(terminal)) {
      const timer = setTimeout(() => sendNudge(terminal), NUDGE_DELAY_MS);
      return () => clearTimeout(timer);
    }
    return undefined;
  }, [terminal, key, flushNow, replaySession, sendNudge]);

  // Live output of the followed session.
  useEffect(
    () =>
      onPtyDecoded(({ sessionId: from, decoded }) => {
        if (from !== session.current || !gateOpen.current) return;
        const pool = terminalPool();
        // Without a widget the pane buffer keeps the text for the next replay.
        if (widget.current && caughtUp.current === widget.current && pool?.getPaneState(key)) {
          pending.current += decoded;
          pool.advancePaneState(key, (pool.getPaneState(key)?.pinnedAt ?? 0) + decoded.length);
          scheduleFlush();
        }
        outputCount.current += decoded.length;
        if (idleDetection.current) {
          if (decoded.includes(IDLE_TITLE)) {
            if (outputCount.current > IDLE_MIN_OUTPUT) {
              cancelIdle();
              idleTimer.current = setTimeout(() => {
                idleTimer.current = null;
                setStatus('completed');
                void useTaskStore.getState().refresh();
              }, IDLE_COMPLETE_MS);
            }
          } else if (idleTimer.current && decoded.length > IDLE_CANCEL_MIN_CHUNK) {
            cancelIdle();
          }
        }
        const resume = RESUME_PATTERN.exec(decoded);
        if (resume) {
          if (chatFlag.current || buildFlag.current) ownSessionSink.current?.(resume[1]);
          else useStageExecutionStore.getState().setClaudeSessionId(key, resume[1]);
        }
      }),
    [key, scheduleFlush],
  );

  // The end of the followed session; and a retry, which replaces the followed session with a new
  // attempt of the same stage: the pane follows it, so the attempt's output shows and its end (the
  // stage's failure, when retries run out) is the pane's status.
  useEffect(
    () =>
      listenBackendEvents({
        'pty:exit': (payload: { sessionId?: string; exitCode?: number; reason?: string } | null) => {
          if (!payload || payload.sessionId !== session.current) return;
          cancelIdle();
          setLastExitCode(typeof payload.exitCode === 'number' ? payload.exitCode : null);
          setStatus(EXIT_STATUS[payload.reason ?? ''] ?? 'failed');
        },
        'pty:retrying': (payload: { sessionId?: string; previousSessionId?: string } | null) => {
          if (!payload || typeof payload.sessionId !== 'string' || payload.previousSessionId !== session.current) return;
          cancelIdle();
          follow(payload.sessionId);
          setLastExitCode(null);
          setStatus('running');
          outputCount.current = 0;
          sessionReplayOwed.current = true;
          if (widget.current) replaySession();
        },
      }),
    [follow, replaySession],
  );

  // Late adoption: a session bound to the pane after the binding mounted (a stage started
  // elsewhere) is followed from the start of its output.
  useEffect(() => {
    // What was bound at mount is the reconnect rule's to judge; only a later binding is adopted.
    let seen = useStageExecutionStore.getState().ptySessions[key];
    const adopt = () => {
      const exec = useStageExecutionStore.getState();
      const bound = exec.ptySessions[key];
      if (bound === seen) return;
      if (session.current || !bound) {
        seen = bound;
        return;
      }
      const record = exec.activeStages[key];
      const task = useTaskStore.getState().tasks[key];
      // A start binds the pane and then records its stage: until the record names the task's
      // stage, the binding is judged again on the next change.
      if (record && task && record.stage !== task.stage) return;
      seen = bound;
      follow(bound);
      setStatus('running');
      sessionReplayOwed.current = true;
      if (widget.current) replaySession();
    };
    return useStageExecutionStore.subscribe(adopt);
  }, [key, follow, replaySession]);

  useEffect(() => () => cancelIdle(), []);

  // Output counted as shown but still waiting for its frame when the widget goes (the pane closes
  // or parks it): the pane cursor gives it back, so the next widget replays it in its place.
  useEffect(() => {
    if (!terminal) return undefined;
    return () => {
      caughtUp.current = null;
      cancelFlush.current?.();
      cancelFlush.current = null;
      if (!pending.current) return;
      const pool = terminalPool();
      const pinnedAt = pool?.getPaneState(key)?.pinnedAt;
      if (pool && pinnedAt !== undefined) pool.advancePaneState(key, Math.max(0, pinnedAt - pending.current.length));
      pending.current = '';
    };
  }, [terminal, key]);

  const register = useCallback(
    (id: string, stage?: string) => {
      const already = session.current === id;
      follow(id);
      setLastExitCode(null);
      idleDetection.current = stage !== undefined && !STAGES_WITHOUT_IDLE.has(stage);
      chatFlag.current = stage === 'chat';
      buildFlag.current = stage === 'build';
      outputCount.current = 0;
      cancelIdle();
      setStatus('running');
      const exec = useStageExecutionStore.getState();
      // A pane that binds again to the session it followed (its panel opened anew) keeps what is
      // known of that agent: a stall announced meanwhile stands until the stall ends.
      const known = exec.getPtySession(key) === id ? exec.activeStages[key] : undefined;
      const keep = known !== undefined && known.stage === (stage ?? 'scope') && known.status === 'stalled';
      exec.setPtySession(key, id);
      exec.clearPtyBuffer(key);
      terminalPool()?.advancePaneState(key, 0);
      if (!keep) exec.setStageExecution(key, { taskId: key, stage: stage ?? 'scope', status: 'running', progress: 0, startedAt: nowTimestamp() });
      const term = widget.current;
      if (term) sendNudge(term);
      else nudgeOwed.current = true;
      // Output the session made before it was bound lives only in its own buffer. A session the
      // pane already follows has shown it.
      if (!already) {
        sessionReplayOwed.current = true;
        if (term) replaySession();
      }
    },
    [key, follow, sendNudge, replaySession],
  );

  const write = useCallback(async (data: string) => {
    const id = session.current;
    if (!id) return;
    try {
      await ptyWrite(id, data);
    } catch (error) {
      if (!isSessionGone(error)) throw error;
    }
  }, []);

  const resize = useCallback(async (cols: number, rows: number) => {
    const id = session.current;
    if (!id) return;
    try {
      await ptyResize(id, cols, rows);
    } catch (error) {
      if (!isSessionGone(error)) throw error;
    }
  }, []);

  const abort = useCallback(async () => {
    const id = session.current;
    if (!id) return;
    try {
      await abortStage(id);
    } catch (error) {
      if (!isSessionGone(error)) throw error;
    }
    setStatus('aborted');
    const exec = useStageExecutionStore.getState();
    const record = exec.activeStages[key];
    if (record) exec.setStageExecution(key, { ...record, status: 'aborted' });
  }, [key]);

  const complete = useCallback(() => {
    setStatus('completed');
    void useTaskStore.getState().refresh();
  }, []);

  return { sessionId, claudeSessionId, status, lastExitCode, reconnected, register, write, resize, abort, complete };
}
