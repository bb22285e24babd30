// The settings dialog's rules that need no screen: its sections, how one control's change turns
// into a new project configuration, the GitHub handle check, the sync log's texts and the
// permission tiers' rule lists.
import type { JsonObject, PermissionTierRules } from '../../ipc/types';

export const SECTIONS = [
  { id: 'general', title: 'General' },
  { id: 'sync', title: 'Git sync' },
  { id: 'privacy', title: 'Privacy' },
  { id: 'permissions', title: 'Permissions' },
  { id: 'danger', title: 'Danger zone' },
] as const;
export type SectionId = (typeof SECTIONS)[number]['id'];

export function initialSection(section: string | null | undefined): SectionId {
  return SECTIONS.find((s) => s.id === section)?.id ?? 'general';
}

// --- configuration changes ---

export type Config = JsonObject;

export interface Permissions {
  tier1ReadInspections: boolean;
  tier2ScopedFilesystem: boolean;
  tier3WorkflowWrites: boolean;
}

export type ConfigChange =
  | { field: 'branchStrategy'; value: 'current' | 'worktree' }
  | { field: 'baseBranch'; value: string }
  | { field: 'autoPushEnabled'; value: boolean }
  | { field: 'completionMode'; value: string }
  | { field: 'worktreeAssets'; value: string[] }
  | { field: 'permissions'; value: Permissions }
  | { field: 'runCommand'; value: string };

function section(config: Config, key: string): JsonObject | null {
  const value = config[key];
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as JsonObject) : null;
}

// A project without a `defaults` section gets one with the configuration's own defaults, and the
// branch strategy the change implies: only a worktree has a base branch, assets or a completion.
function withDefaults(config: Config, strategy: string, fields: JsonObject): Config {
  const defaults = section(config, 'defaults') ?? { mode: 'human-in-the-loop', designTool: 'pencil', branchStrategy: strategy };
  return { ...config, defaults: { ...defaults, ...fields } };
}

export function applyChange(config: Config, change: ConfigChange): Config {
  switch (change.field) {
    case 'branchStrategy':
      return withDefaults(config, change.value, { branchStrategy: change.value });
    case 'baseBranch': {
      const next = withDefaults(config, 'worktree', {});
      const defaults = { ...(next.defaults as JsonObject) };
      const branch = change.value.trim();
      if (branch === '') delete defaults.baseBranch;
      else defaults.baseBranch = branch;
      return { ...next, defaults };
    }
    case 'autoPushEnabled':
    case 'completionMode':
    case 'worktreeAssets':
      return withDefaults(config, 'worktree', { [change.field]: change.value });
    case 'permissions':
      return { ...config, permissions: { ...change.value } };
    case 'runCommand': {
      const repo = section(config, 'repo') ?? {
        name: null,
        languages: null,
        frameworks: null,
        testRunner: null,
        runCommand: null,
        ciCd: null,
      };
      const command = change.value.trim();
      return { ...config, repo: { ...repo, runCommand: command === '' ? null : command } };
    }
  }
}

export function defaultsField<T>(config: Config | null, key: string): T | undefined {
  const defaults = config ? section(config, 'defaults') : null;
  return (defaults?.[key] as T | undefined) ?? undefined;
}

export function storedRunCommand(config: Config | null): string {
  const repo = config ? section(config, 'repo') : null;
  return typeof repo?.runCommand === 'string' ? repo.runCommand : '';
}

export const ALL_TIERS_ON: Permissions = { tier1ReadInspections: true, tier2ScopedFilesystem: true, tier3WorkflowWrites: true };

export function permissionsOf(config: Config | null): Permissions {
  const p = config ? section(config, 'permissions') : null;
  if (!p) return ALL_TIERS_ON;
  return {
    tier1ReadInspections: p.tier1ReadInspections !== false,
    tier2ScopedFilesystem: p.tier2ScopedFilesystem !== false,
    tier3WorkflowWrites: p.tier3WorkflowWrites !== false,
  };
}

// --- General ---

const HANDLE = /^[A-Za-z0-9](?:[A-Za-z0-9]|-(?=[A-Za-z0-9])){0,38}$/;

export function isValidHandle(text: string): boolean {
  return HANDLE.test(text.trim());
}

// The alert under an edited handle, or null when there is nothing to say.
export function handleAlert(text: string): string | null {
  const trimmed = text.trim();
  if (trimmed === '' || HANDLE.test(trimmed)) return null;
  return /\s/.test(trimmed)
    ? "GitHub usernames can't contain spaces — yours is one word, like gandalf-the-grey."
    : 'Use only letters, numbers, and single hyphens.';
}

export const HANDLE_SOURCES: Record<string, string> = {
  config: 'set in quorvel config',
  'gh-api': 'GitHub CLI (gh)',
  'git-user-name': 'git config user.name',
  'git-user-email': 'git config user.email',
};

export function projectName(scanPath: string | null | undefined, projectPath: string | null): string {
  const last = (path: string | null | undefined) => (path ? path.replace(/\/+$/, '').split('/').pop() ?? '' : '');
  return last(scanPath) || last(projectPath);
}

// --- Git sync ---

export function syncModeText(mode: { kind: string; reason?: { kind: string } }): string {
  if (mode.kind === 'online') return 'Online';
  if (mode.kind === 'paused') return 'Paused (no remote)';
  if (mode.kind === 'offline') return `Offline · ${mode.reason?.kind ?? 'unknown'}`;
  return mode.kind;
}

// The alert for a base branch the builder typed, or null when it may be committed.
export function baseBranchAlert(text: string, branches: readonly string[], loaded: boolean): string | null {
  const trimmed = text.trim();
  if (trimmed === '') return 'Pick an existing branch — the starting branch cannot be empty.';
  if (loaded && branches.length > 0 && !branches.includes(trimmed)) return `"${trimmed}" is not a branch in this repo. Pick an existing branch.`;
  return null;
}

export const READINESS_CHECKS = [
  { key: 'gitPresent', label: 'Git installed' },
  { key: 'remoteConfigured', label: 'Remote configured' },
  { key: 'authAvailable', label: 'Read access' },
  { key: 'pushAllowed', label: 'Publish access' },
] as const;

export type SyncLogEntry = JsonObject & { kind: string; at?: string };

export function visibleLogEntries(entries: readonly SyncLogEntry[]): SyncLogEntry[] {
  return entries.filter((e) => e.kind !== 'alreadyUpToDate').reverse();
}

export function outcomeVariant(kind: string): 'success' | 'warning' | 'error' | 'default' {
  if (['synced', 'committed', 'pushed', 'alreadyUpToDate'].includes(kind)) return 'success';
  if (kind === 'softFailure' || kind === 'diverged') return 'warning';
  if (['conflict', 'pushFailed', 'hookFailed'].includes(kind)) return 'error';
  return 'default';
}

export function outcomeDetail(entry: SyncLogEntry): string {
  const e = entry as Record<string, unknown>;
  switch (entry.kind) {
    case 'synced':
      return `Pulled ${e.mergedCommits} commits`;
    case 'alreadyUpToDate':
      return 'Already up to date';
    case 'pushed':
      return `Pushed ${e.pushedCommits} commits`;
    case 'hookFailed':
      return `${e.hook} hook failed: ${e.output}`;
    case 'diverged':
      return `Diverged from origin/${e.baseBranch}: ${e.ahead} ahead, ${e.behind} behind`;
    case 'conflict':
    case 'softFailure':
    case 'committed':
      return String(e.message ?? '');
    case 'pushFailed':
      return String(e.reason ?? '');
    default: {
      const text = JSON.stringify(entry);
      return text.length > 80 ? `${text.slice(0, 80)}...` : text;
    }
  }
}

// --- Permissions ---

export const TIERS = [
  {
    key: 'tier1ReadInspections',
    label: 'Read-only inspections',
    description: 'git status, log, diff, show, rev-parse, plus ls, cat, head, tail',
  },
  {
    key: 'tier2ScopedFilesystem',
    label: 'Scoped filesystem',
    description: 'Read and edit files under .quorvel/ and .quorvel-worktrees/',
  },
  {
    key: 'tier3WorkflowWrites',
    label: 'Workflow writes',
    description: 'git add, commit, push, fetch, checkout, worktree add / list / move',
  },
] as const;

export const FILTER_THRESHOLD = 30;

export interface AuditView {
  allow: string[];
  deny: string[];
  allOff: boolean;
  showFilter: boolean;
  noMatch: boolean;
  allowHeader: string | null;
  allowEmptyText: string | null;
  denyHeader: string | null;
}

const plural = (n: number, one: string, many: string) => (n === 1 ? one : many);

// What the audit pane lists for the enabled tiers and the typed filter.
export function auditView(rules: PermissionTierRules | null, tiers: Permissions, filterText: string): AuditView {
  const allowAll = rules ? TIERS.flatMap((t) => (tiers[t.key] ? rules[t.key] : [])) : [];
  const denyAll = rules ? rules.deny : [];
  const allOff = TIERS.every((t) => !tiers[t.key]);
  const filter = filterText.trim().toLowerCase();
  const match = (rule: string) => filter === '' || rule.toLowerCase().includes(filter);
  const allow = allowAll.filter(match);
  const deny = denyAll.filter(match);
  const noMatch = filter !== '' && allow.length === 0 && deny.length === 0;
  const showAllow = !noMatch && (filter === '' || allow.length > 0 || allOff);
  const showDeny = !noMatch && (filter === '' || deny.length > 0);
  let allowHeader: string | null = null;
  if (showAllow) {
    if (allOff) allowHeader = 'ALLOW · 0 rules · all tiers disabled';
    else if (filter !== '') allowHeader = `ALLOW · ${allow.length} ${plural(allow.length, 'match', 'matches')}`;
    else allowHeader = `ALLOW · ${allow.length} ${plural(allow.length, 'rule', 'rules')} active`;
  }
  let denyHeader: string | null = null;
  if (showDeny)
    denyHeader = filter !== '' ? `DENY · ${deny.length} ${plural(deny.length, 'match', 'matches')}` : `DENY · ${deny.length} rules · always on`;
  return {
    allow,
    deny,
    allOff,
    showFilter: allowAll.length + denyAll.length > FILTER_THRESHOLD,
    noMatch,
    allowHeader,
    allowEmptyText: showAllow && allOff && filter === '' ? '(no rules — all tiers disabled)' : null,
    denyHeader,
  };
}

export function auditCounts(rules: PermissionTierRules | null, tiers: Permissions): { allow: number; deny: number } {
  const view = auditView(rules, tiers, '');
  return { allow: view.allow.length, deny: view.deny.length };
}
