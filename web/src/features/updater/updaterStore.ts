// What the page knows about updates: the found update, the prompt's state and the download's
// progress. Not kept across restarts: a put-away version is offered again after one.
import { create } from 'zustand';

import { reportError } from '../../app/observability/crashReporter';
import { errorText } from '../../ipc/errors';
import { checkForUpdate, installPendingUpdate, restartApp, versionNewer, type FoundUpdate } from './updater';

export type UpdaterStatus = 'idle' | 'checking' | 'available' | 'downloading' | 'ready' | 'error';

export const INSTALL_FAILED_FALLBACK = 'Could not download the update. Check your connection and try again.';
export const FIRST_CHECK_MS = 5_000;
export const CHECK_EVERY_MS = 21_600_000;

interface UpdaterState {
  status: UpdaterStatus;
  info: FoundUpdate | null;
  downloadProgress: number;
  error: string | null;
  deferred: boolean;
  dismissedVersion: string | null;
  check: () => Promise<void>;
  downloadAndInstall: () => Promise<void>;
  defer: () => void;
  reopen: () => void;
  retry: () => Promise<void>;
}

const initial = { status: 'idle' as UpdaterStatus, info: null, downloadProgress: 0, error: null, deferred: false, dismissedVersion: null };

export const useUpdaterStore = create<UpdaterState>((set, get) => ({
  ...initial,
  check: async () => {
    const { status } = get();
    if (status === 'checking' || status === 'downloading' || status === 'ready') return;
    set({ status: 'checking' });
    const found = await checkForUpdate();
    const { deferred, dismissedVersion } = get();
    if (!found) {
      if (deferred) set({ status: 'available' });
      else set({ ...initial });
      return;
    }
    if (dismissedVersion !== null && !versionNewer(found.version, dismissedVersion)) {
      set({ status: 'available', info: found, deferred: true, error: null });
      return;
    }
    set({ status: 'available', info: found, deferred: false, dismissedVersion: null, downloadProgress: 0, error: null });
  },
  downloadAndInstall: async () => {
    if (!get().info) return;
    set({ status: 'downloading', downloadProgress: 0, error: null });
    try {
      await installPendingUpdate((percent) => set({ downloadProgress: percent }));
      set({ status: 'ready', downloadProgress: 100 });
      await restartApp();
    } catch (error) {
      console.error('[updater] download/install failed:', error);
      reportError({ category: 'updater.downloadInstall' }, error);
      const message = errorText(error).trim();
      set({ status: 'error', error: message || INSTALL_FAILED_FALLBACK });
    }
  },
  defer: () => {
    const { info } = get();
    set({ deferred: true, dismissedVersion: info?.version ?? null, status: info ? 'available' : 'idle', error: null });
  },
  reopen: () => {
    if (get().info) set({ deferred: false, status: 'available', error: null });
  },
  retry: async () => {
    set({ status: 'available', error: null, downloadProgress: 0 });
    await get().downloadAndInstall();
  },
}));

// The periodic check of the application root: first after 5 s, then every 6 hours from start.
export function startUpdateChecks(): () => void {
  const first = setTimeout(() => void useUpdaterStore.getState().check(), FIRST_CHECK_MS);
  const every = setInterval(() => void useUpdaterStore.getState().check(), CHECK_EVERY_MS);
  return () => {
    clearTimeout(first);
    clearInterval(every);
  };
}
