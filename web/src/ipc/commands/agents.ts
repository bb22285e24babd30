// Commands of agent sessions, run terminals, chats and builds.
// Optional arguments the caller leaves out go out as null, never omitted.
import { agentStartSent, beforeAgentStart } from '../agentStartGate';
import { invokeCommand } from '../invoke';
import type { BuildRecord, BuildStatus, ChatInsight, ChatRecord, PtySessionInfo, StageAgentStarted } from '../types';

// --- stage agents and terminals ---

export type StageAgentMode = 'start' | 'continue' | 'approve_initial';

export async function startStageAgent(
  taskId: string,
  stage: string,
  mode?: StageAgentMode | null,
  resumeSessionId?: string | null,
): Promise<StageAgentStarted> {
  await beforeAgentStart();
  const started = invokeCommand<StageAgentStarted>('start_stage_agent', {
    taskId,
    stage,
    mode: mode ?? null,
    resumeSessionId: resumeSessionId ?? null,
  });
  agentStartSent(taskId);
  return started;
}

export async function abortStage(sessionId: string): Promise<unknown> {
  return invokeCommand('abort_stage', { sessionId });
}

export async function interjectStage(sessionId: string, message: string): Promise<void> {
  return invokeCommand('interject_stage', { sessionId, message });
}

export async function listPtySessions(): Promise<PtySessionInfo[]> {
  return invokeCommand('list_pty_sessions');
}

export async function ptyWrite(sessionId: string, data: string): Promise<void> {
  return invokeCommand('pty_write', { sessionId, data });
}

export async function ptyResize(sessionId: string, cols: number, rows: number): Promise<void> {
  return invokeCommand('pty_resize', { sessionId, cols, rows });
}

export async function startRunTerminal(taskId: string, command: string): Promise<{ sessionId: string }> {
  return invokeCommand('start_run_terminal', { taskId, command });
}

export async function suggestRunCommand(taskId: string): Promise<string> {
  return invokeCommand('suggest_run_command', { taskId });
}

// Base64 of the run session's recorded output.
export async function replayRunTerminal(sessionId: string): Promise<string> {
  return invokeCommand('replay_run_terminal', { sessionId });
}

// --- chats ---

export async function startChatSession(
  chatId: string,
  resumeSessionId?: string | null,
): Promise<{ sessionId: string; chatId: string }> {
  return invokeCommand('start_chat_session', { chatId, resumeSessionId: resumeSessionId ?? null });
}

export async function listChats(): Promise<ChatRecord[]> {
  return invokeCommand('list_chats');
}

export async function createChat(record: ChatRecord): Promise<unknown> {
  return invokeCommand('create_chat', { record });
}

export async function updateChatTitle(chatId: string, title: string, userRenamed: boolean): Promise<unknown> {
  return invokeCommand('update_chat_title', { chatId, title, userRenamed });
}

export async function setChatSession(chatId: string, sessionId: string | null): Promise<unknown> {
  return invokeCommand('set_chat_session', { chatId, sessionId });
}

export async function setChatClaudeSessionId(chatId: string, claudeSessionId: string | null): Promise<unknown> {
  return invokeCommand('set_chat_claude_session_id', { chatId, claudeSessionId });
}

export async function appendChatInsight(chatId: string, insight: ChatInsight): Promise<unknown> {
  return invokeCommand('append_chat_insight', { chatId, insight });
}

export async function annotateChatPromoted(chatId: string, taskId: string, insightIds: string[]): Promise<unknown> {
  return invokeCommand('annotate_chat_promoted', { chatId, taskId, insightIds });
}

export async function removeChat(chatId: string): Promise<unknown> {
  return invokeCommand('remove_chat', { chatId });
}

// --- builds ---

export async function startBuildSession(
  buildId: string,
  resumeSessionId?: string | null,
): Promise<{ sessionId: string; buildId: string }> {
  return invokeCommand('start_build_session', { buildId, resumeSessionId: resumeSessionId ?? null });
}

export async function listBuilds(): Promise<BuildRecord[]> {
  return invokeCommand('list_builds');
}

export async function createBuild(record: BuildRecord): Promise<unknown> {
  return invokeCommand('create_build', { record });
}

export async function updateBuildTitle(buildId: string, title: string, userRenamed: boolean): Promise<unknown> {
  return invokeCommand('update_build_title', { buildId, title, userRenamed });
}

export async function setBuildSession(buildId: string, sessionId: string | null): Promise<unknown> {
  return invokeCommand('set_build_session', { buildId, sessionId });
}

export async function setBuildClaudeSessionId(buildId: string, claudeSessionId: string | null): Promise<unknown> {
  return invokeCommand('set_build_claude_session_id', { buildId, claudeSessionId });
}

export async function setBuildStatus(buildId: string, status: BuildStatus): Promise<unknown> {
  return invokeCommand('set_build_status', { buildId, status });
}

export async function setBuildWorktree(buildId: string, worktreeId: string | null): Promise<unknown> {
  return invokeCommand('set_build_worktree', { buildId, worktreeId });
}

export async function addBuildFilesModified(buildId: string, files: string[]): Promise<unknown> {
  return invokeCommand('add_build_files_modified', { buildId, files });
}

export async function removeBuild(buildId: string): Promise<unknown> {
  return invokeCommand('remove_build', { buildId });
}
