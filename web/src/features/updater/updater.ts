// The page's side of self-updating: asking the backend's updater for a newer release, installing
// the one found (its download reported as progress) and restarting into it. The backend checks
// the release's signature before anything is installed.
import { invokeCommand } from '../../ipc/invoke';
import { listenBackendEvent, type Release } from '../../ipc/events';

export interface FoundUpdate {
  version: string;
  notes: string | null;
}

interface UpdateObject {
  rid: number;
  version: string;
  currentVersion: string;
  date: string | null;
  body: string | null;
}

interface ProgressEvent {
  rid: number;
  event: 'Started' | 'Progress' | 'Finished';
  data: { contentLength?: number | null; chunkLength?: number };
}

export const NO_UPDATE_TO_INSTALL = 'No update is available to install.';
export const PROGRESS_EVENT = 'updater:progress';

// The last update the backend found: installing needs no second check.
let pending: UpdateObject | null = null;

export async function checkForUpdate(): Promise<FoundUpdate | null> {
  try {
    const found = await invokeCommand<UpdateObject | null>('plugin:updater|check');
    pending = found ?? null;
    return found ? { version: found.version, notes: found.body ?? null } : null;
  } catch (error) {
    console.warn('[updater] check failed (silent):', error);
    pending = null;
    return null;
  }
}

export async function installPendingUpdate(onProgress: (percent: number) => void): Promise<void> {
  const update = pending;
  if (!update) throw new Error(NO_UPDATE_TO_INSTALL);
  let total = 0;
  let count = 0;
  let release: Release | null = null;
  try {
    release = await listenBackendEvent<ProgressEvent>(PROGRESS_EVENT, ({ payload }) => {
      if (payload.rid !== update.rid) return;
      if (payload.event === 'Started') {
        total = payload.data.contentLength ?? 0;
        count = 0;
        onProgress(0);
      } else if (payload.event === 'Progress') {
        count += payload.data.chunkLength ?? 0;
        if (total > 0) onProgress(Math.min(100, Math.round((count * 100) / total)));
      } else if (payload.event === 'Finished') {
        onProgress(100);
      }
    });
    await invokeCommand<null>('plugin:updater|download_and_install', { rid: update.rid });
  } finally {
    release?.();
  }
}

export async function restartApp(): Promise<void> {
  await invokeCommand<null>('plugin:process|restart');
}

// Dotted versions compared piece by piece; a piece that is not a number, or a missing one, is 0.
export function versionNewer(a: string, b: string): boolean {
  const piece = (text: string | undefined) => (text !== undefined && /^\d+$/.test(text) ? Number(text) : 0);
  const pa = a.split('.');
  const pb = b.split('.');
  for (let i = 0; i < Math.max(pa.length, pb.length); i += 1) {
    const x = piece(pa[i]);
    const y = piece(pb[i]);
    if (x !== y) return x > y;
  }
  return false;
}
