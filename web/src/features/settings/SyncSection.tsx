// Git sync: offline mode, how tasks branch and finish, the base branch, auto-push, tooling
// readiness and the sync log.
import { useEffect, useState } from 'react';

import { withToast } from '../../app/stores/toastStore';
import { getRepoHeadBranch, listRepoBranches, runReadinessProbes, setOfflineMode } from '../../ipc/commands';
import { Button } from '../../ui/Button';
import { Combobox } from '../../ui/Combobox';
import { Badge } from '../../ui/controls';
import { useFieldDraft } from '../../ui/useFieldDraft';
import { COMPLETION_MODES } from '../onboarding/setupFlow';
import { WorktreeAssetsEditor } from '../project/WorktreeAssetsEditor';
import { useSyncStatusStore, type CheckResult, type ReadinessReport } from '../sync/syncStatus';
import { RadioGroup } from './RadioGroup';
import { baseBranchAlert, defaultsField, READINESS_CHECKS, syncModeText } from './settingsModel';
import { useConfigLocked, useSettingsStore } from './settingsStore';
import { SyncLogDialog } from './SyncLogDialog';

const STRATEGIES = [
  { value: 'current', label: 'Current Branch', description: 'Work directly on the current branch' },
  {
    value: 'worktree',
    label: 'Worktree',
    description: 'Each task runs in an isolated git worktree so parallel tasks never collide',
  },
] as const;

export function SyncSection({ syncLogOpen, setSyncLogOpen }: { syncLogOpen: boolean; setSyncLogOpen: (open: boolean) => void }) {
  const config = useSettingsStore((s) => s.config);
  const change = useSettingsStore((s) => s.change);
  const locked = useConfigLocked();
  const strategy = defaultsField<string>(config, 'branchStrategy') ?? 'current';
  const completion = defaultsField<string>(config, 'completionMode') ?? 'merge';
  const assets = defaultsField<string[]>(config, 'worktreeAssets') ?? [];

  return (
    <>
      <SyncMode />
      <div className="settings__group">
        <RadioGroup
          label="Branch Strategy"
          name="branchStrategy"
          value={strategy}
          disabled={locked}
          options={STRATEGIES}
          onChange={(value) => void change({ field: 'branchStrategy', value: value as 'current' | 'worktree' })}
        />
      </div>
      {strategy === 'worktree' && (
        <div className="settings__group" role="group" aria-label="Worktree assets">
          <h4 className="settings__group-title">Worktree assets</h4>
          <WorktreeAssetsEditor value={assets} disabled={locked} onChange={(value) => void change({ field: 'worktreeAssets', value })} />
        </div>
      )}
      <BaseBranchField />
      <AutoPush />
      <div className="settings__group">
        <RadioGroup
          label="When a task finishes"
          name="completionMode"
          value={completion}
          disabled={locked}
          options={COMPLETION_MODES}
          onChange={(value) => void change({ field: 'completionMode', value })}
        />
      </div>
      <Readiness />
      <div className="settings__group">
        <h4 className="settings__group-title">Sync log</h4>
        <div className="settings__row settings__row--spread">
          <span>The 50 most recent sync orchestrator outcomes.</span>
          <Button size="sm" variant="secondary" onClick={() => setSyncLogOpen(true)}>
            Open sync log...
          </Button>
        </div>
      </div>
      <SyncLogDialog open={syncLogOpen} onClose={() => setSyncLogOpen(false)} />
    </>
  );
}

function SyncMode() {
  const mode = useSyncStatusStore((s) => s.mode);
  const [busy, setBusy] = useState(false);
  const userOffline = mode.kind === 'offline' && mode.reason?.kind === 'userOverride';
  const toggle = async (enabled: boolean) => {
    if (busy) return;
    setBusy(true);
    await withToast(() => setOfflineMode(enabled), enabled ? 'Offline mode on' : 'Offline mode off');
    setBusy(false);
  };
  return (
    <div className="settings__group">
      <h4 className="settings__group-title">Sync mode</h4>
      <p>Current state: {syncModeText(mode)}</p>
      <label className="settings__check">
        <input type="checkbox" checked={userOffline} disabled={busy} onChange={(e) => void toggle(e.target.checked)} />
        Offline mode
      </label>
      <p className="field__hint">
        When on, quorvel keeps committing locally but stops pulling and pushing until you toggle this off. Useful on a
        restricted machine or when CI/CD should not see your in-progress backlog edits.
      </p>
    </div>
  );
}

function BaseBranchField() {
  const stored = useSettingsStore((s) => defaultsField<string>(s.config, 'baseBranch') ?? '');
  const locked = useConfigLocked();
  const [branches, setBranches] = useState<string[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [head, setHead] = useState('');
  // The text being typed gives way to a base branch changed elsewhere meanwhile (a pull, another
  // window), so that leaving the field does not write over it.
  const draft = useFieldDraft(stored, 'base-branch');
  const edit = draft.edited ? draft.value : null;
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    listRepoBranches().then(
      (list) => live && (setBranches(list), setLoaded(true)),
      () => live && (setBranches([]), setLoaded(true)),
    );
    getRepoHeadBranch().then(
      (branch) => live && setHead(branch),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);

  const commit = (text: string | null = edit) => {
    if (text === null) return;
    const alert = baseBranchAlert(text, branches, loaded);
    if (alert) {
      setError(alert);
      return;
    }
    setError(null);
    if (text.trim() !== stored) void useSettingsStore.getState().change({ field: 'baseBranch', value: text });
    draft.settle(draft.value);
  };

  return (
    <div className="settings__group">
      <label className="settings__group-title" htmlFor="settings-base-branch">
        Base branch
      </label>
      <div onBlur={() => commit()}>
        <Combobox
          id="settings-base-branch"
          label="Base branch"
          value={edit ?? (stored || head)}
          suggestions={branches}
          placeholder="main"
          disabled={locked}
          aria-invalid={error ? true : undefined}
          aria-describedby={error ? 'settings-base-branch-error' : undefined}
          onChange={(value) => {
            draft.edit(value);
            setError(null);
          }}
          onSelect={(value) => commit(value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              commit();
            }
          }}
        />
      </div>
      {error && (
        <p id="settings-base-branch-error" role="alert" className="field__error">
          {error}
        </p>
      )}
      <p className="field__hint">Branch quorvel syncs each task&apos;s working copy from and merges into. Pick an existing branch in this repo.</p>
    </div>
  );
}

function AutoPush() {
  const config = useSettingsStore((s) => s.config);
  const locked = useConfigLocked();
  const offline = useSyncStatusStore((s) => s.mode.kind === 'offline');
  // Only the builder's own offline mode is the box above; offline for any other reason (no
  // credentials, no network, no git) is not theirs to turn off.
  const userOffline = useSyncStatusStore((s) => s.mode.kind === 'offline' && s.mode.reason?.kind === 'userOverride');
  const stored = (defaultsField<string>(config, 'baseBranch') ?? '').trim();
  const enabled = defaultsField<boolean>(config, 'autoPushEnabled') ?? false;
  return (
    <div className="settings__group">
      <h4 className="settings__group-title">Auto-push</h4>
      <label className="settings__check">
        <input
          type="checkbox"
          checked={enabled}
          disabled={locked || offline}
          onChange={(e) => void useSettingsStore.getState().change({ field: 'autoPushEnabled', value: e.target.checked })}
        />
        Push to {stored || 'base branch'} automatically
      </label>
      <p className="field__hint">
        {userOffline
          ? 'Offline mode is on — auto-push is paused. Turn offline mode off above to control auto-push.'
          : offline
            ? 'quorvel is offline — auto-push is paused until sync is back online.'
            : `When enabled, quorvel pushes ${stored || 'the base branch'} to origin after each artifact commit and on the sync poll. Leave off if your CI/CD pipeline runs on every push to ${stored || 'the base branch'}.`}
      </p>
    </div>
  );
}

function Readiness() {
  const readiness = useSyncStatusStore((s) => s.readiness);
  const lastCheckAt = useSyncStatusStore((s) => s.lastCheckAt);
  const [busy, setBusy] = useState(false);
  const checked = Boolean(readiness?.checkedAt);
  const rerun = async () => {
    setBusy(true);
    await withToast(runReadinessProbes, 'Re-checked tooling');
    setBusy(false);
  };
  return (
    <div className="settings__group">
      <h4 className="settings__group-title settings__row">
        Tooling readiness{' '}
        {!checked ? (
          <Badge>Not checked</Badge>
        ) : readiness?.overallOk ? (
          <Badge variant="success">Ready</Badge>
        ) : (
          <Badge variant="warning">Needs attention</Badge>
        )}
      </h4>
      <p className="field__hint">Last checked: {lastCheckAt ?? readiness?.checkedAt ?? 'never'}</p>
      {checked && readiness && <ReadinessRows report={readiness} />}
      <div>
        <Button size="sm" variant="secondary" loading={busy} onClick={() => void rerun()}>
          Re-run checks
        </Button>
      </div>
    </div>
  );
}

function ReadinessRows({ report }: { report: ReadinessReport }) {
  const firstFailed = READINESS_CHECKS.map((c) => report[c.key]).find((r) => r?.kind === 'fail');
  return (
    <>
      {!report.overallOk && firstFailed && (
        <div className="settings__next-step" role="note">
          <strong>Next step</strong>
          <p>{String(firstFailed.remediation ?? '')}</p>
        </div>
      )}
      <ul className="settings__checks">
        {READINESS_CHECKS.map((c) => (
          <CheckRow key={c.key} label={c.label} result={report[c.key]} readAccess={c.key === 'authAvailable'} />
        ))}
      </ul>
    </>
  );
}

function CheckRow({ label, result, readAccess }: { label: string; result: CheckResult | undefined; readAccess: boolean }) {
  const kind = result?.kind;
  return (
    <li className="settings__check-row">
      <div className="settings__row settings__row--spread">
        <span>{label}</span>
        {kind === 'pass' ? <Badge variant="success">Pass</Badge> : kind === 'fail' ? <Badge variant="error">Fail</Badge> : <Badge>Skipped</Badge>}
      </div>
      {kind === 'pass' && readAccess && (
        <p className="field__hint">The remote is reachable for reading. This does not confirm you can publish.</p>
      )}
      {kind === 'fail' && <p className="field__hint">{String(result?.remediation ?? '')}</p>}
      {kind === 'fail' && typeof result?.detail === 'string' && result.detail !== '' && (
        <details>
          <summary>Show technical detail</summary>
          <pre className="settings__detail">{result.detail}</pre>
        </details>
      )}
      {kind !== 'pass' && kind !== 'fail' && typeof result?.because === 'string' && <p className="field__hint">{result.because}</p>}
    </li>
  );
}
