// The project configuration as the settings dialog edits it. A change is shown at once and written
// in the background; a refused write puts back what was shown before, unless a later change has
// been made since (that later write carries its own outcome).
import { create } from 'zustand';

import { latestRefresh } from '../../app/stores/latestRefresh';
import { toastError, withToast } from '../../app/stores/toastStore';
import { readConfig, writeConfig } from '../../ipc/commands';
import { errorText } from '../../ipc/errors';
import { applyChange, type Config, type ConfigChange } from './settingsModel';

export type LoadState = 'idle' | 'loading' | 'loaded' | 'failed';

interface SettingsState {
  config: Config | null;
  load: LoadState;
  open: () => Promise<void>;
  // Reads the file again after a change from outside the dialog (a pull, another window, an
  // editor), so a save builds on what the file holds rather than on what was read at opening.
  reload: () => Promise<void>;
  change: (change: ConfigChange) => Promise<void>;
  replace: (config: Config) => void;
}

// The dialog's own changes (an opening, an edit, a replacement), counted: a read of the file asked
// before one of them may be older than what it put on screen.
let ownChanges = 0;
// The dialog's writes of the file, in the order they were made.
let writes: Promise<void> = Promise.resolve();

export const useSettingsStore = create<SettingsState>((set, get) => ({
  config: null,
  load: 'idle',
  open: async () => {
    ownChanges += 1;
    set({ config: null, load: 'loading' });
    try {
      const config = await readConfig();
      set({ config, load: 'loaded' });
    } catch (error) {
      set({ load: 'failed' });
      toastError(errorText(error));
    }
  },
  // One read at a time, a change reported meanwhile read once more after it: the newest read of
  // the file is the one that lands last (a later read is not dropped for an earlier one landing).
  reload: latestRefresh(async () => {
    if (get().load !== 'loaded' || !get().config) return;
    const asked = ownChanges;
    let config: Config;
    try {
      config = await readConfig();
    } catch {
      return;
    }
    // A change made meanwhile is newer than this read: it stays, its write carries it.
    if (get().load === 'loaded' && ownChanges === asked) set({ config });
  }),
  change: async (change) => {
    const { config: previous, load } = get();
    if (load !== 'loaded' || !previous) return;
    const next = applyChange(previous, change);
    ownChanges += 1;
    set({ config: next });
    // The write carries the whole file: it is built on the file as it is now, with only this
    // change applied, so a collaborator's change that reached the file after the dialog last read
    // it (its file event still on the way, or its read overtaken by this change) is kept. Writes go
    // one after the other, each reading after the one before has landed.
    const written = writes.then(async () => {
      let onDisk: Config | null = null;
      try {
        onDisk = await readConfig();
      } catch {
        // Unreadable now: the write builds on what the dialog holds, as it showed it.
      }
      const toWrite = onDisk ? applyChange(onDisk, change) : next;
      const saved = await withToast(() => writeConfig(toWrite), 'Settings saved');
      if (get().config !== next) return;
      if (!saved) set({ config: previous });
      else if (onDisk) set({ config: toWrite });
    });
    writes = written.catch(() => undefined);
    await written;
  },
  replace: (config) => {
    ownChanges += 1;
    set({ config, load: 'loaded' });
  },
}));

// True while the controls that edit the configuration must stay disabled.
export function useConfigLocked(): boolean {
  return useSettingsStore((s) => s.load !== 'loaded' || s.config === null);
}
