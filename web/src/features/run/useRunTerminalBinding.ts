// Fills a run terminal's widget: the backend's recorded output the first time a session is shown,
// afterwards only what the widget missed; then the live stream, one widget write per frame.
import { useCallback, useEffect, useRef } from 'react';
import type { Terminal } from '@xterm/xterm';

import { abortStage, ptyResize, ptyWrite, replayRunTerminal, startRunTerminal } from '../../ipc/commands';
import { useStageExecutionStore } from '../agent/stageExecutionStore';
import { base64ToBytes, onPtyDecoded } from '../terminal/ptyOutput';
import { terminalPool } from '../terminal/terminalPool';
import { writeChunked } from '../terminal/writeChunked';
import { runPaneKey, useRunTerminalStore } from './runTerminalStore';

export const CATCH_UP_NUDGE_MS = 50;

function nudge(sessionId: string, terminal: Terminal): void {
  const { cols, rows } = terminal;
  void ptyResize(sessionId, Math.max(1, cols - 1), rows)
    .then(() => ptyResize(sessionId, cols, rows))
    .catch(() => undefined);
}

export interface RunTerminalBinding {
  write: (data: string) => void;
  resize: (cols: number, rows: number) => void;
  stop: () => void;
  restart: (command: string) => Promise<void>;
}

export function useRunTerminalBinding({ taskId, sessionId, terminal }: { taskId: string; sessionId: string | null; terminal: Terminal | null }): RunTerminalBinding {
  const key = runPaneKey(taskId);
  const gateOpen = useRef(false);
  const pending = useRef('');
  const cancelFlush = useRef<number | null>(null);
  const replayed = useRef<string | null>(null);
  const session = useRef(sessionId);
  session.current = sessionId;
  const widget = useRef(terminal);
  widget.current = terminal;

  useEffect(() => {
    gateOpen.current = false;
    pending.current = '';
    if (!sessionId) {
      gateOpen.current = true;
      return undefined;
    }
    if (!terminal) return undefined;
    let gone = false;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const pool = terminalPool();
    const cursor = pool?.getPaneState(key)?.pinnedAt ?? 0;
    const buffer = useStageExecutionStore.getState().sessionBuffers.get(sessionId);
    if ((cursor > 0 && buffer) || replayed.current === sessionId) {
      if (buffer) {
        const missed = Math.min(buffer.totalCharsAppended - cursor, buffer.data.length);
        if (missed > 0) writeChunked(terminal, buffer.data.slice(buffer.data.length - missed));
        pool?.advancePaneState(key, buffer.totalCharsAppended);
      }
      gateOpen.current = true;
      timer = setTimeout(() => nudge(sessionId, terminal), CATCH_UP_NUDGE_MS);
    } else {
      replayRunTerminal(sessionId).then(
        (recorded) => {
          if (gone || session.current !== sessionId) return;
          if (recorded) terminal.write(base64ToBytes(recorded));
          const now = useStageExecutionStore.getState().sessionBuffers.get(sessionId);
          terminalPool()?.advancePaneState(key, now?.totalCharsAppended ?? 0);
          replayed.current = sessionId;
          gateOpen.current = true;
          nudge(sessionId, terminal);
        },
        () => {
          if (!gone) gateOpen.current = true;
        },
      );
    }
    return () => {
      gone = true;
      if (timer) clearTimeout(timer);
    };
  }, [key, sessionId, terminal]);

  useEffect(
    () =>
      onPtyDecoded(({ sessionId: from, decoded }) => {
        if (from !== session.current || !gateOpen.current || !widget.current) return;
        const pool = terminalPool();
        const state = pool?.getPaneState(key);
        if (!state) return;
        pending.current += decoded;
        pool!.advancePaneState(key, state.pinnedAt + decoded.length);
        if (cancelFlush.current !== null) return;
        cancelFlush.current = requestAnimationFrame(() => {
          cancelFlush.current = null;
          const text = pending.current;
          pending.current = '';
          if (text && widget.current) writeChunked(widget.current, text);
        });
      }),
    [key],
  );

  useEffect(
    () => () => {
      if (cancelFlush.current !== null) cancelAnimationFrame(cancelFlush.current);
    },
    [],
  );

  const write = useCallback((data: string) => {
    if (session.current) void ptyWrite(session.current, data).catch(() => undefined);
  }, []);
  const resize = useCallback((cols: number, rows: number) => {
    if (session.current) void ptyResize(session.current, cols, rows).catch(() => undefined);
  }, []);
  const stop = useCallback(() => {
    if (session.current) void abortStage(session.current).catch(() => undefined);
  }, []);
  const restart = useCallback(
    async (command: string) => {
      terminalPool()?.resetScrollback(key);
      try {
        const started = await startRunTerminal(taskId, command);
        useRunTerminalStore.getState().attach(taskId, started.sessionId, command);
      } catch {
        // Restart failures are not shown; the panel stays on "Exited".
      }
    },
    [key, taskId],
  );

  return { write, resize, stop, restart };
}
