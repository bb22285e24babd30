// What agent-session events do to the stage-execution records and terminal buffers, for the
// page's whole life. A small form of the terminal pool: output is kept per bound pane and handed
// to whichever terminal view shows the pane.
import { useEffect } from 'react';

import { nowTimestamp } from '../../app/observability/timestamps';
import { listPtySessions } from '../../ipc/commands';
import { listenBackendEvent, type Release } from '../../ipc/events';
import { useStageExecutionStore, type ExecutionStatus } from './stageExecutionStore';

const PANE_KINDS_WITHOUT_RECORD = new Set(['chat', 'build']);

export function decodeBase64(data: string): string {
  try {
    const binary = atob(data);
    const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
    return new TextDecoder().decode(bytes);
  } catch {
    return '';
  }
}

const EXIT_STATUS: Record<string, ExecutionStatus> = {
  completed: 'completed',
  aborted: 'aborted',
  timedOut: 'failed',
  crashed: 'failed',
};

// One listener per output chunk per session; views register here to receive live output.
type OutputListener = (text: string) => void;
const outputListeners = new Map<string, Set<OutputListener>>();

export function onPaneOutput(paneKey: string, listener: OutputListener): () => void {
  let set = outputListeners.get(paneKey);
  if (!set) {
    set = new Set();
    outputListeners.set(paneKey, set);
  }
  set.add(listener);
  return () => {
    set?.delete(listener);
  };
}

export function bindStageSession(taskId: string, sessionId: string, stage: string): void {
  const store = useStageExecutionStore.getState();
  const previous = store.getPtySession(taskId);
  if (previous && previous !== sessionId) store.clearPtyBuffer(taskId);
  store.setPtySession(taskId, sessionId);
  store.setStageExecution(taskId, { taskId, stage, status: 'running', progress: 0, startedAt: nowTimestamp() });
  if (stage === 'implementation') store.setImplementationView(taskId, 'terminal');
}

export function handlePtyOutput(payload: { sessionId: string; data: string }): void {
  const store = useStageExecutionStore.getState();
  const paneKey = store.getTaskIdForSession(payload.sessionId);
  if (!paneKey) return;
  const text = decodeBase64(payload.data);
  if (!text) return;
  store.appendPtyOutput(paneKey, text);
  for (const listener of outputListeners.get(paneKey) ?? []) listener(text);
}

export function handlePtyExit(payload: { sessionId: string; stage?: string; reason?: string }): void {
  if (payload.stage && PANE_KINDS_WITHOUT_RECORD.has(payload.stage)) return;
  const store = useStageExecutionStore.getState();
  const taskId = store.getTaskIdForSession(payload.sessionId);
  if (!taskId) return;
  const record = store.activeStages[taskId];
  if (!record) return;
  store.setStageExecution(taskId, { ...record, status: EXIT_STATUS[payload.reason ?? ''] ?? 'failed' });
}

export function handlePtyRetrying(payload: { sessionId: string; taskId: string; retryCount: number }): void {
  const store = useStageExecutionStore.getState();
  store.setPtySession(payload.taskId, payload.sessionId);
  const record = store.activeStages[payload.taskId];
  if (record) store.setStageExecution(payload.taskId, { ...record, status: 'retrying', retryAttempt: payload.retryCount });
}

export async function reattachRunningSessions(): Promise<void> {
  let sessions;
  try {
    sessions = await listPtySessions();
  } catch {
    return;
  }
  const store = useStageExecutionStore.getState();
  for (const session of sessions) {
    if (session.status !== 'running' || ['run', 'chat', 'build'].includes(session.stage)) continue;
    store.setPtySession(session.taskId, session.sessionId);
    if (!store.activeStages[session.taskId]) bindStageSession(session.taskId, session.sessionId, session.stage);
  }
}

export function useTerminalWiring(): void {
  useEffect(() => {
    const releases: Release[] = [];
    let gone = false;
    const on = <T,>(name: string, handler: (payload: T) => void) => {
      listenBackendEvent<T>(name, (event) => handler(event.payload)).then(
        (release) => (gone ? release() : releases.push(release)),
        () => undefined,
      );
    };
    on('pty:output', handlePtyOutput);
    on('pty:exit', handlePtyExit);
    on('pty:retrying', handlePtyRetrying);
    on<{ taskId: string; sessionId: string; stage: string }>('quorvel:stage-started', (p) =>
      bindStageSession(p.taskId, p.sessionId, p.stage),
    );
    void reattachRunningSessions();
    return () => {
      gone = true;
      releases.forEach((release) => release());
    };
  }, []);
}
