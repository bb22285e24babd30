// The stage vocabulary every screen shares, the order of a task's own workflow, the sidebar group
// and status word of a task, and the models offered per difficulty.
import type { TaskSummary } from '../../ipc/types';

export const STAGES = ['scope', 'design', 'architecture', 'implementation', 'review', 'release'] as const;
export type Stage = (typeof STAGES)[number];

interface StageText {
  label: string;
  working: string;
  start: string;
  expectedMs: number;
}

const MINUTE = 60_000;
const STAGE_TEXT: Record<Stage, StageText> = {
  scope: { label: 'Scope', working: 'Scoping', start: 'Start Scope', expectedMs: 5 * MINUTE },
  design: { label: 'Design', working: 'Designing', start: 'Start Design', expectedMs: 8 * MINUTE },
  architecture: { label: 'Architecture', working: 'Architecting', start: 'Start Architecture', expectedMs: 8 * MINUTE },
  implementation: { label: 'Implementation', working: 'Implementing', start: 'Start Implementation', expectedMs: 15 * MINUTE },
  review: { label: 'Review', working: 'Reviewing', start: 'Start Review', expectedMs: 5 * MINUTE },
  release: { label: 'Release', working: 'Releasing', start: 'Start Release', expectedMs: 3 * MINUTE },
};

export const DEFAULT_STAGE_AFTER_SCOPE: Stage = 'design';
export const MIN_AGENT_CLI_VERSION = '2.1.98';
export const UNKNOWN_STAGE_TEXT = '—';

export function isStage(value: unknown): value is Stage {
  return typeof value === 'string' && (STAGES as readonly string[]).includes(value);
}

const warnedValues = new Set<string>();

function warnUnknown(value: unknown): void {
  const key = value === undefined ? 'undefined' : JSON.stringify(value);
  if (warnedValues.has(key)) return;
  warnedValues.add(key);
  console.warn(`[pipeline] Unknown stage value: ${key}`);
}

function stageText(value: unknown, pick: (t: StageText) => string): string {
  if (isStage(value)) return pick(STAGE_TEXT[value]);
  warnUnknown(value);
  return UNKNOWN_STAGE_TEXT;
}

export const stageLabel = (value: unknown) => stageText(value, (t) => t.label);
export const stageWorkingLabel = (value: unknown) => stageText(value, (t) => t.working);
export const stageStartLabel = (value: unknown) => stageText(value, (t) => t.start);

export function stageExpectedMs(stage: Stage): number {
  return STAGE_TEXT[stage].expectedMs;
}

// The canonical stages a workflow contains, in canonical order; all six when it names none.
export function workflowStages(list?: readonly unknown[] | null): Stage[] {
  if (!list || list.length === 0) return [...STAGES];
  return STAGES.filter((stage) => list.includes(stage));
}

export function nextStage(stage: string, list?: readonly unknown[] | null): Stage | null {
  const stages = workflowStages(list);
  const index = stages.indexOf(stage as Stage);
  if (index < 0 || index === stages.length - 1) return null;
  return stages[index + 1];
}

export type StageProgress = 'done' | 'active' | 'pending';

export function stageProgress(stage: string, current: string, stages: readonly string[]): StageProgress {
  const currentIndex = stages.indexOf(current);
  if (currentIndex < 0) return 'pending';
  const index = stages.indexOf(stage);
  if (index === currentIndex) return 'active';
  if (index >= 0 && index < currentIndex) return 'done';
  return 'pending';
}

export type SidebarGroup = 'archive' | 'needs-you' | 'running' | 'idle';

// A task that is done with, one way or another: it sits in the archive and can be re-opened.
export function isClosedTask(task: Pick<TaskSummary, 'status'>): boolean {
  return task.status === 'completed' || task.status === 'archived' || task.status === 'cancelled';
}

// What the task's stage agent is doing: working, stalled on a model failure and waiting for the
// builder (its process still runs), or nothing.
export type AgentActivity = 'running' | 'stalled' | 'none';

// The one word every place that sums up a task uses (sidebar group, tab, status bar): what it
// needs from the builder comes first, and a stalled agent needs the builder until it works again.
export type TaskStatusWord = 'awaiting-review' | 'changes-requested' | 'stalled' | 'running' | 'idle';

export function taskStatusWord(task: Pick<TaskSummary, 'currentStageStatus'> | undefined, activity: AgentActivity): TaskStatusWord {
  if (task?.currentStageStatus === 'awaiting_approval') return 'awaiting-review';
  if (task?.currentStageStatus === 'changes_requested') return 'changes-requested';
  if (activity === 'stalled') return 'stalled';
  if (activity === 'running') return 'running';
  return 'idle';
}

export function sidebarGroup(task: Pick<TaskSummary, 'status' | 'currentStageStatus'>, activity: AgentActivity): SidebarGroup {
  if (isClosedTask(task)) return 'archive';
  const word = taskStatusWord(task, activity);
  if (word === 'running' || word === 'idle') return word;
  return 'needs-you';
}

export interface StageApprovalState {
  awaitingApproval: boolean;
  pendingRevision: boolean;
  lastEventType: string | null;
}

export function stageApprovalState(record: Record<string, unknown> | null | undefined): StageApprovalState {
  if (!record) return { awaitingApproval: false, pendingRevision: false, lastEventType: null };
  const stages = record.stages as Record<string, { status?: unknown }> | undefined;
  const current = typeof record.stage === 'string' ? stages?.[record.stage]?.status : undefined;
  const events = Array.isArray(record.events) ? (record.events as unknown[]) : [];
  const last = events[events.length - 1] as { type?: unknown } | undefined;
  return {
    awaitingApproval: current === 'awaiting_approval',
    pendingRevision: current === 'changes_requested',
    lastEventType: last && typeof last.type === 'string' ? last.type : null,
  };
}

// --- difficulties and models ---

export const DIFFICULTIES = ['easy', 'medium', 'hard', 'epic'] as const;
export type Difficulty = (typeof DIFFICULTIES)[number];
export const DIFFICULTY_LABELS: Record<Difficulty, string> = { easy: 'Easy', medium: 'Medium', hard: 'Hard', epic: 'Epic' };

export const MODEL_SLOTS = ['scope_initial', 'scope_full', 'design', 'architecture', 'implementation', 'review', 'release'] as const;
export type ModelSlot = (typeof MODEL_SLOTS)[number];
export const MODEL_SLOT_LABELS: Record<ModelSlot, string> = {
  scope_initial: 'Initial scope',
  scope_full: 'Full scope',
  design: 'Design',
  architecture: 'Architecture',
  implementation: 'Implementation',
  review: 'Review',
  release: 'Release',
};

export const MODELS = ['haiku', 'sonnet', 'opus'] as const;
export type Model = (typeof MODELS)[number];
export const MODEL_LABELS: Record<Model, string> = { haiku: 'Haiku', sonnet: 'Sonnet', opus: 'Opus' };

export type StageModels = Record<ModelSlot, Model>;

const PRESETS: Record<Difficulty, Model[]> = {
  easy: ['haiku', 'sonnet', 'sonnet', 'sonnet', 'sonnet', 'sonnet', 'haiku'],
  medium: ['haiku', 'opus', 'sonnet', 'opus', 'opus', 'sonnet', 'haiku'],
  hard: ['sonnet', 'opus', 'opus', 'opus', 'opus', 'sonnet', 'haiku'],
  epic: ['sonnet', 'opus', 'opus', 'opus', 'opus', 'opus', 'haiku'],
};

export function modelPreset(difficulty: Difficulty): StageModels {
  const row = PRESETS[difficulty];
  return Object.fromEntries(MODEL_SLOTS.map((slot, i) => [slot, row[i]])) as StageModels;
}
