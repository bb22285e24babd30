// The project configuration as the settings dialog edits it. A change is shown at once and written
// in the background; a refused write puts back what was shown before, unless a later change has
// been made since (that later write carries its own outcome).
import { create } from 'zustand';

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

export const useSettingsStore = create<SettingsState>((set, get) => ({
  config: null,
  load: 'idle',
  open: async () => {
    set({ config: null, load: 'loading' });
    try {
      const config = await readConfig();
      set({ config, load: 'loaded' });
    } catch (error) {
      set({ load: 'failed' });
      toastError(errorText(error));
    }
  },
  reload: async () => {
    const asked = get().config;
    if (get().load !== 'loaded' || !asked) return;
    let config: Config;
    try {
      config = await readConfig();
    } catch {
      return;
    }
    // A change made meanwhile is newer than this read: it stays, its write carries it.
    if (get().load === 'loaded' && get().config === asked) set({ config });
  },
  change: async (change) => {
    const { config: previous, load } = get();
    if (load !== 'loaded' || !previous) return;
    const next = applyChange(previous, change);
    set({ config: next });
    const saved = await withToast(() => writeConfig(next), 'Settings saved');
    if (!saved && get().config === next) set({ config: previous });
  },
  replace: (config) => set({ config, load: 'loaded' }),
}));

// True while the controls that edit the configuration must stay disabled.
export function useConfigLocked(): boolean {
  return useSettingsStore((s) => s.load !== 'loaded' || s.config === null);
}
