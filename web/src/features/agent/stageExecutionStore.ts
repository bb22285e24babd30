// Per task: the running stage agent and its live progress, the terminal session bound to each pane
// and the output kept for it, and the review states of content sections.
import { create } from 'zustand';

import type { AgentActivity } from '../tasks/stages';
import { appendTo, clearIn, emptyBufferMaps, type OutputBuffer, type ReplayBookkeeping } from '../terminal/outputBuffer';

// 'stalled': the agent still runs but stopped on a model failure and waits for the builder.
export type ExecutionStatus = 'running' | 'retrying' | 'stalled' | 'completed' | 'aborted' | 'failed';

export interface StageExecution {
  taskId: string;
  stage: string;
  status: ExecutionStatus;
  progress: number;
  startedAt: string;
  retryAttempt?: number;
  // The agent CLI's own error line, while stalled.
  stallError?: string;
}

export interface SectionState {
  approval: string;
  approvedBy?: string;
}

export type ImplementationView = 'terminal' | 'overview';

interface StageExecutionState {
  activeStages: Record<string, StageExecution>;
  ptySessions: Record<string, string>;
  // Terminal output per pane key and per session id, mutated in place (see outputBuffer.ts).
  ptyBuffers: Map<string, OutputBuffer>;
  sessionBuffers: Map<string, OutputBuffer>;
  replayBookkeeping: ReplayBookkeeping;
  sectionStates: Record<string, Record<string, SectionState>>;
  implementationView: Record<string, ImplementationView>;
  claudeSessionIds: Record<string, string>;
  phaseProgress: Record<string, Record<number, { percentage: number; description: string }>>;

  setStageExecution: (taskId: string, record: StageExecution) => void;
  removeStageExecution: (taskId: string) => void;
  setPtySession: (key: string, sessionId: string) => void;
  removePtySession: (key: string) => void;
  getPtySession: (key: string) => string | undefined;
  getTaskIdForSession: (sessionId: string) => string | undefined;
  appendPtyOutput: (key: string, chunk: string) => void;
  clearPtyBuffer: (key: string) => void;
  appendSessionOutput: (sessionId: string, chunk: string) => void;
  clearSessionBuffer: (sessionId: string) => void;
  initSections: (taskId: string, sectionIds: string[]) => void;
  setSectionApproval: (taskId: string, sectionId: string, approval: string) => void;
  getReviewProgress: (taskId: string) => { reviewed: number; total: number };
  setImplementationView: (taskId: string, view: ImplementationView) => void;
  getImplementationView: (taskId: string) => ImplementationView;
  setClaudeSessionId: (taskId: string, id: string) => void;
  getClaudeSessionId: (taskId: string) => string | undefined;
  setPhaseProgress: (taskId: string, phase: number, percentage: number, description: string) => void;
  getPhaseProgress: (taskId: string) => Record<number, { percentage: number; description: string }>;
  clearPhaseProgress: (taskId: string) => void;
  reset: () => void;
}

function empty() {
  return {
    activeStages: {},
    ptySessions: {},
    ...emptyBufferMaps(),
    sectionStates: {},
    implementationView: {},
    claudeSessionIds: {},
    phaseProgress: {},
  };
}

function without<T>(map: Record<string, T>, key: string): Record<string, T> {
  if (!(key in map)) return map;
  const next = { ...map };
  delete next[key];
  return next;
}

export const useStageExecutionStore = create<StageExecutionState>((set, get) => ({
  ...empty(),
  setStageExecution: (taskId, record) => set((s) => ({ activeStages: { ...s.activeStages, [taskId]: record } })),
  removeStageExecution: (taskId) => set((s) => ({ activeStages: without(s.activeStages, taskId) })),
  setPtySession: (key, sessionId) => set((s) => ({ ptySessions: { ...s.ptySessions, [key]: sessionId } })),
  removePtySession: (key) => set((s) => ({ ptySessions: without(s.ptySessions, key) })),
  getPtySession: (key) => get().ptySessions[key],
  getTaskIdForSession: (sessionId) => Object.keys(get().ptySessions).find((key) => get().ptySessions[key] === sessionId),
  // The four buffer actions change the maps in place and notify nobody.
  appendPtyOutput: (key, chunk) => {
    const state = get();
    appendTo(state, state.ptyBuffers, key, chunk);
  },
  clearPtyBuffer: (key) => {
    const state = get();
    clearIn(state, state.ptyBuffers, key);
  },
  appendSessionOutput: (sessionId, chunk) => {
    const state = get();
    appendTo(state, state.sessionBuffers, sessionId, chunk);
  },
  clearSessionBuffer: (sessionId) => {
    const state = get();
    clearIn(state, state.sessionBuffers, sessionId);
  },
  initSections: (taskId, sectionIds) => {
    const existing = get().sectionStates[taskId];
    if (existing && Object.keys(existing).length > 0) return;
    const states: Record<string, SectionState> = {};
    for (const id of sectionIds) states[id] = { approval: 'pending' };
    set((s) => ({ sectionStates: { ...s.sectionStates, [taskId]: states } }));
  },
  setSectionApproval: (taskId, sectionId, approval) =>
    set((s) => {
      const task = s.sectionStates[taskId] ?? {};
      const previous = task[sectionId];
      return {
        sectionStates: {
          ...s.sectionStates,
          [taskId]: { ...task, [sectionId]: { approval, approvedBy: previous?.approvedBy } },
        },
      };
    }),
  getReviewProgress: (taskId) => {
    const states = Object.values(get().sectionStates[taskId] ?? {});
    return { reviewed: states.filter((st) => st.approval === 'approved').length, total: states.length };
  },
  setImplementationView: (taskId, view) =>
    set((s) => ({ implementationView: { ...s.implementationView, [taskId]: view } })),
  getImplementationView: (taskId) => {
    const state = get();
    if (state.activeStages[taskId]?.status === 'running') return 'terminal';
    if (state.ptySessions[taskId]) return state.implementationView[taskId] ?? 'overview';
    return 'overview';
  },
  setClaudeSessionId: (taskId, id) => set((s) => ({ claudeSessionIds: { ...s.claudeSessionIds, [taskId]: id } })),
  getClaudeSessionId: (taskId) => get().claudeSessionIds[taskId],
  // Progress never goes backwards.
  setPhaseProgress: (taskId, phase, percentage, description) =>
    set((s) => {
      const task = s.phaseProgress[taskId] ?? {};
      const previous = task[phase];
      if (previous && previous.percentage > percentage) return {};
      return { phaseProgress: { ...s.phaseProgress, [taskId]: { ...task, [phase]: { percentage, description } } } };
    }),
  getPhaseProgress: (taskId) => get().phaseProgress[taskId] ?? {},
  clearPhaseProgress: (taskId) => set((s) => ({ phaseProgress: without(s.phaseProgress, taskId) })),
  reset: () => set(empty()),
}));

// Whether the record's agent works now. A retry is announced once its new attempt has started, so
// a record marked retrying has an agent at work, as a running one has.
export function agentWorks(record: Pick<StageExecution, 'status'> | undefined): boolean {
  return record?.status === 'running' || record?.status === 'retrying';
}

// The activity the summaries of a task show for its stage-execution record.
export function activityOf(record: Pick<StageExecution, 'status'> | undefined): AgentActivity {
  if (agentWorks(record)) return 'running';
  if (record?.status === 'stalled') return 'stalled';
  return 'none';
}

export function useAgentActivity(taskId: string): AgentActivity {
  return useStageExecutionStore((s) => activityOf(s.activeStages[taskId]));
}

export function isAgentRunning(taskId: string): boolean {
  return agentWorks(useStageExecutionStore.getState().activeStages[taskId]);
}
