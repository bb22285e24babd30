// Opening a project: the view decision, the project data load and the store reset before moving
// to another repository.
import { useStageExecutionStore } from '../features/agent/stageExecutionStore';
import { useBacklogStore } from '../features/backlog/backlogStore';
import { useBuildStore } from '../features/chats/buildStore';
import { hydrateChatsAndBuilds } from '../features/chats/chatBuildEvents';
import { useChatStore } from '../features/chats/chatStore';
import { useConsolidationStore } from '../features/memory/consolidationStore';
import { useMemoryStore } from '../features/memory/memoryStore';
import { readStatusInto, useDesignExtractionStore, useProfileExtractionStore } from '../features/onboarding/extractionStores';
import { usePeersStore } from '../features/project/peersStore';
import { useRunTerminalStore } from '../features/run/runTerminalStore';
import { useManualTestChecks } from '../features/stages/implementation/progressModel';
import { useTaskStore } from '../features/tasks/taskStore';
import { getExtractionStatus, getProfileExtractionStatus, readConfig } from '../ipc/commands';
import type { JsonObject, RepoInfo } from '../ipc/types';
import { forgetProjectCaches } from './projectCaches';
import { readStorage, removeStorage } from './stores/storage';
import { useAppStore } from './stores/appStore';
import { useToastStore } from './stores/toastStore';

export const ONBOARDING_PENDING_PREFIX = 'quorvel:onboardingPending:';

export function onboardingPendingKey(path: string): string {
  return ONBOARDING_PENDING_PREFIX + path.replace(/\/+$/, '');
}

export async function loadProjectData(): Promise<void> {
  await Promise.all([useTaskStore.getState().refresh(), useBacklogStore.getState().refresh(), hydrateChatsAndBuilds()]);
}

// Continue on the setup screen records the chosen base branch in the project's configuration: a
// project that has one is set up, whatever this page's storage still says (its "pending" mark can
// outlive the setup, when the program was ended before the storage was written).
async function setupFinished(): Promise<boolean> {
  try {
    const defaults = (await readConfig()).defaults as JsonObject | null | undefined;
    return typeof defaults?.baseBranch === 'string' && defaults.baseBranch.trim() !== '';
  } catch {
    return false;
  }
}

// A folder without a branch (not a git repository, or one without a commit) goes to the setup
// screen even when it has a `.quorvel`: the screen's git check says what is missing.
export async function decideView(info: RepoInfo, path: string, load: () => Promise<void>): Promise<void> {
  const app = useAppStore.getState();
  const pending = readStorage(onboardingPendingKey(path)) !== null;
  if (!info.hasQuorvel || !info.gitBranch || (pending && !(await setupFinished()))) {
    app.setView('setting-up');
    return;
  }
  if (pending) removeStorage(onboardingPendingKey(path));
  await load();
  useAppStore.getState().setView('main');
}

// The start-up load also asks for the extraction statuses, without waiting for them.
export async function loadAtStartup(): Promise<void> {
  await loadProjectData();
  readStatusInto(useDesignExtractionStore, getExtractionStatus).then(
    (status) => {
      if (status.status === 'not_started') {
        useToastStore
          .getState()
          .addToast('Design system artifacts are missing. Run extraction from Settings to generate them.', 'info');
      }
    },
    () => undefined,
  );
  readStatusInto(useProfileExtractionStore, getProfileExtractionStatus).catch(() => undefined);
}

export function resetStoresForSwitch(): void {
  useAppStore.getState().resetForProjectSwitch();
  useTaskStore.getState().reset();
  useStageExecutionStore.getState().reset();
  useDesignExtractionStore.getState().reset();
  useProfileExtractionStore.getState().reset();
  useConsolidationStore.getState().reset();
  useMemoryStore.getState().reset();
  useBacklogStore.getState().reset();
  usePeersStore.getState().reset();
  useChatStore.getState().reset();
  useBuildStore.getState().reset();
  useManualTestChecks.getState().reset();
  useRunTerminalStore.getState().reset();
  forgetProjectCaches();
}

export function stripTrailingSlash(path: string): string {
  return path.replace(/\/+$/, '');
}

export function folderName(path: string): string {
  const parts = stripTrailingSlash(path).split('/');
  return parts[parts.length - 1] || path;
}

export function baseBranchToast(payload: { status?: string; branch?: string; detail?: string | null }): void {
  const branch = `"${payload.branch ?? ''}"`;
  const add = useToastStore.getState().addToast;
  switch (payload.status) {
    case 'publishing':
      add(`publishing base branch ${branch} to the remote so syncing works`, 'info');
      break;
    case 'published':
      add(`published base branch ${branch} to the remote`, 'success');
      break;
    case 'failed': {
      const detail = (payload.detail ?? '').trim();
      add(
        `could not publish base branch ${branch} to the remote${detail ? `: ${detail}` : ''}. check your remote access and save again to retry`,
        'error',
      );
      break;
    }
    default:
      break;
  }
}
