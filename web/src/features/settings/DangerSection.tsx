// Danger zone: default settings back, cached checkpoints gone, or the whole .quorvel/ folder
// removed after the builder types the project's name.
import { useState } from 'react';

import { useAppStore } from '../../app/stores/appStore';
import { withToast } from '../../app/stores/toastStore';
import { clearCache, removeQuorvelDir, resetConfig } from '../../ipc/commands';
import { Button } from '../../ui/Button';
import { ConfirmDialog } from './ConfirmDialog';
import { projectName } from './settingsModel';
import { useSettingsStore } from './settingsStore';

export function DangerSection() {
  const [dialog, setDialog] = useState<'reset' | 'remove' | null>(null);
  const [typed, setTyped] = useState('');
  const [removing, setRemoving] = useState(false);
  const scanPath = useAppStore((s) => s.repoInfo?.path);
  const projectPath = useAppStore((s) => s.projectPath);
  const name = projectName(scanPath, projectPath);

  const reset = async () => {
    await withToast(async () => useSettingsStore.getState().replace(await resetConfig()), 'Settings reset');
    setDialog(null);
  };

  const clear = () => void withToast(clearCache, 'Cache cleared');

  const remove = async () => {
    if (typed !== name || removing) return;
    setRemoving(true);
    if (await withToast(() => removeQuorvelDir(typed), 'quorvel directory removed')) {
      const app = useAppStore.getState();
      app.closeSettings();
      app.setView('open-project');
      setDialog(null);
    }
    setRemoving(false);
  };

  const row = (text: string, label: string, onClick: () => void) => (
    <div className="settings__row settings__row--spread">
      <span>{text}</span>
      <Button size="sm" variant="danger" onClick={onClick}>
        {label}
      </Button>
    </div>
  );

  return (
    <div className="settings__group">
      {row('Reset all settings to defaults', 'Reset settings', () => setDialog('reset'))}
      {row('Remove cached checkpoints', 'Clear cache', clear)}
      {row('Remove the .quorvel/ directory entirely', 'Remove quorvel', () => {
        setTyped('');
        setDialog('remove');
      })}
      <ConfirmDialog
        open={dialog === 'reset'}
        title="Reset settings"
        confirmLabel="Reset settings"
        danger
        onConfirm={() => void reset()}
        onCancel={() => setDialog(null)}
      >
        <p>This will replace your config.yaml with default values. Tasks and files are not affected.</p>
      </ConfirmDialog>
      <ConfirmDialog
        open={dialog === 'remove'}
        title="Remove quorvel"
        confirmLabel={removing ? 'Removing...' : 'Remove quorvel'}
        danger
        busy={removing}
        confirmDisabled={typed !== name}
        onConfirm={() => void remove()}
        onCancel={() => setDialog(null)}
      >
        <p role="alert" className="settings__warning">
          This will permanently remove the .quorvel/ directory. All tasks, config, and agent data will be deleted.
        </p>
        <p>Type {name} to confirm.</p>
        <input
          className="field__input"
          placeholder={name}
          aria-label={`Type ${name} to confirm`}
          value={typed}
          spellCheck={false}
          autoComplete="off"
          onChange={(e) => setTyped(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              void remove();
            }
          }}
        />
      </ConfirmDialog>
    </div>
  );
}
