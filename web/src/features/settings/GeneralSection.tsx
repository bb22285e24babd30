// General: the builder's GitHub handle, re-running the project's extractions, and the run command.
import { useEffect, useState } from 'react';

import { useAppStore } from '../../app/stores/appStore';
import { withToast } from '../../app/stores/toastStore';
import { setGithubHandle, startDesignExtraction, startProfileExtraction } from '../../ipc/commands';
import { Button, Spinner } from '../../ui/Button';
import { useFieldDraft } from '../../ui/useFieldDraft';
import { HandleAvatar } from '../identity/HandleAvatar';
import { useIdentityStore } from '../identity/identityStore';
import { useDesignExtractionStore, useProfileExtractionStore } from '../onboarding/extractionStores';
import { ConfirmDialog } from './ConfirmDialog';
import { handleAlert, HANDLE_SOURCES, isValidHandle, storedRunCommand } from './settingsModel';
import { useConfigLocked, useSettingsStore } from './settingsStore';

export function GeneralSection() {
  return (
    <>
      <IdentityEditor />
      <ProjectSetup />
      <RunCommandField />
      <AdvancedLine />
    </>
  );
}

function IdentityEditor() {
  const stored = useIdentityStore((s) => s.githubHandle);
  const loading = useIdentityStore((s) => s.githubLoading);
  const loaded = useIdentityStore((s) => s.githubLoaded);
  const [edit, setEdit] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    void useIdentityStore.getState().loadGithubHandle();
  }, []);

  const text = edit ?? stored?.handle ?? '';
  const trimmed = text.trim();
  const alert = edit !== null ? handleAlert(edit) : null;
  const canSave = !saving && isValidHandle(trimmed) && trimmed !== (stored?.handle ?? '');

  const save = async () => {
    if (!canSave) return;
    setSaving(true);
    if (await withToast(() => setGithubHandle(trimmed), 'GitHub handle saved')) {
      setEdit(null);
      void useIdentityStore.getState().loadGithubHandle({ afterChange: true });
    }
    setSaving(false);
  };

  return (
    <div className="settings__group">
      <h4 className="settings__group-title">Identity</h4>
      <div className="settings__row">
        <input
          className="field__input"
          placeholder="your-github-handle"
          aria-label="GitHub handle"
          aria-invalid={alert ? true : undefined}
          aria-describedby={alert ? 'github-handle-alert' : undefined}
          value={text}
          spellCheck={false}
          autoComplete="off"
          onChange={(e) => setEdit(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              void save();
            }
          }}
        />
        <HandleAvatar handle={stored?.handle} />
        <Button size="sm" disabled={!canSave} loading={saving} onClick={() => void save()}>
          Save
        </Button>
      </div>
      {alert && (
        <p id="github-handle-alert" role="alert" className="field__error">
          {alert}
        </p>
      )}
      {loading && !loaded ? (
        <p className="settings__inline">
          <Spinner /> Checking your GitHub identity...
        </p>
      ) : stored ? (
        <p className="field__hint">Detected from {HANDLE_SOURCES[stored.source] ?? 'not detected'}</p>
      ) : (
        <div className="field__hint">
          <p>No GitHub handle detected. To set one, either:</p>
          <ul className="settings__list">
            <li>type your GitHub username above and Save, or</li>
            <li>
              sign in to the GitHub CLI (<code>gh auth login</code>), then reopen this
            </li>
          </ul>
        </div>
      )}
      {!loading && (
        <p className="field__hint">
          This is your display identity — a handle and avatar label your work. They do not grant permission to publish; that
          is checked separately under Sync, Tooling readiness.
        </p>
      )}
    </div>
  );
}

type Rerun = 'profile' | 'design';

const RERUNS = {
  profile: {
    row: 'Scan the codebase to refresh your project profile',
    button: 'Re-run project profile',
    busy: 'Setting up...',
    title: 'Re-run project profile?',
    text: 'This replaces your current project profile with newly extracted content.',
    toast: 'Refreshing your project profile',
    start: startProfileExtraction,
  },
  design: {
    row: 'Scan the codebase to re-extract your design system',
    button: 'Re-run design system',
    busy: 'Extracting...',
    title: 'Re-run design system?',
    text: 'This replaces your current design system artifacts with newly extracted content.',
    toast: 'Re-extracting your design system',
    start: startDesignExtraction,
  },
} as const;

function ProjectSetup() {
  const profileRunning = useProfileExtractionStore((s) => s.status.status === 'running');
  const designRunning = useDesignExtractionStore((s) => s.status.status === 'running');
  const [asking, setAsking] = useState<Rerun | null>(null);
  const running: Record<Rerun, boolean> = { profile: profileRunning, design: designRunning };

  const confirm = async () => {
    if (!asking) return;
    const what = RERUNS[asking];
    setAsking(null);
    await withToast(what.start, what.toast, 'info');
  };

  return (
    <div className="settings__group">
      <h4 className="settings__group-title">Project setup</h4>
      {(Object.keys(RERUNS) as Rerun[]).map((key) => (
        <div key={key} className="settings__row settings__row--spread">
          <span>{RERUNS[key].row}</span>
          <Button size="sm" variant="secondary" disabled={running[key]} onClick={() => setAsking(key)}>
            {running[key] ? RERUNS[key].busy : RERUNS[key].button}
          </Button>
        </div>
      ))}
      <ConfirmDialog
        open={asking !== null}
        title={asking ? RERUNS[asking].title : ''}
        confirmLabel={asking ? RERUNS[asking].button : ''}
        onConfirm={() => void confirm()}
        onCancel={() => setAsking(null)}
      >
        <p>{asking ? RERUNS[asking].text : ''}</p>
      </ConfirmDialog>
    </div>
  );
}

function RunCommandField() {
  const stored = useSettingsStore((s) => storedRunCommand(s.config));
  const locked = useConfigLocked();
  // The text being typed gives way to a run command changed elsewhere meanwhile (a pull, another
  // window), so that leaving the field does not write over it.
  const draft = useFieldDraft(stored, 'run-command');
  const commit = () => {
    const typed = draft.value;
    if (draft.edited && typed.trim() !== stored) void useSettingsStore.getState().change({ field: 'runCommand', value: typed });
    draft.settle(typed);
  };
  return (
    <div className="settings__group">
      <label className="settings__group-title" htmlFor="settings-run-command">
        Run command
      </label>
      <input
        id="settings-run-command"
        className="field__input"
        placeholder="pnpm dev"
        aria-label="Run command"
        disabled={locked}
        value={draft.value}
        onChange={(e) => draft.edit(e.target.value)}
        onBlur={commit}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            commit();
          }
        }}
      />
      <p className="field__hint">
        The command quorvel runs to start this project. Detected during setup; edit it anytime. You can chain multiple
        commands, for example <code>pnpm install &amp;&amp; pnpm dev</code>.
      </p>
    </div>
  );
}

function AdvancedLine() {
  const projectPath = useAppStore((s) => s.projectPath);
  return (
    <p className="field__hint">
      Advanced settings are managed in{' '}
      <button
        type="button"
        className="link-button"
        disabled={!projectPath}
        onClick={() => useAppStore.getState().openFileInQuorvel('.quorvel/config.yaml', 'config.yaml')}
      >
        .quorvel/config.yaml
      </button>
      .
    </p>
  );
}
