import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { useAppStore } from '../../app/stores/appStore';
import { useToastStore } from '../../app/stores/toastStore';
import { installHostRegistry, installIpc, removeIpc } from '../../testing/fakeHost';
import { SyncSegment } from './SyncSegment';
import {
  deriveSyncState,
  FailureToastMemory,
  INITIAL_SYNC_SNAPSHOT,
  fixTaskInput,
  menuHeader,
  menuItems,
  segmentLook,
  useSyncStatusStore,
  type SyncSnapshot,
} from './syncStatus';
import { lastSegment, touchesHead } from './StatusBar';

function snapshot(over: Partial<SyncSnapshot> = {}): SyncSnapshot {
  return { ...INITIAL_SYNC_SNAPSHOT, baseBranch: 'main', ...over };
}

const offline = (reason: string, queued = 0) => ({ kind: 'offline' as const, reason: { kind: reason }, queued });

describe('sync state', () => {
  it('takes the first rule that matches', () => {
    const rows: [Partial<SyncSnapshot>, string][] = [
      [{ mode: { kind: 'paused' }, commitsAhead: 3 }, 'paused'],
      [{ mode: offline('pushDenied') }, 'pushBlocked'],
      [{ mode: offline('authMissing') }, 'pushBlocked'],
      [{ mode: offline('userOverride') }, 'offlineUser'],
      [{ mode: offline('networkUnreachable') }, 'offlineAuto'],
      [{ lastSync: { kind: 'conflict', at: 'x' }, commitsBehind: 1 }, 'conflict'],
      // The copy committed its own work since: that conflict is over, the two have diverged.
      [{ lastSync: { kind: 'conflict', at: 'x' }, commitsAhead: 1, commitsBehind: 1, lastPush: { kind: 'diverged', at: 'y' } }, 'diverged'],
      [{ lastSync: { kind: 'conflict', at: 'x' }, commitsAhead: 2 }, 'aheadOnly'],
      [{ saveBlocked: { kind: 'saveBlocked' }, commitsAhead: 1 }, 'saveBlocked'],
      [{ diverged: true }, 'diverged'],
      [{ commitsAhead: 2, commitsBehind: 1 }, 'diverged'],
      [{ commitsBehind: 4 }, 'behindOnly'],
      [{ commitsAhead: 1, pushOverdueSince: '2025-01-01T00:00:00Z' }, 'aheadOverdue'],
      [{ commitsAhead: 1 }, 'aheadOnly'],
      [{}, 'inSync'],
    ];
    for (const [over, state] of rows) expect(deriveSyncState(snapshot(over)), JSON.stringify(over)).toBe(state);
  });

  it('shows chips and tooltips by state, the syncing tooltip while a pull or push runs', () => {
    const off = snapshot({ mode: offline('networkUnreachable', 3), queuedArtifactCommits: 3 });
    expect(segmentLook('offlineAuto', off, 'main')).toMatchObject({
      chip: 'offline · 3 queued',
      tooltip: 'quorvel is offline (tooling missing or network unreachable). 3 commits queued.',
    });
    const user = snapshot({ mode: offline('userOverride') });
    expect(segmentLook('offlineUser', user, 'main')).toMatchObject({ chip: 'offline mode', tooltip: 'Offline mode is on.' });
    const both = snapshot({ commitsAhead: 2, commitsBehind: 1 });
    expect(segmentLook('diverged', both, 'dev')).toMatchObject({
      chip: '2↑ 1↓',
      icon: 'active',
      tooltip: '`dev` has diverged: 2 ahead, 1 behind. Click to sync.',
    });
    expect(segmentLook('inSync', snapshot(), 'main')).toMatchObject({ chip: null, tooltip: '`main` is in sync with origin.' });
    expect(segmentLook('aheadOnly', snapshot({ commitsAhead: 5, syncing: true }), 'main')).toMatchObject({
      chip: '5↑',
      tooltip: 'Syncing `main` with origin.',
    });
  });

  it('offers the actions that fit the state', () => {
    const labels = (state: Parameters<typeof menuItems>[0], over: Partial<SyncSnapshot> = {}) =>
      menuItems(state, snapshot(over)).map((i) => (i.dominant ? `*${i.label}` : i.label));
    expect(labels('syncing')).toEqual(['Activity in progress', 'Cancel']);
    expect(menuItems('syncing', snapshot())[0].disabled).toBe(true);
    expect(labels('behindOnly', { commitsBehind: 1 })).toEqual(['*Pull (1 commit)', 'Open settings']);
    expect(labels('aheadOverdue', { commitsAhead: 4 })).toEqual(['*Push now (4)', 'Snooze nudge', 'Open settings']);
    expect(labels('diverged')).toEqual(['*Start a fix task', 'Sync (pull then push)', 'Pull only', 'Push only', 'Open settings']);
    expect(labels('offlineUser', { queuedArtifactCommits: 1 })).toEqual(['*Go online', '1 commit queued', 'Open settings']);
    expect(labels('conflict')).toEqual(['*Resolve', 'Open settings']);
    expect(menuItems('conflict', snapshot())[0].action).toEqual({ kind: 'command', command: 'trigger_sync' });
    expect(labels('pushBlocked')).toEqual(['*Start a fix task', 'Open sync log', 'Fix credentials', 'Open settings']);
    expect(menuHeader('diverged', snapshot({ commitsAhead: 2, commitsBehind: 1 }), 'main')).toContain(
      'your copy is 2 commits ahead and 1 commit behind',
    );
  });

  it('writes fix tasks for the base branch, else main', () => {
    const diverged = fixTaskInput('diverged', snapshot({ baseBranch: null, commitsAhead: 1, commitsBehind: 3 }));
    expect(diverged.title).toBe('Resolve diverged sync on main');
    expect(diverged.initialContext.split('\n')[2]).toBe(
      'Both histories have moved on independently: `main` is 1 commit ahead of `origin/main` and 3 commits behind it.',
    );
    const denied = fixTaskInput('pausedSync', snapshot({ baseBranch: 'dev', mode: offline('pushDenied') }));
    expect(denied.title).toBe('Restore paused sync on dev');
    expect(denied.initialContext).toContain("the remote rejected quorvel's permission to publish commits to `dev`");
    expect(fixTaskInput('blockedSaving', snapshot()).taskType).toBe('bug');
  });
});

describe('blocked saving', () => {
  // git's own words, as a read-only `.git`, a full disk, a held lock and a signing set-up give them.
  const denied = "git add failed: fatal: Unable to create '/work/app/.git/index.lock': Permission denied";
  const full = 'git commit failed: error: unable to create temporary file: No space left on device\nfatal: failed to write commit object';
  const locked =
    "git add failed: fatal: Unable to create '/work/app/.git/index.lock': File exists.\n\nAnother git process seems to be running in this repository";
  const gpg = 'git commit failed: error: gpg failed to sign the data\nfatal: failed to write commit object';
  const ssh = 'git commit failed: error: Load key "/home/b/.ssh/id_x": invalid format\nfatal: failed to write commit object';
  const blocked = (detail: string) => snapshot({ saveBlocked: { kind: 'saveBlocked', at: 'x', detail } });

  it('speaks of commit signing only when signing failed, and otherwise shows what git said', () => {
    const rows: [string, string | null][] = [
      [denied, "Unable to create '/work/app/.git/index.lock': Permission denied"],
      [full, 'unable to create temporary file: No space left on device'],
      [locked, "Unable to create '/work/app/.git/index.lock': File exists"],
      [gpg, null],
      [ssh, null],
    ];
    for (const [detail, gitSaid] of rows) {
      const s = blocked(detail);
      const tooltip = segmentLook('saveBlocked', s, 'main').tooltip;
      const header = menuHeader('saveBlocked', s, 'main') ?? '';
      const task = fixTaskInput('blockedSaving', s).initialContext;
      for (const text of [tooltip, header, task]) {
        if (gitSaid === null) expect(text, detail).toContain('commit signing');
        else expect(text, detail).not.toContain('signing');
      }
      if (gitSaid !== null) {
        expect(tooltip, detail).toContain(gitSaid);
        expect(header, detail).toContain(gitSaid);
        expect(task, detail).toContain(detail.split('\n')[0]);
      }
    }
  });
});

describe('sync failure toasts', () => {
  const mounted = Date.parse('2025-03-01T10:00:00Z');

  it('raise once per new failure recorded after the page mounted', () => {
    const memory = new FailureToastMemory(mounted);
    expect(memory.toasts(snapshot({ lastPush: { kind: 'pushFailed', at: '2025-03-01T09:00:00Z' } }))).toEqual([]);
    const later = snapshot({ lastPush: { kind: 'pushFailed', at: '2025-03-01T10:05:00Z' } });
    expect(memory.toasts(later)).toEqual(['Push failed']);
    expect(memory.toasts(later)).toEqual([]);
    expect(memory.toasts(snapshot({ lastSync: { kind: 'hookFailed', hook: 'pre-push', at: '2025-03-01T10:06:00Z' } }))).toEqual([
      'pre-push hook failed',
    ]);
    expect(memory.toasts(snapshot({ lastSync: { kind: 'synced', at: '2025-03-01T10:07:00Z' } }))).toEqual([]);
  });

  it('stay quiet about credential failures the bar already shows, and raise blocked saving once per blocking', () => {
    const memory = new FailureToastMemory(mounted);
    const soft = { kind: 'softFailure', at: '2025-03-01T10:05:00Z' };
    expect(memory.toasts(snapshot({ mode: offline('authMissing'), lastSync: soft }))).toEqual([]);
    const blocked = { kind: 'saveBlocked', at: '2025-03-01T10:06:00Z' };
    expect(memory.toasts(snapshot({ saveBlocked: blocked }))).toEqual([
      'Saving is paused — quorvel could not save to version control on this machine',
    ]);
    expect(memory.toasts(snapshot({ saveBlocked: blocked }))).toEqual([]);
    expect(memory.toasts(snapshot())).toEqual([]);
    expect(memory.toasts(snapshot({ saveBlocked: { ...blocked, at: '2025-03-01T10:09:00Z' } })).length).toBe(1);
  });

  it('do not raise a failure again when the project it was recorded in is opened again', () => {
    const memory = new FailureToastMemory(mounted);
    // A project's sync starts from its log: its last outcomes come back as they were.
    const first = snapshot({ lastPush: { kind: 'pushFailed', at: '2025-03-01T10:05:00Z' }, saveBlocked: { kind: 'saveBlocked', at: '2025-03-01T10:06:00Z' } });
    const other = snapshot({ lastPush: { kind: 'pushed', at: '2025-03-01T09:00:00Z' } });
    expect(memory.toasts(first)).toEqual(['Push failed', 'Saving is paused — quorvel could not save to version control on this machine']);
    expect(memory.toasts(other)).toEqual([]);
    expect(memory.toasts(first)).toEqual([]);
    expect(memory.toasts(snapshot({ lastPush: { kind: 'pushFailed', at: '2025-03-01T10:15:00Z' } }))).toEqual(['Push failed']);
  });
});

describe('sync failure toasts after the clock was set', () => {
  const mounted = Date.parse('2025-03-01T10:00:00Z');
  // Ten minutes after the mount the system clock is set back by `set`; outcomes are then stamped
  // by the clock as set.
  const cases = [
    { name: 'set back an hour', set: -3_600_000 },
    { name: 'set back a day', set: -86_400_000 },
    { name: 'left alone', set: 0 },
  ];
  it.each(cases)('raise a failure recorded after the mount, the clock $name', ({ set }) => {
    let wall = mounted;
    let steady = 500;
    const memory = new FailureToastMemory(mounted, { wall: () => wall, steady: () => steady });
    wall += 600_000 + set;
    steady += 600_000;
    const at = (ms: number) => new Date(ms).toISOString().replace(/\.\d{3}Z$/, 'Z');
    // Recorded a minute ago by the clock as set: after the mount.
    expect(memory.toasts(snapshot({ lastPush: { kind: 'pushFailed', at: at(wall - 60_000) } }))).toEqual(['Push failed']);
    // Recorded a minute before the mount, by the clock as set: from before, no toast.
    expect(memory.toasts(snapshot({ lastSync: { kind: 'hookFailed', hook: 'pre-push', at: at(wall - 660_000) } }))).toEqual([]);
  });
});

describe('status bar helpers', () => {
  it('names the project by its last segment and notices branch moves', () => {
    expect(lastSegment('/home/b/repo/')).toBe('repo');
    expect(touchesHead(['/r/.git/HEAD'])).toBe(true);
    expect(touchesHead(['/r/.git/refs/heads/main'])).toBe(true);
    expect(touchesHead(['/r/src/a.ts'])).toBe(false);
  });
});

describe('sync segment', () => {
  beforeEach(() => {
    installHostRegistry();
    useSyncStatusStore.getState().reset();
    useToastStore.setState({ toasts: [] });
    useAppStore.setState({ settingsOpen: false, settingsInitialTarget: null });
  });
  afterEach(() => {
    cleanup();
    removeIpc();
  });

  it('runs the menu action and shows a failure with its prefix', async () => {
    const { sent } = installIpc({ trigger_push: { error: 'Sync is not running for this project.' } });
    act(() => useSyncStatusStore.getState().applyStatus(snapshot({ commitsAhead: 2 })));
    render(<SyncSegment branch="main" />);
    const button = screen.getByRole('button', { name: '`main` is 2 commits ahead of origin. Click to push.' });
    expect(button.dataset.syncState).toBe('aheadOnly');
    fireEvent.click(button);
    expect(screen.getByRole('menu', { name: 'Sync actions' })).toBeTruthy();
    fireEvent.click(screen.getByRole('menuitem', { name: 'Push (2 commits)' }));
    expect(screen.queryByRole('menu')).toBeNull();
    await waitFor(() => expect(useToastStore.getState().toasts.map((t) => t.message)).toEqual([
      'Push failed: Sync is not running for this project.',
    ]));
    expect(sent.map((m) => m.cmd)).toEqual(['trigger_push']);
  });

  it.each([
    ['Nothing was waiting to be cancelled; the pull or push already running finishes on its own'],
    ['Cancelled 1 waiting request'],
  ])('says what a cancel did, as the backend put it: %s', async (said) => {
    installIpc({ cancel_sync: { value: said } });
    act(() => useSyncStatusStore.getState().applyStatus(snapshot({ syncing: true })));
    render(<SyncSegment branch="main" />);
    fireEvent.click(screen.getByRole('button'));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Cancel' }));
    await waitFor(() => expect(useToastStore.getState().toasts.map((t) => [t.variant, t.message])).toEqual([['info', said]]));
  });

  it('closes on Escape and opens settings at the sync log', () => {
    installIpc({});
    act(() => useSyncStatusStore.getState().applyStatus(snapshot({ saveBlocked: { kind: 'saveBlocked', at: 'x' } })));
    render(<SyncSegment branch="main" />);
    fireEvent.click(screen.getByRole('button'));
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(screen.queryByRole('menu')).toBeNull();
    fireEvent.click(screen.getByRole('button'));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Open sync log' }));
    expect(useAppStore.getState().settingsInitialTarget).toEqual({ section: 'sync', openSyncLog: true });
  });
});
