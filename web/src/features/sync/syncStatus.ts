// The open project's background sync as the page knows it: the status the backend reports, the
// state the status bar shows for it, the texts and menu actions of that state, the fix tasks an
// agent can take on, and which recorded failures deserve a toast.
import { create } from 'zustand';

export type CheckKind = 'pass' | 'fail' | 'skip';
export interface CheckResult {
  kind: CheckKind;
  [key: string]: unknown;
}
export interface ReadinessReport {
  overallOk?: boolean;
  checkedAt?: string;
  gitPresent: CheckResult;
  remoteConfigured: CheckResult;
  authAvailable: CheckResult;
  pushAllowed: CheckResult;
}
export interface SyncOutcome {
  kind: string;
  at?: string;
  hook?: string;
  [key: string]: unknown;
}
export interface SyncModeValue {
  kind: 'online' | 'offline' | 'queued' | 'paused';
  reason?: { kind: string };
  queued?: number;
}
export interface SyncSnapshot {
  mode: SyncModeValue;
  commitsAhead: number;
  commitsBehind: number;
  queuedArtifactCommits: number;
  lastSync: SyncOutcome | null;
  lastPush: SyncOutcome | null;
  lastCheckAt: string | null;
  readiness: ReadinessReport | null;
  pushOverdueSince: string | null;
  pushNudgeSnoozedUntil: string | null;
  baseBranch: string | null;
  syncing: boolean;
  diverged: boolean;
  saveBlocked: SyncOutcome | null;
}

interface SyncStatusState extends SyncSnapshot {
  onboardingPending: ReadinessReport | null;
  applyStatus: (snapshot: Partial<SyncSnapshot>) => void;
  setOnboardingPending: (report: ReadinessReport | null) => void;
  reset: () => void;
}

export const INITIAL_SYNC_SNAPSHOT: SyncSnapshot = {
  mode: { kind: 'online' },
  commitsAhead: 0,
  commitsBehind: 0,
  queuedArtifactCommits: 0,
  lastSync: null,
  lastPush: null,
  lastCheckAt: null,
  readiness: null,
  pushOverdueSince: null,
  pushNudgeSnoozedUntil: null,
  baseBranch: null,
  syncing: false,
  diverged: false,
  saveBlocked: null,
};
const INITIAL = { ...INITIAL_SYNC_SNAPSHOT, onboardingPending: null };

export const useSyncStatusStore = create<SyncStatusState>((set) => ({
  ...INITIAL,
  applyStatus: (s) =>
    set({
      mode: s.mode ?? INITIAL.mode,
      commitsAhead: s.commitsAhead ?? 0,
      commitsBehind: s.commitsBehind ?? 0,
      queuedArtifactCommits: s.queuedArtifactCommits ?? 0,
      lastSync: s.lastSync ?? null,
      lastPush: s.lastPush ?? null,
      lastCheckAt: s.lastCheckAt ?? null,
      readiness: s.readiness ?? null,
      pushOverdueSince: s.pushOverdueSince ?? null,
      pushNudgeSnoozedUntil: s.pushNudgeSnoozedUntil ?? null,
      baseBranch: s.baseBranch ?? null,
      syncing: s.syncing ?? false,
      diverged: s.diverged ?? false,
      saveBlocked: s.saveBlocked ?? null,
    }),
  setOnboardingPending: (report) => set({ onboardingPending: report }),
  reset: () => set(INITIAL),
}));

export type SyncState =
  | 'inSync'
  | 'behindOnly'
  | 'aheadOnly'
  | 'aheadOverdue'
  | 'diverged'
  | 'syncing'
  | 'paused'
  | 'pushBlocked'
  | 'offlineAuto'
  | 'offlineUser'
  | 'conflict'
  | 'saveBlocked';

// The first rule that matches decides; `syncing` is not derived here (it only changes the tooltip
// and the menu).
export function deriveSyncState(s: SyncSnapshot): SyncState {
  const reason = s.mode.reason?.kind;
  if (s.mode.kind === 'paused') return 'paused';
  if (s.mode.kind === 'offline' && (reason === 'pushDenied' || reason === 'authMissing')) return 'pushBlocked';
  if (s.mode.kind === 'offline' && reason === 'userOverride') return 'offlineUser';
  if (s.mode.kind === 'offline') return 'offlineAuto';
  // A conflict is a fast-forward git refused, tried only while the copy had no commits of its own.
  // Once it has some (its queued records committed), pulls no longer try one and record nothing, so
  // the conflict stays the last pull's outcome while the copy has moved on: what holds then is
  // diverged or ahead, below.
  if (s.lastSync?.kind === 'conflict' && s.commitsAhead === 0) return 'conflict';
  if (s.saveBlocked) return 'saveBlocked';
  const ahead = s.commitsAhead;
  const behind = s.commitsBehind;
  if (s.diverged || (ahead > 0 && behind > 0)) return 'diverged';
  if (behind > 0) return 'behindOnly';
  if (ahead > 0 && s.pushOverdueSince) return 'aheadOverdue';
  if (ahead > 0) return 'aheadOnly';
  return 'inSync';
}

// Saving is blocked by commit signing that cannot run, or by anything else git refuses a commit
// for (a locked index, a repository folder it may not write to, a full disk). Only the first is
// worded as signing; for the rest the builder reads git's own words.
const SIGNING_FAILURES = ['gpg failed to sign the data', 'gpg: signing failed', 'ssh-keygen', 'load key'];

function saveBlockedDetail(outcome: SyncOutcome | null): string {
  return typeof outcome?.detail === 'string' ? outcome.detail.trim() : '';
}

function signingFailure(outcome: SyncOutcome | null): boolean {
  const detail = saveBlockedDetail(outcome).toLowerCase();
  return SIGNING_FAILURES.some((needle) => detail.includes(needle));
}

// The first line of git's refusal (the sync log keeps the whole text).
function gitRefusal(outcome: SyncOutcome | null): string {
  const line = saveBlockedDetail(outcome)
    .split('\n')
    .map((l) => l.trim())
    .find((l) => l !== '');
  return line ? `git refused its commit: ${line.replace(/[.\s]+$/, '')}` : 'git refuses its commits on this machine';
}

export function commits(k: number): string {
  return k === 1 ? `${k} commit` : `${k} commits`;
}

export type ChipStyle = 'behind' | 'ahead' | 'overdue' | 'diverged' | 'plain' | 'blocked' | 'offline';
export type IconTone = 'default' | 'active' | 'warning';

export interface SegmentLook {
  chip: string | null;
  chipStyle: ChipStyle | null;
  icon: IconTone;
  tooltip: string;
}

// What the segment shows for `state` (the derived one), with the tooltip of `syncing` while a pull
// or push runs.
export function segmentLook(state: SyncState, s: SyncSnapshot, branch: string): SegmentLook {
  const qb = `\`${branch}\``;
  const a = s.commitsAhead;
  const h = s.commitsBehind;
  const n = s.queuedArtifactCommits;
  const queued = n > 0 ? ` · ${n} queued` : '';
  const queuedSentence = n > 0 ? `. ${n} commits queued.` : '.';
  const look = ((): SegmentLook => {
    switch (state) {
      case 'behindOnly':
        return { chip: `${h}↓`, chipStyle: 'behind', icon: 'default', tooltip: `${qb} is ${h} commits behind origin. Click to sync.` };
      case 'aheadOnly':
        return { chip: `${a}↑`, chipStyle: 'ahead', icon: 'default', tooltip: `${qb} is ${a} commits ahead of origin. Click to push.` };
      case 'aheadOverdue':
        return { chip: `${a}↑`, chipStyle: 'overdue', icon: 'active', tooltip: `${qb} has ${a} unpushed commits. Click to push now.` };
      case 'diverged':
        return {
          chip: `${a}↑ ${h}↓`,
          chipStyle: 'diverged',
          icon: 'active',
          tooltip: `${qb} has diverged: ${a} ahead, ${h} behind. Click to sync.`,
        };
      case 'paused':
        return { chip: 'no remote', chipStyle: 'plain', icon: 'default', tooltip: `${qb} has no git remote. Click to connect.` };
      case 'pushBlocked':
        return {
          chip: 'blocked',
          chipStyle: 'blocked',
          icon: 'warning',
          tooltip: `${qb} sync is paused — credentials need attention. Click to fix.`,
        };
      case 'offlineAuto':
        return {
          chip: `offline${queued}`,
          chipStyle: 'offline',
          icon: 'default',
          tooltip: `quorvel is offline (tooling missing or network unreachable)${queuedSentence}`,
        };
      case 'offlineUser':
        return { chip: `offline mode${queued}`, chipStyle: 'offline', icon: 'default', tooltip: `Offline mode is on${queuedSentence}` };
      case 'conflict':
        return { chip: 'conflict', chipStyle: 'blocked', icon: 'warning', tooltip: `${qb} last sync hit a conflict. Click to resolve.` };
      case 'saveBlocked':
        return {
          chip: 'save blocked',
          chipStyle: 'blocked',
          icon: 'warning',
          tooltip: signingFailure(s.saveBlocked)
            ? 'quorvel cannot save its bookkeeping — commit signing is failing on this machine. Click to open the sync log.'
            : `quorvel cannot save its bookkeeping — ${gitRefusal(s.saveBlocked)}. Click to open the sync log.`,
        };
      default:
        return { chip: null, chipStyle: null, icon: 'default', tooltip: `${qb} is in sync with origin.` };
    }
  })();
  return s.syncing ? { ...look, tooltip: `Syncing ${qb} with origin.` } : look;
}

export type FixKind = 'diverged' | 'pausedSync' | 'blockedSaving';

export type MenuAction =
  | { kind: 'command'; command: 'trigger_pull' | 'trigger_push' | 'trigger_sync' | 'cancel_sync' | 'run_readiness_probes' }
  | { kind: 'goOnline' }
  | { kind: 'snooze' }
  | { kind: 'fix'; fix: FixKind }
  | { kind: 'onboarding' }
  | { kind: 'settings'; syncLog: boolean }
  | { kind: 'none' };

export interface MenuItem {
  label: string;
  action: MenuAction;
  dominant?: boolean;
  separatorBefore?: boolean;
  disabled?: boolean;
  // The error toast's prefix when the action fails.
  failurePrefix?: string;
}

const pull = (label: string, dominant = false, failurePrefix = 'Pull failed'): MenuItem => ({
  label,
  action: { kind: 'command', command: 'trigger_pull' },
  dominant,
  failurePrefix,
});
const push = (label: string, dominant = false): MenuItem => ({
  label,
  action: { kind: 'command', command: 'trigger_push' },
  dominant,
  failurePrefix: 'Push failed',
});
const fix = (kind: FixKind): MenuItem => ({
  label: 'Start a fix task',
  action: { kind: 'fix', fix: kind },
  dominant: true,
  failurePrefix: 'Could not start fix task',
});
const syncLog = (): MenuItem => ({ label: 'Open sync log', action: { kind: 'settings', syncLog: true }, separatorBefore: true });
const queuedItem = (n: number): MenuItem[] =>
  n > 0 ? [{ label: n === 1 ? `${n} commit queued` : `${n} commits queued`, action: { kind: 'none' }, disabled: true, separatorBefore: true }] : [];

// The menu of a state (`syncing` while a pull or push runs), ending with "Open settings" except
// while syncing.
export function menuItems(state: SyncState, s: SyncSnapshot): MenuItem[] {
  const a = s.commitsAhead;
  const h = s.commitsBehind;
  const n = s.queuedArtifactCommits;
  let items: MenuItem[];
  switch (state) {
    case 'syncing':
      return [
        { label: 'Activity in progress', action: { kind: 'none' }, disabled: true },
        { label: 'Cancel', action: { kind: 'command', command: 'cancel_sync' }, separatorBefore: true, failurePrefix: 'Cancel failed' },
      ];
    case 'behindOnly':
      items = [pull(`Pull (${commits(h)})`, true)];
      break;
    case 'aheadOnly':
      items = [push(`Push (${commits(a)})`, true)];
      break;
    case 'aheadOverdue':
      items = [
        push(`Push now (${a})`, true),
        { label: 'Snooze nudge', action: { kind: 'snooze' }, separatorBefore: true, failurePrefix: 'Snooze failed' },
      ];
      break;
    case 'diverged':
      items = [
        fix('diverged'),
        { label: 'Sync (pull then push)', action: { kind: 'command', command: 'trigger_sync' }, separatorBefore: true, failurePrefix: 'Sync failed' },
        pull('Pull only'),
        push('Push only'),
      ];
      break;
    case 'offlineAuto':
      items = [
        { label: 'Retry now', action: { kind: 'command', command: 'run_readiness_probes' }, dominant: true, failurePrefix: 'Retry failed' },
        ...queuedItem(n),
      ];
      break;
    case 'offlineUser':
      items = [{ label: 'Go online', action: { kind: 'goOnline' }, dominant: true, failurePrefix: 'Go online failed' }, ...queuedItem(n)];
      break;
    case 'pushBlocked':
      items = [fix('pausedSync'), syncLog(), { label: 'Fix credentials', action: { kind: 'onboarding' } }];
      break;
    case 'paused':
      items = [{ label: 'Connect remote', action: { kind: 'onboarding' }, dominant: true }];
      break;
    case 'conflict':
      items = [{ label: 'Resolve', action: { kind: 'command', command: 'trigger_sync' }, dominant: true, failurePrefix: 'Resolve failed' }];
      break;
    case 'saveBlocked':
      items = [fix('blockedSaving'), syncLog()];
      break;
    default:
      items = [pull('Refresh now', false, 'Refresh failed')];
  }
  return [...items, { label: 'Open settings', action: { kind: 'settings', syncLog: false }, separatorBefore: true }];
}

// The paragraph above the menu's items, for the states that need explaining.
export function menuHeader(state: SyncState, s: SyncSnapshot, branch: string): string | null {
  if (state === 'diverged')
    return (
      `${branch} and origin have moved on independently — your copy is ${commits(s.commitsAhead)} ahead and ` +
      `${commits(s.commitsBehind)} behind. Start a fix task to reconcile the two histories.`
    );
  if (state === 'saveBlocked')
    return signingFailure(s.saveBlocked)
      ? `quorvel cannot save its bookkeeping on ${branch} because commit signing is failing on this machine. Open the ` +
          'sync log for the full error, or start a fix task to investigate the local signing setup.'
      : `quorvel cannot save its bookkeeping on ${branch}: ${gitRefusal(s.saveBlocked)}. Open the sync log for the ` +
          'full error, or start a fix task to investigate.';
  return null;
}

export interface FixTaskInput {
  title: string;
  taskType: 'bug';
  initialContext: string;
}

// The task an agent is given to repair the sync. The branch is the base branch, else "main".
export function fixTaskInput(kind: FixKind, s: SyncSnapshot): FixTaskInput {
  const branch = s.baseBranch ?? 'main';
  const qb = `\`${branch}\``;
  const qo = `\`origin/${branch}\``;
  const lines = (...parts: string[]) => parts.join('\n');
  if (kind === 'diverged')
    return {
      title: `Resolve diverged sync on ${branch}`,
      taskType: 'bug',
      initialContext: lines(
        `The local ${qb} branch has diverged from ${qo}.`,
        '',
        `Both histories have moved on independently: ${qb} is ${commits(s.commitsAhead)} ahead of ${qo} and ${commits(s.commitsBehind)} behind it.`,
        '',
        `Because the two have diverged, quorvel cannot fast-forward the push and has stopped retrying it. The goal of this task is to resolve the divergence between ${qb} and ${qo} (for example by reconciling the two histories) so that sync can resume.`,
      ),
    };
  if (kind === 'pausedSync') {
    const why =
      s.mode.reason?.kind === 'pushDenied'
        ? `the remote rejected quorvel's permission to publish commits to ${qb}`
        : `quorvel could not authenticate to the remote to fetch updates for ${qb}`;
    return {
      title: `Restore paused sync on ${branch}`,
      taskType: 'bug',
      initialContext: lines(
        `Automatic sync for the ${qb} branch is paused.`,
        '',
        `quorvel stopped syncing because ${why}. This is a credentials or permissions problem, not a transient hiccup, so rather than retrying into the same error and stacking up notifications, sync is held until the problem is resolved.`,
        '',
        `The goal of this task is to restore sync: get quorvel's access to ${qo} working again (for example by confirming the configured remote and that valid credentials and push permissions are in place), then verify that sync resumes.`,
      ),
    };
  }
  if (!signingFailure(s.saveBlocked)) {
    const detail = saveBlockedDetail(s.saveBlocked);
    return {
      title: `Restore blocked saving on ${branch}`,
      taskType: 'bug',
      initialContext: lines(
        `quorvel cannot save its internal bookkeeping on the ${qb} branch.`,
        '',
        detail
          ? `Every save commit is failing. git refused the last one with:\n\n${detail.replace(/^/gm, '    ')}`
          : 'Every save commit is failing: git refuses them on this machine.',
        '',
        "The goal of this task is to restore saving: find out why git refuses these commits on this machine (for example a repository folder it may not write to, a full disk, or another git process holding the repository's lock) and resolve it, then verify that quorvel's bookkeeping saves succeed. The full git error is available in the sync log.",
      ),
    };
  }
  return {
    title: `Restore blocked saving on ${branch}`,
    taskType: 'bug',
    initialContext: lines(
      `quorvel cannot save its internal bookkeeping on the ${qb} branch.`,
      '',
      "Every save commit is failing because commit signing is misconfigured on this machine — for example GPG or SSH commit signing is enabled but cannot run in quorvel's headless context. This is a local setup problem, not a defect in quorvel, so rather than retrying into the same error and stacking up notifications, the failure is folded into a single persistent status indicator.",
      '',
      "The goal of this task is to restore saving: get commit signing working in this environment again (for example by confirming the git commit-signing configuration and that the signing key is available), then verify that quorvel's bookkeeping saves succeed. The full git error is available in the sync log.",
    ),
  };
}

// The toast text of a recorded failure; null for outcomes that raise none.
export function failureToastText(outcome: SyncOutcome): string | null {
  switch (outcome.kind) {
    case 'pushFailed':
      return 'Push failed';
    case 'conflict':
      return 'Sync hit a conflict';
    case 'softFailure':
      return 'Sync failed';
    case 'diverged':
      return 'Sync blocked — your branch and origin have diverged';
    case 'hookFailed':
      return outcome.hook ? `${outcome.hook} hook failed` : 'A git hook failed';
    case 'saveBlocked':
      return 'Saving is paused — quorvel could not save to version control on this machine';
    default:
      return null;
  }
}

// Remembers which outcomes were seen, and tells which new ones deserve a toast: only those
// recorded after the page mounted, and not the credential failures the status bar already shows.
// An outcome seen once is not news again: a project opened anew starts its sync from its log, with
// the last outcomes it had.
export class FailureToastMemory {
  private seen = new Set<string>();
  private saveBlockedSet = false;
  private readonly wallAtStart: number;
  private readonly steadyAtStart: number;

  // `clocks`: the system clock that stamps outcomes, and a steady one that no setting of it moves.
  constructor(
    private readonly mountedAt: number,
    private readonly clocks: { wall: () => number; steady: () => number } = { wall: Date.now, steady: () => performance.now() },
  ) {
    this.wallAtStart = clocks.wall();
    this.steadyAtStart = clocks.steady();
  }

  // The mount as the system clock reads it now: when that clock is set back after the mount (by
  // hand, or NTP correcting it), outcomes are stamped by the clock as set, and compared with the
  // mount time read before they would all look older than the mount, so none would be raised until
  // the clock caught up. A clock set forwards changes nothing: an outcome another window recorded
  // before that still counts as after the mount.
  private mountNow(): number {
    const wallMoved = this.clocks.wall() - this.wallAtStart;
    const timePassed = this.clocks.steady() - this.steadyAtStart;
    return this.mountedAt + Math.min(0, wallMoved - timePassed);
  }

  // Whether the outcome of `key` recorded at `at` is seen for the first time (it is noted).
  private firstSight(key: string, at: string): boolean {
    const id = `${key} ${at}`;
    if (this.seen.has(id)) return false;
    this.seen.add(id);
    return true;
  }

  toasts(s: SyncSnapshot): string[] {
    const out: string[] = [];
    const credentialsShown =
      s.mode.kind === 'offline' && (s.mode.reason?.kind === 'authMissing' || s.mode.reason?.kind === 'pushDenied');
    for (const key of ['lastPush', 'lastSync'] as const) {
      const outcome = s[key];
      const at = outcome?.at;
      if (!outcome || at === undefined || !this.firstSight(key, at)) continue;
      if (!this.isAfterMount(at)) continue;
      if (credentialsShown && (outcome.kind === 'softFailure' || outcome.kind === 'pushFailed')) continue;
      const text = failureToastText(outcome);
      if (text) out.push(text);
    }
    if (s.saveBlocked && !this.saveBlockedSet) {
      this.saveBlockedSet = true;
      const at = s.saveBlocked.at;
      const text = failureToastText(s.saveBlocked);
      if (text && at && this.firstSight('saveBlocked', at) && this.isAfterMount(at)) out.push(text);
    } else if (!s.saveBlocked) {
      this.saveBlockedSet = false;
    }
    return out;
  }

  private isAfterMount(at: string): boolean {
    const t = Date.parse(at);
    return Number.isFinite(t) && t > this.mountNow();
  }
}
