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
