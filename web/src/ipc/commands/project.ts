// Commands of background sync, onboarding and project insight, and product analytics.
// Optional arguments the caller leaves out go out as null, never omitted.
import { invokeCommand } from '../invoke';
import type {
  ClaudeAuthCheck,
  ClaudeVersionCheck,
  DiffStats,
  DirectoryEntry,
  EngineVersion,
  ExtractionStatus,
  FileMatch,
  JsonObject,
  RecordingState,
} from '../types';

// --- background sync ---

export async function getSyncStatus(): Promise<JsonObject> {
  return invokeCommand('get_sync_status');
}

export async function triggerSync(): Promise<unknown> {
  return invokeCommand('trigger_sync');
}

export async function triggerPull(): Promise<unknown> {
  return invokeCommand('trigger_pull');
}

export async function triggerPush(): Promise<unknown> {
  return invokeCommand('trigger_push');
}

export async function cancelSync(): Promise<unknown> {
  return invokeCommand('cancel_sync');
}

export async function setOfflineMode(enabled: boolean): Promise<void> {
  return invokeCommand('set_offline_mode', { enabled });
}

export async function runReadinessProbes(): Promise<JsonObject> {
  return invokeCommand('run_readiness_probes');
}

export async function probePublishReadiness(repoPath: string, baseBranch?: string | null): Promise<JsonObject> {
  return invokeCommand('probe_publish_readiness', { repoPath, baseBranch: baseBranch ?? null });
}

export async function dismissOnboardingToOffline(): Promise<void> {
  return invokeCommand('dismiss_onboarding_to_offline');
}

export async function snoozePushNudge(seconds: number): Promise<unknown> {
  return invokeCommand('snooze_push_nudge', { seconds });
}

export async function getSyncLog(limit?: number | null): Promise<JsonObject[]> {
  return invokeCommand('get_sync_log', { limit: limit ?? null });
}

// --- onboarding and project insight ---

export async function checkClaudeInstalled(): Promise<boolean> {
  return invokeCommand('check_claude_installed');
}

export async function checkClaudeVersion(): Promise<ClaudeVersionCheck> {
  return invokeCommand('check_claude_version');
}

export async function checkClaudeAuthenticated(projectPath: string): Promise<ClaudeAuthCheck> {
  return invokeCommand('check_claude_authenticated', { projectPath });
}

export async function installClaudeCode(): Promise<void> {
  return invokeCommand('install_claude_code');
}

export async function openClaudeLoginInTerminal(projectPath: string): Promise<void> {
  return invokeCommand('open_claude_login_in_terminal', { projectPath });
}

export async function getRepoHeadBranch(): Promise<string> {
  return invokeCommand('get_repo_head_branch');
}

export async function listRepoBranches(): Promise<string[]> {
  return invokeCommand('list_repo_branches');
}

export async function getActiveTaskDiffStats(id: string): Promise<DiffStats | null> {
  return invokeCommand('get_active_task_diff_stats', { id });
}

export async function getEngineVersion(): Promise<EngineVersion> {
  return invokeCommand('get_engine_version');
}

export async function detectWorktreeAssets(): Promise<string[]> {
  return invokeCommand('detect_worktree_assets');
}

export async function listDirectory(path: string): Promise<DirectoryEntry[]> {
  return invokeCommand('list_directory', { path });
}

export async function pathExists(path: string): Promise<{ exists: boolean; isDir: boolean }> {
  return invokeCommand('path_exists', { path });
}

export async function readFileContent(path: string): Promise<string> {
  return invokeCommand('read_file_content', { path });
}

export async function searchFiles(query: string): Promise<FileMatch[]> {
  return invokeCommand('search_files', { query });
}

export async function listDesignAssets(taskId: string): Promise<string[]> {
  return invokeCommand('list_design_assets', { taskId });
}

// A "data:image/png;base64," URL.
export async function readDesignAsset(taskId: string, filename: string): Promise<string> {
  return invokeCommand('read_design_asset', { taskId, filename });
}

export async function readDesignMockup(taskId: string, filename: string): Promise<string> {
  return invokeCommand('read_design_mockup', { taskId, filename });
}

export async function startDesignExtraction(): Promise<unknown> {
  return invokeCommand('start_design_extraction');
}

export async function getExtractionStatus(): Promise<ExtractionStatus> {
  return invokeCommand('get_extraction_status');
}

export async function startProfileExtraction(): Promise<unknown> {
  return invokeCommand('start_profile_extraction');
}

export async function getProfileExtractionStatus(): Promise<ExtractionStatus> {
  return invokeCommand('get_profile_extraction_status');
}

export async function startProjectSetup(): Promise<unknown> {
  return invokeCommand('start_project_setup');
}

export async function getSetupSummary(): Promise<JsonObject> {
  return invokeCommand('get_setup_summary');
}

// Wrapped for completeness; no screen asks for the briefing.
export async function getMorningBriefing(sinceTimestamp: string): Promise<JsonObject> {
  return invokeCommand('get_morning_briefing', { sinceTimestamp });
}

// --- product analytics ---

export async function telemetryTrack(eventName: string, properties?: JsonObject | null): Promise<void> {
  return invokeCommand('telemetry_track', { eventName, properties: properties ?? null });
}

export async function telemetryGetDistinctId(): Promise<string> {
  return invokeCommand('telemetry_get_distinct_id');
}

export async function telemetryGetRecordingState(): Promise<RecordingState> {
  return invokeCommand('telemetry_get_recording_state');
}

export async function telemetrySetMode(mode: 'standard' | 'minimal'): Promise<void> {
  return invokeCommand('telemetry_set_mode', { mode });
}

export async function telemetrySetSessionRecording(enabled: boolean): Promise<void> {
  return invokeCommand('telemetry_set_session_recording', { enabled });
}
