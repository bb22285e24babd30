// Commands of task records, the stage and phase workflow, and task completion.
// Optional arguments the caller leaves out go out as null, never omitted.
import { invokeCommand } from '../invoke';
import type { ArchitectureAnswer, Discussion, ReopenCheck, TaskDiff, TaskDiffFiles, TaskFull, TaskSummary } from '../types';

// --- task records and lifecycle ---

export async function listTasks(): Promise<TaskSummary[]> {
  return invokeCommand('list_tasks');
}

// The rows of the named tasks only (those that exist), without `followedUpBy`.
export async function listTasksById(ids: string[]): Promise<TaskSummary[]> {
  return invokeCommand('list_tasks_by_id', { ids });
}

export async function readTask(id: string): Promise<TaskFull> {
  return invokeCommand('read_task', { id });
}

export interface CreateTaskInput {
  title: string;
  taskType?: 'task' | 'bug' | 'improvement' | null;
  priority?: string | null;
  source?: string | null;
  sourceSystem?: string | null;
  sourceId?: string | null;
  sourceUrl?: string | null;
  initialContext?: string | null;
  images?: string[] | null;
  baseBranchOverride?: string | null;
}

function createTaskArgs(input: CreateTaskInput) {
  return {
    title: input.title,
    taskType: input.taskType ?? null,
    priority: input.priority ?? null,
    source: input.source ?? null,
    sourceSystem: input.sourceSystem ?? null,
    sourceId: input.sourceId ?? null,
    sourceUrl: input.sourceUrl ?? null,
    initialContext: input.initialContext ?? null,
    images: input.images ?? null,
    baseBranchOverride: input.baseBranchOverride ?? null,
  };
}

export async function createTask(input: CreateTaskInput): Promise<TaskFull> {
  return invokeCommand('create_task', createTaskArgs(input));
}

// A task made from some of a chat's insights: the chat records the promotion in the same command,
// so a program stopped between the two never leaves a task whose insights the chat offers again.
export async function createTaskFromChat(input: CreateTaskInput, chatId: string, insightIds: string[]): Promise<TaskFull> {
  return invokeCommand('create_task', { ...createTaskArgs(input), fromChatId: chatId, fromChatInsightIds: insightIds });
}

export interface CreateFollowupInput {
  parentTaskId: string;
  title: string;
  initialContext?: string | null;
  priority?: string | null;
}

export async function createFollowupTask(input: CreateFollowupInput): Promise<TaskFull> {
  return invokeCommand('create_followup_task', {
    parentTaskId: input.parentTaskId,
    title: input.title,
    initialContext: input.initialContext ?? null,
    priority: input.priority ?? null,
  });
}

export interface ImportExternalInput {
  sourceSystem: string;
  sourceId: string;
  sourceUrl?: string | null;
  externalTitle?: string | null;
  taskType?: string | null;
  baseBranchOverride?: string | null;
}

export async function importExternal(input: ImportExternalInput): Promise<TaskFull> {
  return invokeCommand('import_external', {
    sourceSystem: input.sourceSystem,
    sourceId: input.sourceId,
    sourceUrl: input.sourceUrl ?? null,
    externalTitle: input.externalTitle ?? null,
    taskType: input.taskType ?? null,
    baseBranchOverride: input.baseBranchOverride ?? null,
  });
}

export type CancelReason = 'duplicate' | 'not_needed' | 'superseded' | 'mistake';

export async function cancelTask(id: string, reason: CancelReason, duplicateOf?: string | null): Promise<unknown> {
  return invokeCommand('cancel_task', { id, reason, duplicateOf: duplicateOf ?? null });
}

export async function deleteTask(id: string): Promise<unknown> {
  return invokeCommand('delete_task', { id });
}

export async function reopenTask(id: string, instructions?: string | null): Promise<TaskFull> {
  return invokeCommand('reopen_task', { id, instructions: instructions ?? null });
}

export async function checkTaskReopen(id: string): Promise<ReopenCheck> {
  return invokeCommand('check_task_reopen', { id });
}

export interface LinkIssueInput {
  id: string;
  system: string;
  issueId: string;
  url?: string | null;
  title?: string | null;
}

export async function linkIssue(input: LinkIssueInput): Promise<unknown> {
  return invokeCommand('link_issue', {
    id: input.id,
    system: input.system,
    issueId: input.issueId,
    url: input.url ?? null,
    title: input.title ?? null,
  });
}

export async function unlinkIssue(id: string, system: string, issueId: string): Promise<unknown> {
  return invokeCommand('unlink_issue', { id, system, issueId });
}

export interface AddDiscussionInput {
  taskId: string;
  artifactPath: string;
  sectionId: string;
  body: string;
}

// The page only starts top-level threads: `parentId` is always null.
export async function addDiscussion(input: AddDiscussionInput): Promise<Discussion> {
  return invokeCommand('add_discussion', {
    taskId: input.taskId,
    artifactPath: input.artifactPath,
    sectionId: input.sectionId,
    parentId: null,
    body: input.body,
  });
}

export async function listDiscussions(taskId: string): Promise<Discussion[]> {
  return invokeCommand('list_discussions', { taskId, sectionId: null, status: null });
}

export async function resolveDiscussion(taskId: string, discussionId: string): Promise<unknown> {
  return invokeCommand('resolve_discussion', { taskId, discussionId });
}

export async function recordArchitectureDecisions(
  taskId: string,
  answers: Record<string, ArchitectureAnswer>,
): Promise<void> {
  return invokeCommand('record_architecture_decisions', { taskId, answers });
}

export async function resetArchitectureIntel(taskId: string): Promise<void> {
  return invokeCommand('reset_architecture_intel', { taskId });
}

// --- stage and phase workflow ---

// With the stage the page moves the task on from, a task another window has moved meanwhile is
// refused and left where it is.
export async function updateStage(id: string, stage: string, from?: string): Promise<unknown> {
  return invokeCommand('update_stage', from === undefined ? { id, stage } : { id, stage, from });
}

export async function approveScope(id: string): Promise<unknown> {
  return invokeCommand('approve_scope', { id });
}

export async function approveStage(id: string, stage: string): Promise<unknown> {
  return invokeCommand('approve_stage', { id, stage });
}

// With the stage the builder reviewed, a task that has moved on since (approved from another
// window) refuses the feedback instead of handing it to the next stage's agent.
export async function requestChanges(id: string, feedback: string, stage?: string): Promise<unknown> {
  return invokeCommand('request_changes', stage === undefined ? { id, feedback } : { id, feedback, stage });
}

export async function approvePhase(id: string, phase: number, checkedIndices?: number[] | null): Promise<TaskFull> {
  return invokeCommand('approve_phase', { id, phase, checkedIndices: checkedIndices ?? null });
}

export async function requestPhaseChanges(id: string, phase: number, feedback: string): Promise<unknown> {
  return invokeCommand('request_phase_changes', { id, phase, feedback });
}

export async function loopBackToImplementation(id: string, reason: string): Promise<unknown> {
  return invokeCommand('loop_back_to_implementation', { id, reason, detail: null });
}

export async function setGatePolicies(id: string, policies: Record<string, 'stop' | 'auto'>): Promise<TaskFull> {
  return invokeCommand('set_gate_policies', { id, policies });
}

export async function setStageModels(id: string, models: Record<string, string>): Promise<unknown> {
  return invokeCommand('set_stage_models', { id, models });
}

// --- worktrees and completion ---

export async function completeTask(id: string): Promise<TaskFull> {
  return invokeCommand('complete_task', { id });
}

export async function getTaskDiff(id: string, includeWorkingTree = false): Promise<TaskDiff> {
  return invokeCommand('get_task_diff', { id, includeWorkingTree });
}

// The change's files with their kinds and counts, without the diff text.
export async function getTaskDiffFiles(id: string, includeWorkingTree = false): Promise<TaskDiffFiles> {
  return invokeCommand('get_task_diff_files', { id, includeWorkingTree });
}

export async function getTaskFileLines(
  id: string,
  path: string,
  includeWorkingTree = false,
): Promise<{ lines: string[] }> {
  return invokeCommand('get_task_file_lines', { id, path, includeWorkingTree });
}
