// The first setup of a repository: what the setup screen decides (branch field, push access),
// the root's handlers (auto-start, retry, continue, change repository), the extraction-status
// events and the setup summary's "seen" flag; and the starter picker's pick and custom handlers.
import { create } from 'zustand';

import { trackEvent } from '../../app/observability/analytics';
import { loadProjectData, onboardingPendingKey, resetStoresForSwitch } from '../../app/projectFlow';
import { useAppStore } from '../../app/stores/appStore';
import { readStorage, removeStorage, writeStorage } from '../../app/stores/storage';
import { useToastStore } from '../../app/stores/toastStore';
import {
  checkClaudeAuthenticated,
  createBacklogItem,
  declineMcpConsent,
  getExtractionStatus,
  getProfileExtractionStatus,
  grantMcpConsent,
  initQuorvel,
  listBacklogItems,
  openProject,
  promoteBacklogItem,
  readConfig,
  startProjectSetup,
  updateBacklogItem,
  writeConfig,
} from '../../ipc/commands';
import { errorText } from '../../ipc/errors';
import type { BacklogItem, ClaudeAuthCheck, ExtractionStatus, JsonObject, TaskFull } from '../../ipc/types';
import { startAgentWithNotice } from '../agent/stageActions';
import { useBacklogStore } from '../backlog/backlogStore';
import { summaryFromRecord, useTaskStore } from '../tasks/taskStore';
import { startTracking } from './activationFunnel';
import { readStatusInto, useDesignExtractionStore, useProfileExtractionStore } from './extractionStores';

export type CompletionMode = 'merge' | 'pull_request';

export const COMPLETION_MODES: readonly { value: CompletionMode; label: string; description: string }[] = [
  { value: 'merge', label: 'Merge automatically', description: 'quorvel merges finished work into your base branch.' },
  { value: 'pull_request', label: 'Open a pull request', description: 'quorvel opens a PR for you to review and merge.' },
];

export interface SetupChoices {
  baseBranch: string;
  autoPush: boolean;
  completionMode: CompletionMode;
  mcpConsent: 'grant' | 'decline';
  worktreeAssets: string[];
}

interface SetupState {
  // The project path the auto-start already ran for.
  autoStartedPath: string | null;
  // Why the folder could not be initialised (the backend's words), while that stands: the project
  // is not set up, so the screen says so instead of offering to continue.
  initError: string | null;
  starterItems: BacklogItem[];
  baseBranch: string | null;
  summarySeen: boolean;
  setSummarySeen: (seen: boolean) => void;
  reset: () => void;
}

export const useSetupStore = create<SetupState>((set) => ({
  autoStartedPath: null,
  initError: null,
  starterItems: [],
  baseBranch: null,
  summarySeen: true,
  setSummarySeen: (summarySeen) => set({ summarySeen }),
  reset: () => set({ autoStartedPath: null, initError: null, starterItems: [], baseBranch: null, summarySeen: true }),
}));

// The summary is due again whenever a profile run is under way, however the page learnt of it.
useProfileExtractionStore.subscribe((state, previous) => {
  if (state.status.status === 'running' && previous.status.status !== 'running') useSetupStore.getState().setSummarySeen(false);
});

// --- what the setup screen decides ---

// What the setup screen says for a folder without a branch: no git repository, one without a
// commit, or a bare one. Each task is built in a worktree branched from the repository.
export const NO_GIT_BRANCH_TEXT =
  'quorvel needs a git repository with at least one commit, and this folder is not one yet: every task is built in a git worktree branched from it. Run `git init` here if it is not a repository, make a first commit, then choose Change repository and open this folder again. A bare repository cannot be used; open a clone of it instead.';

export function initFailureText(error: string): string {
  const text = error.trim().replace(/[.\s]+$/, '');
  return `quorvel could not set up this folder${text ? `: ${text}` : ''}.`;
}

// What the setup screen says when the project could not be analysed. Sign-in is named only when
// the sign-in check is what failed; agents that ran and wrote nothing are a different story.
export const SIGN_IN_FAILURE_TEXT =
  'quorvel could not finish analysing your project. This usually means Claude Code was not fully signed in when setup started. Sign in to Claude Code, then retry and your starter tasks will be ready in a moment.';

export function setupFailureText(error: string | null): string {
  const text = (error ?? '').trim();
  if (text.startsWith('signin_unconfirmed')) return SIGN_IN_FAILURE_TEXT;
  if (text === 'Project setup did not produce a profile')
    return 'quorvel could not finish analysing your project: the analysis agents finished without writing their files. Retry setup to run them again, and your starter tasks will be ready in a moment.';
  if (text === 'Project setup was interrupted')
    return 'quorvel could not finish analysing your project: the analysis was interrupted before it finished. Retry setup to run it again.';
  return `quorvel could not finish analysing your project${text ? `: ${text.replace(/[.\s]+$/, '')}` : ''}. Retry setup to run the analysis again.`;
}

export function isSettled(status: ExtractionStatus['status']): boolean {
  return status === 'completed' || status === 'failed' || status === 'not_started';
}

export function baseBranchError(branches: readonly string[], loaded: boolean, text: string, touched: boolean): string | null {
  if (loaded && branches.length === 0) return 'quorvel could not detect any branches in this repo.';
  const trimmed = text.trim();
  if (branches.includes(trimmed)) return null;
  const lowered = trimmed.toLowerCase();
  const partial = trimmed !== '' && branches.some((b) => b.toLowerCase().includes(lowered));
  if (!touched && (trimmed === '' || partial)) return null;
  return trimmed === '' ? 'Select a branch to continue.' : `"${text}" is not a branch in this repo. Pick one from the list.`;
}

// The head branch when it is one of the branches, else the first branch, else nothing.
export function initialBaseBranch(branches: readonly string[], head: string | null): string {
  if (head && branches.includes(head)) return head;
  return branches[0] ?? '';
}

export type ReadinessClass = 'noRemote' | 'needsAttention' | 'ready';

interface ReadinessCheck {
  kind?: string;
  reason?: { kind?: string } | null;
}

export function classifyReadiness(readiness: JsonObject): ReadinessClass {
  const check = (key: string) => (readiness[key] ?? {}) as ReadinessCheck;
  const remote = check('remoteConfigured');
  if (remote.kind === 'fail' && remote.reason?.kind === 'noRemoteConfigured') return 'noRemote';
  if (check('pushAllowed').kind === 'fail') return 'needsAttention';
  return 'ready';
}

// --- the extraction-status events ---

export function applyExtractionEvent(
  kind: 'profile' | 'design',
  payload: { status: ExtractionStatus['status']; error?: string | null; sessionId?: string | null },
  now: () => string = () => new Date().toISOString(),
): void {
  const store = kind === 'profile' ? useProfileExtractionStore : useDesignExtractionStore;
  const stored = store.getState().status;
  if (payload.status === 'running' && stored.status !== 'running')
    trackEvent(kind === 'profile' ? 'onboarding_profile_extraction_started' : 'onboarding_design_extraction_started');
  const ended = payload.status === 'completed' || payload.status === 'failed';
  store.getState().applyEvent({
    status: payload.status,
    error: payload.error ?? null,
    sessionId: payload.sessionId ?? stored.sessionId,
    completedAt: ended ? now() : stored.completedAt,
    startedAt: stored.startedAt,
  });
}

// --- the root's handlers ---

function setupFailed(error: string): void {
  useProfileExtractionStore.getState().setStatus({
    status: 'failed',
    startedAt: null,
    completedAt: new Date().toISOString(),
    error,
    sessionId: null,
  });
}

function signInRefused(): void {
  setupFailed('signin_unconfirmed');
}

export const SIGN_IN_ATTEMPTS = 3;

// The agent CLI's sign-in, as sure as it can be made: a check that could not tell (it timed out on a
// busy machine, the CLI would not start, it failed for another reason) is made again, up to
// SIGN_IN_ATTEMPTS in all; only the CLI saying it is not signed in is taken at its word at once.
export async function checkSignIn(projectPath: string, failureLog = '[setup] sign-in check failed'): Promise<ClaudeAuthCheck> {
  let check: ClaudeAuthCheck = { authenticated: false, reason: 'unknown', detail: null };
  for (let attempt = 0; attempt < SIGN_IN_ATTEMPTS; attempt += 1) {
    try {
      check = await checkClaudeAuthenticated(projectPath);
    } catch (error) {
      console.warn(failureLog, errorText(error));
      check = { authenticated: false, reason: 'unknown', detail: errorText(error) };
    }
    if (check.authenticated || check.reason === 'unauthenticated') break;
  }
  return check;
}

async function signedIn(projectPath: string, failureLog: string): Promise<boolean> {
  const check = await checkSignIn(projectPath, failureLog);
  return check.authenticated && check.reason === 'ok';
}

// Resolves once both answers are in (a failed read, or one an event overtook, leaves its store as it is).
async function fetchExtractionStatuses(): Promise<void> {
  await Promise.all([
    readStatusInto(useProfileExtractionStore, getProfileExtractionStatus).catch(() => undefined),
    readStatusInto(useDesignExtractionStore, getExtractionStatus).catch(() => undefined),
  ]);
}

export async function autoStartSetup(): Promise<void> {
  const { projectPath, repoInfo } = useAppStore.getState();
  if (!projectPath || useSetupStore.getState().autoStartedPath === projectPath) return;
  // Tasks build in worktrees branched from the repository: a folder without a branch (not a git
  // repository, or one without a commit) is not set up, whether or not a `.quorvel` is there
  // already; the screen says why.
  if (repoInfo && !repoInfo.gitBranch) return;
  useSetupStore.setState({ autoStartedPath: projectPath });
  // The mark is written before initialising and cleared by Continue: found here with a `.quorvel`,
  // it means a program ended while initialising (the sign-in probe there can take a minute), whose
  // later steps, the analysis among them, never ran. Initialising again finishes them and keeps
  // what the first run wrote.
  const unfinished = readStorage(onboardingPendingKey(projectPath)) !== null;
  try {
    if (!repoInfo?.hasQuorvel || unfinished) {
      if (!(await signedIn(projectPath, '[setup] sign-in re-check failed'))) {
        signInRefused();
        return;
      }
      // Marked before initialising, which makes `.quorvel/` first and can then wait a minute on the
      // agent CLI: a program ended in between would otherwise find a `.quorvel/` without the mark
      // at its next start and skip the setup the builder never confirmed.
      writeStorage(onboardingPendingKey(projectPath), '1');
      try {
        await initQuorvel(projectPath);
        // Initialising starts the project's services that need no sync; opening brings up the rest
        // (background sync, the recent list), as for a project that already had its folder.
        useAppStore.getState().setRepoInfo(await openProject(projectPath));
      } catch (error) {
        // A folder that could not be initialised (read-only, inside another repository, ...) is
        // not set up: the screen says why instead of offering the project's defaults.
        const text = errorText(error);
        console.warn('[setup] initialising failed', text);
        useSetupStore.setState({ initError: text });
        return;
      }
    }
    await loadProjectData();
    await fetchExtractionStatuses();
  } catch (error) {
    console.warn('[setup] auto-start failed', errorText(error));
  }
}

// The builder fixed what stopped the initialisation (a folder's permissions, say): run it again.
export async function retryInitialising(): Promise<void> {
  useSetupStore.setState({ initError: null, autoStartedPath: null });
  await autoStartSetup();
}

export async function retrySetup(): Promise<void> {
  const { projectPath } = useAppStore.getState();
  if (!projectPath) return;
  if (!(await signedIn(projectPath, '[setup] retry sign-in re-check failed'))) {
    signInRefused();
    return;
  }
  useProfileExtractionStore.getState().setStatus({
    status: 'running',
    startedAt: new Date().toISOString(),
    completedAt: null,
    error: null,
    sessionId: null,
  });
  try {
    await startProjectSetup();
    await fetchExtractionStatuses();
  } catch (error) {
    const text = errorText(error);
    console.warn('[setup] retry analysis failed', text);
    // Only a start refused for the sign-in is blamed on it; any other refusal is said as it is.
    if (text.startsWith('SIGNIN_UNCONFIRMED')) signInRefused();
    else setupFailed(text);
  }
}

export function isStarterItem(item: BacklogItem): boolean {
  return !item.promotedTaskId && item.labels.includes('starter');
}

export async function continueSetup(choices: SetupChoices): Promise<void> {
  const { projectPath } = useAppStore.getState();
  if (projectPath) removeStorage(onboardingPendingKey(projectPath));
  try {
    const config = await readConfig();
    const defaults = config.defaults as JsonObject | null | undefined;
    if (defaults && typeof defaults === 'object') {
      await writeConfig({
        ...config,
        defaults: {
          ...defaults,
          branchStrategy: 'worktree',
          baseBranch: choices.baseBranch,
          autoPushEnabled: choices.autoPush,
          completionMode: choices.completionMode,
          worktreeAssets: choices.worktreeAssets,
        },
      });
    }
  } catch (error) {
    // Setting up goes on (the project works with its defaults), but the builder is told: the
    // branch they just chose is not the one their tasks will branch from.
    console.warn('[setup] failed to persist git settings', errorText(error));
    useToastStore.getState().addToast(`Could not save your project settings: ${errorText(error)}`, 'error');
  }
  try {
    await (choices.mcpConsent === 'grant' ? grantMcpConsent() : declineMcpConsent());
  } catch (error) {
    console.warn('[setup] failed to record MCP consent', errorText(error));
  }
  useSetupStore.setState({ baseBranch: choices.baseBranch });
  const profile = useProfileExtractionStore.getState().status.status;
  if (profile === 'completed' || profile === 'failed') useSetupStore.getState().setSummarySeen(true);
  if (profile === 'completed') {
    try {
      const starters = (await listBacklogItems()).filter(isStarterItem);
      if (starters.length >= 3) {
        useSetupStore.setState({ starterItems: starters });
        useAppStore.getState().setView('starter-picker');
        return;
      }
    } catch (error) {
      console.warn('[setup] failed to load starter tasks', errorText(error));
    }
  }
  useAppStore.getState().setView('main');
}

export function changeRepository(): void {
  resetStoresForSwitch();
  useSetupStore.setState({ starterItems: [], baseBranch: null, summarySeen: true, autoStartedPath: null, initError: null });
  useAppStore.getState().setView('open-project');
}

// --- the starter picker's handlers ---

async function openStartedTask(record: TaskFull, clearStarterFrom: BacklogItem[], promotedEvent: string): Promise<void> {
  trackEvent(promotedEvent, { taskId: record.id });
  startTracking(record.id);
  useTaskStore.getState().setTask(summaryFromRecord(record));
  useAppStore.getState().openTab({ id: record.id, title: record.title, type: 'task' });
  useToastStore.getState().addToast(`Promoted to ${record.id}`, 'success');
  await Promise.all(
    clearStarterFrom.map(async (item) => {
      try {
        const updated = await updateBacklogItem(item.id, { labels: item.labels.filter((l) => l !== 'starter') });
        useBacklogStore.getState().setItem(updated);
      } catch (error) {
        console.warn('[starter-picker] failed to clear starter marker', errorText(error));
      }
    }),
  );
  await useBacklogStore.getState().refresh();
  useSetupStore.getState().setSummarySeen(true);
  useAppStore.getState().setView('main');
  trackEvent('onboarding_first_stage_started', { taskId: record.id, stage: 'scope' });
  await startAgentWithNotice(record.id, 'scope');
}

export async function pickStarter(itemId: string): Promise<void> {
  const others = useSetupStore.getState().starterItems.filter((item) => item.id !== itemId);
  try {
    const record = (await promoteBacklogItem(itemId)) as unknown as TaskFull;
    await openStartedTask(record, others, 'onboarding_starter_task_promoted');
  } catch (error) {
    useToastStore.getState().addToast(`Could not start task: ${errorText(error)}`, 'error');
    useAppStore.getState().setView('main');
  }
}

// Rejects (so the picker re-enables its box) when the task cannot be made.
export async function submitCustomStarter(text: string): Promise<void> {
  let record: TaskFull;
  try {
    const item = await createBacklogItem(text);
    record = (await promoteBacklogItem(item.id)) as unknown as TaskFull;
  } catch (error) {
    useToastStore.getState().addToast(`Could not start task: ${errorText(error)}`, 'error');
    throw error;
  }
  try {
    await openStartedTask(record, useSetupStore.getState().starterItems, 'onboarding_custom_story_promoted');
  } catch (error) {
    useToastStore.getState().addToast(`Could not start task: ${errorText(error)}`, 'error');
    useAppStore.getState().setView('main');
  }
}
