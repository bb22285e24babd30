// Commands of the project workspace, its configuration and the application session.
// Optional arguments the caller leaves out go out as null, never omitted.
import { invokeCommand } from '../invoke';
import type {
  BuildInfo,
  BuilderIdentity,
  GitHubIdentity,
  JsonObject,
  PermissionTierRules,
  RecentProject,
  RepoInfo,
} from '../types';

// --- workspace and configuration ---

export async function readConfig(): Promise<JsonObject> {
  return invokeCommand('read_config');
}

export async function writeConfig(config: JsonObject): Promise<void> {
  return invokeCommand('write_config', { config });
}

export async function resetConfig(): Promise<JsonObject> {
  return invokeCommand('reset_config');
}

export async function clearCache(): Promise<void> {
  return invokeCommand('clear_cache');
}

export async function removeQuorvelDir(confirmName: string): Promise<void> {
  return invokeCommand('remove_quorvel_dir', { confirmName });
}

export async function getPermissionTierRules(): Promise<PermissionTierRules> {
  return invokeCommand('get_permission_tier_rules');
}

export async function getBuilderIdentity(): Promise<BuilderIdentity | null> {
  return invokeCommand('get_builder_identity');
}

export async function resolveGithubIdentity(): Promise<GitHubIdentity | null> {
  return invokeCommand('resolve_github_identity');
}

export async function setGithubHandle(handle: string): Promise<void> {
  return invokeCommand('set_github_handle', { handle });
}

export async function getRecentProjects(): Promise<RecentProject[]> {
  return invokeCommand('get_recent_projects');
}

// --- application session ---

export async function getInitialPath(): Promise<string | null> {
  return invokeCommand('get_initial_path');
}

export async function openProject(path: string): Promise<RepoInfo> {
  return invokeCommand('open_project', { path });
}

export async function switchProject(path: string): Promise<RepoInfo> {
  return invokeCommand('switch_project', { path });
}

export async function initQuorvel(path: string): Promise<unknown> {
  return invokeCommand('init_quorvel', { path });
}

export async function openInNewWindow(path: string): Promise<void> {
  return invokeCommand('open_in_new_window', { path });
}

export interface FrontendErrorReport {
  errorType: string;
  message: string;
  stack?: string | null;
  componentStack?: string | null;
}

export async function reportFrontendError(report: FrontendErrorReport): Promise<void> {
  return invokeCommand('report_frontend_error', {
    errorType: report.errorType,
    message: report.message,
    stack: report.stack ?? null,
    componentStack: report.componentStack ?? null,
  });
}

export async function reportMermaidValidation(id: string, ok: boolean, error?: string | null): Promise<unknown> {
  return invokeCommand('report_mermaid_validation', { id, ok, error: error ?? null });
}

// The page shell shows what it was built as; this is also the smoke test's command round trip.
export async function getBuildInfo(): Promise<BuildInfo> {
  return invokeCommand('get_build_info');
}
