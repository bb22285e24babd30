// What agent-session events do to the page for its whole life: terminal output into the replay
// buffers, and the stage-execution records and pane bindings of starts, retries and ends. Mounted
// once by the application root.
import { useEffect } from 'react';

import { nowTimestamp } from '../../app/observability/timestamps';
import { listPtySessions } from '../../ipc/commands';
import { setWhileAgentStarts } from '../../ipc/agentStartGate';
import { listenBackendEvents } from '../../ipc/events';
import { isStage } from '../tasks/stages';
import { flushSessionOutput, handlePtyOutput } from '../terminal/ptyOutput';
import { prepareTerminal, terminalPool } from '../terminal/terminalPool';
import { useRunTerminalStore } from '../run/runTerminalStore';
import { useBuildStore } from '../chats/buildStore';
import { useChatStore } from '../chats/chatStore';
import { useConsolidationStore } from '../memory/consolidationStore';
import { useStageExecutionStore, type ExecutionStatus } from './stageExecutionStore';

const SESSION_KINDS_WITHOUT_RECORD = new Set(['chat', 'build']);
// The backend's memory consolidation agent; its start and end are announced by events of their own.
const CONSOLIDATION_SESSION = 'consolidation';

const EXIT_STATUS: Record<string, ExecutionStatus> = {
  completed: 'completed',
  aborted: 'aborted',
  timedOut: 'failed',
  crashed: 'failed',
};

// A stage agent started for a task: the pane follows the new session from a clean screen.
export function handleStageStarted(payload: { taskId?: unknown; sessionId?: unknown; stage?: unknown }): void {
  if (typeof payload?.taskId !== 'string' || typeof payload.sessionId !== 'string' || typeof payload.stage !== 'string') return;
  const { taskId, sessionId, stage } = payload;
  const store = useStageExecutionStore.getState();
  const previous = store.getPtySession(taskId);
  if (previous && previous !== sessionId) {
    terminalPool()?.resetScrollback(taskId);
    store.clearPtyBuffer(taskId);
  }
  // The record first: a pane that adopts the new binding checks the record's stage.
  store.setStageExecution(taskId, { taskId, stage, status: 'running', progress: 0, startedAt: nowTimestamp() });
  store.setPtySession(taskId, sessionId);
  if (stage === 'implementation') store.setImplementationView(taskId, 'terminal');
}

export function handlePtyExit(payload: { sessionId?: unknown; stage?: unknown; reason?: unknown; taskId?: unknown }): void {
  if (typeof payload?.sessionId !== 'string') return;
  flushSessionOutput(payload.sessionId);
  if (payload.stage === 'run') {
    useRunTerminalStore.getState().setExitedBySession(payload.sessionId);
    return;
  }
  const store = useStageExecutionStore.getState();
  const taskId = store.getTaskIdForSession(payload.sessionId);
  if (!taskId) return;
  const record = store.activeStages[taskId];
  if (!record) return;
  store.setStageExecution(taskId, { ...record, status: EXIT_STATUS[String(payload.reason)] ?? 'failed' });
}

export function handlePtyRetrying(payload: { sessionId?: unknown; taskId?: unknown; retryCount?: unknown }): void {
  if (typeof payload?.sessionId !== 'string' || typeof payload.taskId !== 'string') return;
  const store = useStageExecutionStore.getState();
  store.setPtySession(payload.taskId, payload.sessionId);
  const record = store.activeStages[payload.taskId];
  const retryAttempt = typeof payload.retryCount === 'number' ? payload.retryCount : undefined;
  if (record) store.setStageExecution(payload.taskId, { ...record, status: 'retrying', retryAttempt });
}

// The agent of a stage stopped on a model failure and waits: its record shows it stalled, with the
// agent CLI's error, until the builder interjects, stops or starts it again. A stall of a session the
// pane no longer follows is old news.
export function handleAgentStalled(payload: { taskId?: unknown; sessionId?: unknown; stage?: unknown; error?: unknown }): void {
  if (typeof payload?.taskId !== 'string' || typeof payload.sessionId !== 'string') return;
  const store = useStageExecutionStore.getState();
  if (store.getPtySession(payload.taskId) !== payload.sessionId) return;
  const record = store.activeStages[payload.taskId];
  if (!record || (record.status !== 'running' && record.status !== 'stalled')) return;
  const stallError = typeof payload.error === 'string' ? payload.error : '';
  store.setStageExecution(payload.taskId, { ...record, status: 'stalled', stallError });
}

// The builder spoke to a stalled agent: it works again until it says otherwise.
export function resumeAfterStall(taskId: string): void {
  const store = useStageExecutionStore.getState();
  const record = store.activeStages[taskId];
  if (record?.status !== 'stalled') return;
  store.setStageExecution(taskId, { ...record, status: 'running', stallError: undefined });
}

// Once at page start: sessions that run already (a reloaded page) are bound to their panes.
export async function reconcileRunningSessions(): Promise<void> {
  let sessions;
  try {
    sessions = await listPtySessions();
  } catch {
    return;
  }
  if (!Array.isArray(sessions)) return;
  const store = useStageExecutionStore.getState();
  for (const session of sessions) {
    if (session.status !== 'running') continue;
    if (session.stage === CONSOLIDATION_SESSION) {
      // A consolidation started before the page loaded keeps the memory screens' button busy.
      useConsolidationStore.getState().setRunning(session.taskId, session.sessionId);
    } else if (session.stage === 'run') {
      const runs = useRunTerminalStore.getState();
      if (!runs.getSession(session.taskId)) runs.attach(session.taskId, session.sessionId, session.command ?? '');
    } else if (SESSION_KINDS_WITHOUT_RECORD.has(session.stage)) {
      // A chat's or build's pane follows its live session when its view opens.
      store.setPtySession(session.taskId, session.sessionId);
      store.setStageExecution(session.taskId, { taskId: session.taskId, stage: session.stage, status: 'running', progress: 0, startedAt: nowTimestamp() });
      if (session.stage === 'chat') useChatStore.getState().attachSession(session.taskId, session.sessionId);
      else useBuildStore.getState().attachSession(session.taskId, session.sessionId);
    } else if (isStage(session.stage)) {
      store.setPtySession(session.taskId, session.sessionId);
      if (!useStageExecutionStore.getState().activeStages[session.taskId]) {
        // An agent that stalled and waits for the builder shows so after a reload too.
        const stallError = typeof session.stallError === 'string' ? session.stallError : undefined;
        store.setStageExecution(session.taskId, {
          taskId: session.taskId,
          stage: session.stage,
          status: stallError === undefined ? 'running' : 'stalled',
          progress: 0,
          startedAt: nowTimestamp(),
          ...(stallError === undefined ? {} : { stallError }),
        });
      }
    }
  }
}

export function useTerminalWiring(): void {
  useEffect(() => {
    const release = listenBackendEvents({
      'pty:output': handlePtyOutput,
      'pty:exit': handlePtyExit,
      'pty:retrying': handlePtyRetrying,
      'quorvel:stage-started': handleStageStarted,
      'quorvel:agent-stalled': handleAgentStalled,
    });
    void reconcileRunningSessions();
    // A stage agent's pane is the task's: its widget is built while the agent starts.
    setWhileAgentStarts(prepareTerminal);
    return () => {
      setWhileAgentStarts(() => undefined);
      release();
    };
  }, []);
}
