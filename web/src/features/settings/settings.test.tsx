import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { useAppStore } from '../../app/stores/appStore';
import { useToastStore } from '../../app/stores/toastStore';
import { emit, installIpc, type Answer } from '../../testing/fakeHost';
import { TIER_RULES } from '../../testing/tierRules';
import { WorktreeAssetsEditor } from '../project/WorktreeAssetsEditor';
import { useSyncStatusStore } from '../sync/syncStatus';
import { SettingsDialog } from './SettingsDialog';
import { useSettingsStore } from './settingsStore';

const CONFIG = { version: 1, defaults: { mode: 'human-in-the-loop', branchStrategy: 'current', completionMode: 'merge', autoPushEnabled: false } };
const consent = (status: string, settingsWritable = true) => ({
  value: { status, claudeCodeDetected: true, wildcardPresent: false, settingsWritable },
});

// Every command the open dialog reads, answered; `extra` replaces or adds answers.
function backend(extra: Record<string, Answer | ((args: unknown) => Answer)> = {}) {
  return installIpc({
    read_config: { value: CONFIG },
    write_config: { value: null },
    resolve_github_identity: { value: { handle: 'octo', source: 'gh-api' } },
    list_repo_branches: { value: ['main', 'dev'] },
    get_repo_head_branch: { value: 'main' },
    telemetry_get_recording_state: { value: { mode: 'standard', sessionRecording: true } },
    get_mcp_consent_status: consent('declined'),
    get_permission_tier_rules: { value: TIER_RULES },
    get_sync_log: { value: [] },
    ...extra,
  });
}

// A reply the test gives later: `answer` with the value or the backend's error text.
function later() {
  let settle: (ok: boolean, v: unknown) => void = () => undefined;
  const reply = new Promise<string>((resolve, reject) => {
    settle = (ok, v) => (ok ? resolve(JSON.stringify(v)) : reject(v));
  });
  return { entry: () => ({ raw: reply }), answer: (a: Answer) => ('error' in a ? settle(false, a.error) : settle(true, (a as { value: unknown }).value)) };
}

const toasts = () => useToastStore.getState().toasts.map((t) => `${t.variant}: ${t.message}`);
const radio = (group: string, name: string) =>
  within(screen.getByRole('radiogroup', { name: group })).getByRole('radio', { name: new RegExp(`^${name}`) }) as HTMLInputElement;

async function openSettings(target?: { section?: string; openSyncLog?: boolean }) {
  act(() => useAppStore.getState().openSettings(target));
  render(<SettingsDialog />);
  await waitFor(() => expect(useSettingsStore.getState().load).toBe('loaded'));
}

beforeEach(() => {
  useToastStore.setState({ toasts: [] });
  useAppStore.setState({ settingsOpen: false, settingsInitialTarget: null, projectPath: '/work/shop', repoInfo: null });
});
afterEach(() => useSettingsStore.setState({ config: null, load: 'idle' }));

describe('the settings store writes optimistically', () => {
  it.each([
    ['an accepted write keeps the change', { value: null }, 'worktree', ['success: Settings saved']],
    ['a refused write puts the old value back', { error: 'Failed to write config.yaml: Is a directory' }, 'current', ['error: Failed to write config.yaml: Is a directory']],
  ])('%s', async (_name, answer, strategyAfter, shown) => {
    const reply = later();
    const ipc = backend({ write_config: reply.entry });
    await useSettingsStore.getState().open();
    const written = useSettingsStore.getState().change({ field: 'branchStrategy', value: 'worktree' });
    // Shown at once, before the backend answers.
    expect((useSettingsStore.getState().config?.defaults as { branchStrategy: string }).branchStrategy).toBe('worktree');
    reply.answer(answer as Answer);
    await written;
    expect((useSettingsStore.getState().config?.defaults as { branchStrategy: string }).branchStrategy).toBe(strategyAfter);
    expect(toasts()).toEqual(shown);
    expect(ipc.sent.find((m) => m.cmd === 'write_config')?.args).toEqual({ config: { ...CONFIG, defaults: { ...CONFIG.defaults, branchStrategy: 'worktree' } } });
  });

  it('a refusal does not undo a later change, and nothing is written before the configuration has loaded', async () => {
    const replies = [later(), later()];
    let writes = 0;
    const ipc = backend({ read_config: { error: 'No project open' }, write_config: () => replies[writes++].entry() });
    await useSettingsStore.getState().open();
    expect(useSettingsStore.getState().load).toBe('failed');
    await useSettingsStore.getState().change({ field: 'autoPushEnabled', value: true });
    expect(ipc.sent.map((m) => m.cmd)).toEqual(['read_config']);
    expect(toasts()).toEqual(['error: No project open']);

    useSettingsStore.getState().replace(CONFIG);
    const first = useSettingsStore.getState().change({ field: 'autoPushEnabled', value: true });
    const second = useSettingsStore.getState().change({ field: 'completionMode', value: 'pull_request' });
    replies[0].answer({ error: 'refused' });
    await first;
    const defaults = useSettingsStore.getState().config?.defaults as Record<string, unknown>;
    expect([defaults.autoPushEnabled, defaults.completionMode]).toEqual([true, 'pull_request']);
    replies[1].answer({ value: null });
    await second;
  });
});

describe('the settings dialog', () => {
  it('opens at the target section, clears the target, and a refused write shows the old choice with the backend text', async () => {
    backend({ write_config: { error: 'Invalid defaults.branch_strategy' } });
    await openSettings({ section: 'sync' });
    expect(useAppStore.getState().settingsInitialTarget).toBeNull();
    expect(screen.getByRole('tab', { name: 'Git sync' }).getAttribute('aria-selected')).toBe('true');
    await waitFor(() => expect(radio('Branch Strategy', 'Current Branch').checked).toBe(true));
    fireEvent.click(radio('Branch Strategy', 'Worktree'));
    expect(radio('Branch Strategy', 'Worktree').checked).toBe(true);
    expect(screen.getByRole('group', { name: 'Worktree assets' })).toBeTruthy();
    await waitFor(() => expect(radio('Branch Strategy', 'Current Branch').checked).toBe(true));
    expect(screen.queryByRole('group', { name: 'Worktree assets' })).toBeNull();
    expect(toasts()).toEqual(['error: Invalid defaults.branch_strategy']);
  });

  // A pull leaves a merge conflict in config.yaml while the dialog is open: the backend refuses to
  // write over a file it cannot read. The builder is told why, nothing claims the change was saved,
  // and the dialog shows the choice the file still holds.
  it('a save refused over a config.yaml that does not parse shows the refusal, not Saved', async () => {
    const refusal =
      'Settings not saved: .quorvel/config.yaml was left as it is because it cannot be read (Failed to parse config.yaml: ' +
      'yaml-cpp: error at line 3, column 1: end of map not found). Fix the file, then save again.';
    let conflicted = false;
    const ipc = backend({
      read_config: () => (conflicted ? { error: 'Failed to parse config.yaml: yaml-cpp: error at line 3, column 1: end of map not found' } : { value: CONFIG }),
      write_config: { error: refusal },
    });
    await openSettings({ section: 'sync' });
    await waitFor(() => expect(radio('Branch Strategy', 'Current Branch').checked).toBe(true));

    conflicted = true;
    act(() => emit('fs:quorvel-changed', { paths: ['/work/shop/.quorvel/config.yaml'], kind: 'modify' }));
    await waitFor(() => expect(ipc.sent.filter((m) => m.cmd === 'read_config')).toHaveLength(2));
    fireEvent.click(radio('Branch Strategy', 'Worktree'));
    await waitFor(() => expect(ipc.sent.filter((m) => m.cmd === 'write_config')).toHaveLength(1));
    await waitFor(() => expect(radio('Branch Strategy', 'Current Branch').checked).toBe(true));
    expect(toasts()).toEqual([`error: ${refusal}`]);
  });

  it('shows a configuration changed outside the dialog, and a save keeps that change', async () => {
    let onDisk: typeof CONFIG = CONFIG;
    const ipc = backend({ read_config: () => ({ value: onDisk }) });
    await openSettings({ section: 'sync' });
    const autoPush = screen.getByRole('checkbox', { name: /automatically/ }) as HTMLInputElement;
    await waitFor(() => expect(radio('Branch Strategy', 'Current Branch').checked).toBe(true));
    expect(autoPush.checked).toBe(false);

    // A collaborator's change pulled by the sync: the file changes, no command of this page ran.
    onDisk = { ...CONFIG, defaults: { ...CONFIG.defaults, autoPushEnabled: true } };
    act(() => emit('fs:quorvel-changed', { paths: ['/work/shop/.quorvel/config.yaml'], kind: 'modify' }));
    await waitFor(() => expect(autoPush.checked).toBe(true));

    fireEvent.click(radio('Branch Strategy', 'Worktree'));
    await waitFor(() => expect(ipc.sent.filter((m) => m.cmd === 'write_config')).toHaveLength(1));
    expect(ipc.sent.find((m) => m.cmd === 'write_config')?.args).toEqual({
      config: { ...CONFIG, defaults: { ...CONFIG.defaults, autoPushEnabled: true, branchStrategy: 'worktree' } },
    });
  });

  // A collaborator's change reaches the file, and the dialog has not read it yet: its file event is
  // still on the way, or the dialog's read of it is overtaken by the builder's click. The save keeps
  // it, and the dialog then shows it.
  it.each([
    ['before its file event arrives', false],
    ['while the dialog is reading it', true],
  ])('a save keeps a change made outside the dialog %s', async (_when, announced) => {
    let onDisk: typeof CONFIG = CONFIG;
    let holdNextRead = false;
    const held: ReturnType<typeof later>[] = [];
    const ipc = backend({
      read_config: () => {
        if (!holdNextRead) return { value: onDisk };
        holdNextRead = false;
        const reply = later();
        held.push(reply);
        return reply.entry();
      },
      write_config: (args) => {
        onDisk = (args as { config: typeof CONFIG }).config;
        return { value: null };
      },
    });
    await openSettings({ section: 'sync' });
    const autoPush = screen.getByRole('checkbox', { name: /automatically/ }) as HTMLInputElement;
    await waitFor(() => expect(radio('Branch Strategy', 'Current Branch').checked).toBe(true));

    onDisk = { ...CONFIG, defaults: { ...CONFIG.defaults, autoPushEnabled: true } };
    if (announced) {
      holdNextRead = true;
      act(() => emit('fs:quorvel-changed', { paths: ['/work/shop/.quorvel/config.yaml'], kind: 'modify' }));
      await waitFor(() => expect(held).toHaveLength(1));
    }
    fireEvent.click(radio('Branch Strategy', 'Worktree'));
    await waitFor(() => expect(ipc.sent.filter((m) => m.cmd === 'write_config')).toHaveLength(1));
    expect(onDisk.defaults).toEqual({ ...CONFIG.defaults, autoPushEnabled: true, branchStrategy: 'worktree' });
    held.forEach((reply) => reply.answer({ value: { ...CONFIG, defaults: { ...CONFIG.defaults, autoPushEnabled: true } } }));
    await waitFor(() => expect(autoPush.checked).toBe(true));
    expect(radio('Branch Strategy', 'Worktree').checked).toBe(true);
  });

  // A collaborator changes the very setting the builder is typing in: the field shows the newer
  // value, and leaving it writes nothing over it.
  it.each([
    ['general', 'Run command', 'npm start', { repo: { runCommand: 'pnpm dev' } }, 'pnpm dev'],
    ['sync', 'Base branch', 'de', { defaults: { ...CONFIG.defaults, baseBranch: 'dev' } }, 'dev'],
  ])('in %s, a %s changed outside the dialog while it is typed in shows and is not written over', async (section, label, typed, changed, shown) => {
    let onDisk: Record<string, unknown> = CONFIG;
    const ipc = backend({ read_config: () => ({ value: onDisk }) });
    await openSettings({ section });
    const field = screen.getByLabelText(label) as HTMLInputElement;
    fireEvent.change(field, { target: { value: typed } });

    onDisk = { ...CONFIG, ...changed };
    act(() => emit('fs:quorvel-changed', { paths: ['/work/shop/.quorvel/config.yaml'], kind: 'modify' }));
    await waitFor(() => expect(field.value).toBe(shown));
    fireEvent.blur(field);
    fireEvent.keyDown(field, { key: 'Enter' });
    await act(async () => undefined);
    expect(ipc.sent.filter((m) => m.cmd === 'write_config')).toEqual([]);
  });

  it('two quick changes are both written, the second built on the first', async () => {
    let onDisk: typeof CONFIG = CONFIG;
    const first = later();
    let writes = 0;
    backend({
      read_config: () => ({ value: onDisk }),
      write_config: (args) => {
        writes += 1;
        const written = (args as { config: typeof CONFIG }).config;
        if (writes === 1) {
          // Lands on disk only when the test answers.
          void first.entry().raw.then(() => (onDisk = written));
          return first.entry();
        }
        onDisk = written;
        return { value: null };
      },
    });
    await useSettingsStore.getState().open();
    const a = useSettingsStore.getState().change({ field: 'autoPushEnabled', value: true });
    const b = useSettingsStore.getState().change({ field: 'completionMode', value: 'pull_request' });
    await act(async () => undefined);
    expect(writes).toBe(1);
    first.answer({ value: null });
    await a;
    await b;
    expect(onDisk.defaults).toEqual({ ...CONFIG.defaults, autoPushEnabled: true, completionMode: 'pull_request' });
  });

  it('shows the second of two changes made outside the dialog whose reads overlap', async () => {
    let onDisk: typeof CONFIG = CONFIG;
    const replies: ReturnType<typeof later>[] = [];
    backend({
      read_config: () => {
        if (useSettingsStore.getState().load !== 'loaded') return { value: onDisk };
        // Each read after the opening one answers when the test says so.
        const reply = later();
        replies.push(reply);
        return reply.entry();
      },
    });
    await openSettings({ section: 'sync' });
    const autoPush = screen.getByRole('checkbox', { name: /automatically/ }) as HTMLInputElement;
    expect(autoPush.checked).toBe(false);

    onDisk = { ...CONFIG, defaults: { ...CONFIG.defaults, autoPushEnabled: true } };
    act(() => emit('fs:quorvel-changed', { paths: ['/work/shop/.quorvel/config.yaml'], kind: 'modify' }));
    const first = onDisk;
    onDisk = { ...CONFIG, defaults: { ...CONFIG.defaults, autoPushEnabled: false, branchStrategy: 'worktree' } };
    act(() => emit('fs:quorvel-changed', { paths: ['/work/shop/.quorvel/config.yaml'], kind: 'modify' }));
    const second = onDisk;
    // The reads answer in the order they were asked; a later one is asked once an earlier one came.
    await waitFor(() => expect(replies.length).toBeGreaterThan(0));
    replies[0].answer({ value: first });
    await waitFor(() => expect(replies.length).toBe(2));
    replies[1].answer({ value: second });
    await waitFor(() => expect(radio('Branch Strategy', 'Worktree').checked).toBe(true));
    expect(autoPush.checked).toBe(false);
  });

  it.each([
    ['danger', 'Danger zone'],
    ['bogus', 'General'],
  ])('the target section %s selects %s; arrows move between sections', async (section, title) => {
    backend();
    await openSettings({ section });
    const tab = screen.getByRole('tab', { name: title });
    expect(tab.getAttribute('aria-selected')).toBe('true');
    fireEvent.keyDown(tab, { key: 'ArrowDown' });
    expect(screen.getByRole('tab', { name: title }).getAttribute('aria-selected')).toBe('false');
  });

  it.each<[string, { kind: string }, string]>([
    ['the builder turned offline mode on', { kind: 'userOverride' }, 'Offline mode is on — auto-push is paused. Turn offline mode off above to control auto-push.'],
    ['credentials are missing', { kind: 'authMissing' }, 'quorvel is offline — auto-push is paused until sync is back online.'],
    ['the network is unreachable', { kind: 'networkUnreachable' }, 'quorvel is offline — auto-push is paused until sync is back online.'],
  ])('says why auto-push is paused while offline because %s', async (_, reason, hint) => {
    backend();
    useSyncStatusStore.getState().applyStatus({ mode: { kind: 'offline', reason } });
    await openSettings({ section: 'sync' });
    const autoPush = screen.getByRole('checkbox', { name: /automatically/ }) as HTMLInputElement;
    expect(autoPush.disabled).toBe(true);
    const group = autoPush.closest('.settings__group') as HTMLElement;
    expect(group.textContent).toContain(hint);
    // Only the builder's offline mode has the box above checked, for the hint to point at.
    expect((screen.getByRole('checkbox', { name: 'Offline mode' }) as HTMLInputElement).checked).toBe(reason.kind === 'userOverride');
    useSyncStatusStore.getState().reset();
  });

  it('clearing the base branch shows the alert and saves nothing', async () => {
    const ipc = backend();
    await openSettings({ section: 'sync' });
    const field = await screen.findByRole('combobox', { name: 'Base branch' });
    await waitFor(() => expect((field as HTMLInputElement).value).toBe('main'));
    fireEvent.change(field, { target: { value: '  ' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(screen.getByRole('alert').textContent).toBe('Pick an existing branch — the starting branch cannot be empty.');
    fireEvent.change(field, { target: { value: 'nope' } });
    expect(screen.queryByRole('alert')).toBeNull();
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(screen.getByRole('alert').textContent).toBe('"nope" is not a branch in this repo. Pick an existing branch.');
    expect(ipc.sent.filter((m) => m.cmd === 'write_config')).toEqual([]);
    fireEvent.change(field, { target: { value: 'dev' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    await waitFor(() => expect(ipc.sent.filter((m) => m.cmd === 'write_config')).toHaveLength(1));
  });

  it('Escape on the open branch suggestions closes them, not Settings', async () => {
    backend();
    await openSettings({ section: 'sync' });
    const field = await screen.findByRole('combobox', { name: 'Base branch' });
    fireEvent.change(field, { target: { value: '' } });
    await screen.findByRole('listbox');
    expect(fireEvent.keyDown(field, { key: 'Escape' })).toBe(false);
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(useAppStore.getState().settingsOpen).toBe(true);
    fireEvent.keyDown(field, { key: 'Escape' });
    expect(useAppStore.getState().settingsOpen).toBe(false);
  });

  it('a handle with a space shows the alert and keeps Save disabled', async () => {
    backend();
    await openSettings();
    const field = screen.getByRole('textbox', { name: 'GitHub handle' }) as HTMLInputElement;
    await waitFor(() => expect(field.value).toBe('octo'));
    expect(screen.getByText('Detected from GitHub CLI (gh)')).toBeTruthy();
    fireEvent.change(field, { target: { value: 'gandalf the grey' } });
    expect(screen.getByRole('alert').textContent).toContain("can't contain spaces");
    expect((screen.getByRole('button', { name: 'Save' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(field, { target: { value: 'gandalf' } });
    expect((screen.getByRole('button', { name: 'Save' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('in Minimal mode the recordings box is unchecked and disabled; a refused switch goes back', async () => {
    backend({
      telemetry_get_recording_state: { value: { mode: 'minimal', sessionRecording: true } },
      telemetry_set_mode: { error: 'preferences file is read-only' },
    });
    await openSettings({ section: 'privacy' });
    const box = await screen.findByRole('checkbox', { name: 'Allow session recordings' });
    await waitFor(() => expect(radio('Privacy', 'Minimal').checked).toBe(true));
    expect([(box as HTMLInputElement).checked, (box as HTMLInputElement).disabled]).toEqual([false, true]);
    fireEvent.click(radio('Privacy', 'Standard'));
    await waitFor(() => expect(toasts()).toEqual(['error: preferences file is read-only']));
    expect(radio('Privacy', 'Minimal').checked).toBe(true);
  });

  it.each([
    ['sends nothing', { sending: false, crashReports: false }, /No usage data is sent: analytics are not configured in this build/, false],
    ['sends only crash reports', { sending: false, crashReports: true }, /Crash reports are sent/, false],
    ['sends analytics', { sending: true, crashReports: true }, /We send: anonymized usage events/, true],
  ])('a build that %s says so, and the choice is kept', async (_what, sending, text, listsSent) => {
    backend({ telemetry_get_recording_state: { value: { mode: 'standard', sessionRecording: true, ...sending } } });
    await openSettings({ section: 'privacy' });
    const panel = screen.getByRole('tabpanel', { name: 'Privacy' });
    await waitFor(() => expect(panel.textContent).toMatch(text));
    expect(/We send:/.test(panel.textContent ?? '')).toBe(listsSent);
    expect(radio('Privacy', 'Standard').checked).toBe(true);
  });

  it('the remove button waits for the exact project name', async () => {
    const ipc = backend({ remove_quorvel_dir: { value: null } });
    await openSettings({ section: 'danger' });
    fireEvent.click(screen.getByRole('button', { name: 'Remove quorvel' }));
    const dialog = screen.getByRole('dialog', { name: 'Remove quorvel' });
    const confirm = within(dialog).getByRole('button', { name: 'Remove quorvel' }) as HTMLButtonElement;
    const field = within(dialog).getByRole('textbox');
    fireEvent.change(field, { target: { value: 'Shop' } });
    expect(confirm.disabled).toBe(true);
    fireEvent.change(field, { target: { value: 'shop' } });
    fireEvent.click(confirm);
    await waitFor(() => expect(useAppStore.getState().view).toBe('open-project'));
    expect(ipc.sent.find((m) => m.cmd === 'remove_quorvel_dir')?.args).toEqual({ confirmName: 'shop' });
    expect(useAppStore.getState().settingsOpen).toBe(false);
  });

  it.each([
    ['an empty sync log says nothing was recorded', [], 'No outcomes recorded yet.'],
    // Up-to-date checks are recorded on every poll: a log holding only those has outcomes, none
    // worth a row, and must not claim there are none.
    [
      'a sync log of only up-to-date entries says so, not that nothing was recorded',
      [{ kind: 'alreadyUpToDate', at: 'x' }],
      'Nothing to show: the recent outcomes are all "already up to date".',
    ],
  ])('%s', async (_, log, text) => {
    backend({ get_sync_log: { value: log } });
    await openSettings({ section: 'sync', openSyncLog: true });
    const dialog = await screen.findByRole('dialog', { name: 'Sync log' });
    await within(dialog).findByText(text);
    expect(within(dialog).queryAllByText('No outcomes recorded yet.')).toHaveLength(log.length === 0 ? 1 : 0);
  });
});

describe('the sync log', () => {
  // "Open sync log" (a sync failure's toast, the status bar's menu) opens Settings with the log
  // open. A dialog shown modally goes on top of those shown before it, and the last one shown is
  // the one the builder sees and types into.
  it('opened with Settings, is shown over it and takes the keyboard', async () => {
    const shown: string[] = [];
    const showModal = HTMLDialogElement.prototype.showModal;
    const spy = vi.spyOn(HTMLDialogElement.prototype, 'showModal').mockImplementation(function (this: HTMLDialogElement) {
      shown.push(this.getAttribute('aria-label') ?? '');
      showModal.call(this);
    });
    try {
      backend();
      await openSettings({ section: 'sync', openSyncLog: true });
      const dialog = await screen.findByRole('dialog', { name: 'Sync log' });
      await within(dialog).findByText('No outcomes recorded yet.');
      // Both dialogs put the keyboard on their close button a moment after they open.
      await act(() => new Promise((resolve) => setTimeout(resolve, 200)));
      expect(shown).toEqual(['Settings', 'Sync log']);
      expect(document.activeElement).toBe(within(dialog).getByRole('button', { name: 'Close' }));
    } finally {
      spy.mockRestore();
    }
  });

  it('shows an outcome the sync records while the log is open', async () => {
    let log: { kind: string; at: string }[] = [{ kind: 'pushed', at: '2026-01-01T10:00:00Z' }];
    backend({ get_sync_log: () => ({ value: log }) });
    await openSettings({ section: 'sync', openSyncLog: true });
    const dialog = await screen.findByRole('dialog', { name: 'Sync log' });
    await within(dialog).findByText('2026-01-01T10:00:00Z');
    log = [{ kind: 'pushFailed', at: '2026-01-01T10:05:00Z' }, ...log];
    act(() => emit('fs:quorvel-changed', { paths: ['/work/shop/.quorvel/sync-log.json'], kind: 'modify' }));
    await within(dialog).findByText('2026-01-01T10:05:00Z');
    expect(within(dialog).getAllByRole('row')).toHaveLength(3);
  });
});

describe('the permissions section', () => {
  it('a declined consent shows Off; On grants, Off revokes, each then read again', async () => {
    const statuses = ['declined', 'granted', 'revoked'];
    const ipc = backend({
      get_mcp_consent_status: () => consent(statuses.shift() ?? 'revoked'),
      grant_mcp_consent: { value: null },
      revoke_mcp_consent: { value: null },
    });
    await openSettings({ section: 'permissions' });
    await waitFor(() => expect(radio('Claude Code integration', 'Off').checked).toBe(true));
    fireEvent.click(radio('Claude Code integration', 'On'));
    await waitFor(() => expect(radio('Claude Code integration', 'On').checked).toBe(true));
    fireEvent.click(radio('Claude Code integration', 'Off'));
    await waitFor(() => expect(radio('Claude Code integration', 'Off').checked).toBe(true));
    expect(ipc.sent.map((m) => m.cmd).filter((c) => c.includes('consent'))).toEqual([
      'get_mcp_consent_status',
      'grant_mcp_consent',
      'get_mcp_consent_status',
      'revoke_mcp_consent',
      'get_mcp_consent_status',
    ]);
    expect(toasts()).toEqual(['success: MCP permission granted', 'success: MCP permission revoked']);
  });

  it('an unreadable agent settings file disables the choice with the note', async () => {
    backend({ get_mcp_consent_status: consent('not-asked', false) });
    await openSettings({ section: 'permissions' });
    await screen.findByText(/Can't reach your Claude Code settings file/);
    expect(radio('Claude Code integration', 'On').disabled).toBe(true);
    expect(screen.getByRole('radiogroup', { name: 'Claude Code integration' }).getAttribute('aria-describedby')).toBe('mcp-consent-info');
  });

  it('tier switches save the whole permissions record; all off warns and the audit still lists the deny rules', async () => {
    const ipc = backend({ read_config: { value: { ...CONFIG, permissions: { tier1ReadInspections: false, tier2ScopedFilesystem: false, tier3WorkflowWrites: true } } } });
    await openSettings({ section: 'permissions' });
    fireEvent.click(screen.getByRole('button', { name: 'Audit grant' }));
    const pane = screen.getByTestId('ecosystem-grant-audit-pane');
    await within(pane).findByText('ALLOW · 11 rules active');
    expect(within(pane).queryByRole('textbox', { name: 'Filter rules' })).toBeNull();
    fireEvent.click(screen.getByRole('switch', { name: 'Workflow writes' }));
    await within(pane).findByText('ALLOW · 0 rules · all tiers disabled');
    expect(within(pane).getByText('(no rules — all tiers disabled)')).toBeTruthy();
    expect(within(pane).getByText('DENY · 16 rules · always on')).toBeTruthy();
    expect(screen.getByText('Grant fully disabled. Agents will prompt on every command.')).toBeTruthy();
    await waitFor(() => expect(ipc.sent.filter((m) => m.cmd === 'write_config')).toHaveLength(1));
    expect((ipc.sent.find((m) => m.cmd === 'write_config')?.args as { config: { permissions: unknown } }).config.permissions).toEqual({
      tier1ReadInspections: false,
      tier2ScopedFilesystem: false,
      tier3WorkflowWrites: false,
    });
  });
});

describe('the worktree assets editor', () => {
  function editor(value: string[]) {
    const ipc = installIpc({ path_exists: { value: { exists: true, isDir: false } } });
    const changes: string[][] = [];
    render(<WorktreeAssetsEditor value={value} onChange={(v) => changes.push(v)} />);
    const type = (text: string, key = 'Enter') => {
      const field = screen.getByRole('textbox', { name: 'Worktree asset path' });
      fireEvent.change(field, { target: { value: text } });
      fireEvent.keyDown(field, { key });
    };
    return { ipc, changes, type };
  }

  it.each([
    ['/etc/hosts', 'Enter a path relative to the repo root (no leading "/").', null],
    ['config/../secrets', 'Path cannot contain "..".', null],
    ['..', 'Path cannot contain "..".', null],
    ['a..b/c', null, ['.env', 'a..b/c']],
    ['.env..local', null, ['.env', '.env..local']],
    ['   ', null, null],
    ['.env', null, null],
  ])('a new path %j', (text, error, list) => {
    const { changes, type, ipc } = editor(['.env']);
    fireEvent.click(screen.getByRole('button', { name: /Add file or folder/ }));
    type(text);
    expect(screen.queryByRole('alert')?.textContent ?? null).toBe(error);
    expect(changes).toEqual(list ? [list] : []);
    expect(ipc.sent.length).toBe(list ? 1 : 0);
  });

  it.each([
    ['renamed onto another row', 'b', 'Enter', []],
    ['emptied', '  ', 'Enter', []],
    ['cancelled with Escape', 'c', 'Escape', []],
    ['renamed', 'c', 'Enter', [['a', 'c']]],
  ])('an existing row %s', (_name, text, key, expected) => {
    const { changes, type } = editor(['a', 'b']);
    fireEvent.click(screen.getByRole('button', { name: 'b' }));
    type(text, key);
    expect(changes).toEqual(expected);
    expect(screen.queryByRole('textbox', { name: 'Worktree asset path' })).toBeNull();
  });
});
