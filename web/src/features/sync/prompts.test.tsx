import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { resetStoresForSwitch } from '../../app/projectFlow';
import { useAppStore } from '../../app/stores/appStore';
import { useToastStore } from '../../app/stores/toastStore';
import { emit, holdAnswers, installHostRegistry, installIpc, type Answer } from '../../testing/fakeHost';
import { useStageExecutionStore } from '../agent/stageExecutionStore';
import { diffFilesSettled, requestDiffFilesEarly, settleEarlyDiffFiles } from '../diff/diffRequests';
import type { AgentActivity } from '../tasks/stages';
import { useProfileExtractionStore } from '../onboarding/extractionStores';
import { VersionGate } from '../project/VersionGate';
import { resetTaskDetailCache } from '../tasks/taskDetail';
import { dismissLabel, gitInstallCommands, hostOs, nextSetupStep } from './collaboration';
import { CollaborationSetupDialog } from './CollaborationSetupDialog';
import { StatusBar } from './StatusBar';
import { useSyncStatusStore, type ReadinessReport } from './syncStatus';
import { agentState, diffSize, touchesWorktree, worktreeText } from './taskSegments';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  resetStoresForSwitch();
  resetTaskDetailCache();
  useSyncStatusStore.getState().reset();
  useProfileExtractionStore.getState().reset();
  useToastStore.setState({ toasts: [] });
});

const pass = { kind: 'pass' as const };
const fail = (kind: string, remediation = `fix ${kind}`, extra = {}) => ({ kind: 'fail' as const, reason: { kind, ...extra }, remediation });
function report(over: Partial<ReadinessReport> = {}): ReadinessReport {
  return { gitPresent: pass, remoteConfigured: pass, authAvailable: pass, pushAllowed: pass, ...over };
}
const toasts = () => useToastStore.getState().toasts.map((t) => [t.variant, t.message]);

describe('start-up version gate', () => {
  const mainView = () => useAppStore.setState({ view: 'main', projectPath: '/repo' });

  it('blocks the main screen below the minimum until a re-check passes, and never blocks on an unknown version', async () => {
    const versions: Answer[] = [
      { value: { verdict: 'tooOld', installed: '2.1.97', minimum: '2.1.98' } },
      { value: { verdict: 'ok', installed: '2.1.98', minimum: '2.1.98' } },
    ];
    const { sent } = installIpc({ check_claude_version: () => versions.shift()!, telemetry_track: { value: null } });
    mainView();
    render(<VersionGate />);
    const dialog = await screen.findByRole('dialog', { name: 'Update Claude Code to continue' });
    expect(dialog.textContent).toContain('Installed2.1.97');
    expect(dialog.textContent).toContain('Required2.1.98 or newer');
    fireEvent.keyDown(dialog, { key: 'Escape' });
    fireEvent.mouseDown(dialog);
    fireEvent.mouseUp(dialog);
    expect(screen.getByRole('dialog', { name: 'Update Claude Code to continue' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Re-check version' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(sent.filter((m) => m.cmd === 'check_claude_version')).toHaveLength(2);

    cleanup();
    for (const answer of [{ value: { verdict: 'unknown', installed: null, minimum: '2.1.98' } }, { error: 'spawn failed' }]) {
      installIpc({ check_claude_version: answer });
      render(<VersionGate />);
      await act(async () => undefined);
      expect(screen.queryByRole('dialog')).toBeNull();
      cleanup();
    }
  });

  it('is inactive outside the main screen', async () => {
    const { sent } = installIpc({ check_claude_version: { value: { verdict: 'tooOld', installed: '2.1.97', minimum: '2.1.98' } } });
    useAppStore.setState({ view: 'setting-up', projectPath: '/repo' });
    render(<VersionGate />);
    await act(async () => undefined);
    expect(sent).toHaveLength(0);
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('collaboration setup', () => {
  it('steps through the failed checks in order', () => {
    const all = report({
      gitPresent: fail('gitNotInstalled'),
      remoteConfigured: fail('noRemoteConfigured'),
      authAvailable: fail('authMissing'),
      pushAllowed: fail('pushDenied'),
    });
    expect(nextSetupStep(all)).toMatchObject({ reason: { kind: 'gitNotInstalled' }, step: 1, total: 4 });
    expect(nextSetupStep(report({ pushAllowed: fail('pushAuthMissing', 'run gh') }))).toEqual({
      reason: { kind: 'pushAuthMissing' },
      remediation: 'run gh',
      step: 1,
      total: 1,
    });
    expect(nextSetupStep(report({ authAvailable: { kind: 'skipped', because: 'no remote' } as never }))).toBeNull();
    expect(nextSetupStep(null)).toBeNull();
    // The web view's platform, never its user agent (which names macOS on every system).
    const systems: [string | undefined, string[]][] = [
      ['MacIntel', ['brew install git']],
      ['Linux x86_64', ['sudo apt install git', 'sudo dnf install git']],
      ['Linux aarch64', ['sudo apt install git', 'sudo dnf install git']],
      ['Win32', []],
      ['', []],
      [undefined, []],
    ];
    for (const [platform, commands] of systems)
      expect([platform, gitInstallCommands(hostOs(platform)).map((c) => c.command)]).toEqual([platform, commands]);
    expect([dismissLabel('noRemoteConfigured', 'online'), dismissLabel('authMissing', 'paused'), dismissLabel('authMissing', 'offline')]).toEqual([
      'Continue solo',
      'Continue solo',
      'Continue offline',
    ]);
  });

  it('re-checks to the next step, then closes with "Tooling looks ready"', async () => {
    const answers: Answer[] = [
      { value: report({ pushAllowed: fail('pushDenied') }) },
      { value: report() },
    ];
    installIpc({ run_readiness_probes: () => answers.shift()! });
    installHostRegistry();
    useSyncStatusStore.getState().setOnboardingPending(report({ remoteConfigured: fail('noRemoteConfigured', 'Add a remote'), pushAllowed: fail('pushDenied') }));
    render(<CollaborationSetupDialog />);
    const dialog = screen.getByRole('dialog', { name: 'Set up quorvel for collaboration' });
    expect(screen.getByRole('progressbar').textContent).toBe('Step 1 of 2');
    expect(dialog.textContent).toContain('Connect a remote');
    expect(dialog.textContent).toContain('Add a remote');
    expect(screen.getByRole('button', { name: 'Continue solo' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Re-check' }));
    await screen.findByText('Push permission');
    expect(screen.getByRole('progressbar').textContent).toBe('Step 1 of 1');
    expect(screen.getByRole('button', { name: 'Continue offline' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Re-check' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(toasts()).toEqual([['success', 'Tooling looks ready']]);
  });

  it('a credentials check that never reached the remote asks for the network, not a sign-in', () => {
    installIpc({});
    const unreached = 'quorvel could not reach the remote within 5 seconds. Check your network connection or continue offline.';
    useSyncStatusStore.getState().applyStatus({ mode: { kind: 'offline', reason: { kind: 'networkUnreachable' } } });
    useSyncStatusStore.getState().setOnboardingPending(report({ authAvailable: fail('authMissing', unreached) }));
    render(<CollaborationSetupDialog />);
    const dialog = screen.getByRole('dialog');
    expect(dialog.textContent).toContain('Reach your remote');
    expect(dialog.textContent).toContain(unreached);
    expect(dialog.textContent).not.toContain('We reached your remote');
    expect(screen.getByRole('button', { name: 'Continue offline' })).toBeTruthy();
    // A remote that answered and refused the credentials still asks for a sign-in.
    act(() => useSyncStatusStore.getState().applyStatus({ mode: { kind: 'offline', reason: { kind: 'authMissing' } } }));
    expect(screen.getByRole('dialog').textContent).toContain('Sign in to your git host');
  });

  it('going offline keeps the dialog with the error when refused, and Escape does the same as the button', async () => {
    const answers: Answer[] = [{ error: 'Sync is not running for this project' }, { value: null }];
    const { sent } = installIpc({ dismiss_onboarding_to_offline: () => answers.shift()! });
    useSyncStatusStore.getState().setOnboardingPending(report({ authAvailable: fail('authMissing') }));
    render(<CollaborationSetupDialog />);
    fireEvent.click(screen.getByRole('button', { name: 'Continue offline' }));
    await waitFor(() => expect(toasts()).toEqual([['error', 'Sync is not running for this project']]));
    expect(screen.getByRole('dialog')).toBeTruthy();
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(sent.map((m) => m.cmd)).toEqual(['dismiss_onboarding_to_offline', 'dismiss_onboarding_to_offline']);
    expect(useSyncStatusStore.getState().onboardingPending).toBeNull();
  });

  it('offers the git commands of a Linux machine whose window claims macOS, copies one with a toast, and says when the clipboard refuses', async () => {
    installIpc({});
    const userAgent = vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue('Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15');
    const platform = vi.spyOn(navigator, 'platform', 'get').mockReturnValue('Linux x86_64');
    const writes: string[] = [];
    let refuse = false;
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: { writeText: (text: string) => (refuse ? Promise.reject(new Error('no')) : (writes.push(text), Promise.resolve())) },
    });
    useSyncStatusStore.getState().setOnboardingPending(report({ gitPresent: fail('gitNotInstalled') }));
    render(<CollaborationSetupDialog />);
    const dialog = screen.getByRole('dialog');
    expect(dialog.textContent).not.toContain('brew');
    expect(dialog.textContent).toContain('Debian, Ubuntu:$ sudo apt install git');
    expect(dialog.textContent).toContain('Fedora, RHEL:$ sudo dnf install git');
    expect(dialog.textContent).toContain('On other systems, install git with your package manager.');
    fireEvent.click(screen.getAllByRole('button', { name: 'Copy command' })[1]);
    await waitFor(() => expect(toasts()).toEqual([['success', 'Command copied']]));
    refuse = true;
    fireEvent.click(screen.getAllByRole('button', { name: 'Copy command' })[0]);
    await waitFor(() => expect(toasts()[1]).toEqual(['error', 'Could not copy command']));
    expect(writes).toEqual(['sudo dnf install git']);
    userAgent.mockRestore();
    platform.mockRestore();
  });
});

describe('status bar for the active task', () => {
  it('words the agent state and the change size', () => {
    const task = { id: 't1', stage: 'implementation', status: 'active', worktreePath: '/wt/t1', worktreeBaseBranch: 'develop' };
    const states: [string | null, AgentActivity, string, string][] = [
      [null, 'running', 'Implementation · Running', 'running'],
      ['awaiting_approval', 'running', 'Implementation · Awaiting review', 'attention'],
      ['changes_requested', 'none', 'Implementation · Changes requested', 'attention'],
      ['in_progress', 'stalled', 'Implementation · Agent stalled', 'attention'],
      [null, 'none', 'Implementation · Idle', 'idle'],
    ];
    for (const [stageStatus, activity, text, dot] of states) {
      expect(agentState(task, stageStatus, activity)?.text).toBe(text);
      expect(agentState(task, stageStatus, activity)?.dot).toBe(dot);
    }
    expect(agentState({ ...task, status: 'completed' }, null, 'running')).toBeNull();
    // Another window of the project runs the task's agent: not idle, unless this window runs one
    // too or the record waits on the builder.
    expect(agentState(task, 'in_progress', 'none', true)).toEqual({ dot: 'running', stage: 'Implementation', text: 'Implementation · Running in another window' });
    expect(agentState(task, 'in_progress', 'running', true)?.text).toBe('Implementation · Running');
    expect(agentState(task, 'awaiting_approval', 'none', true)?.text).toBe('Implementation · Awaiting review');
    // A closed task runs no agent and takes no approval, whatever gate its record was left at.
    for (const status of ['cancelled', 'archived']) expect(agentState({ ...task, status }, 'awaiting_approval', 'none')).toBeNull();
    expect(diffSize(task, { filesChanged: 2, linesAdded: 12, linesRemoved: 3 })).toEqual({ label: '+12 −3', tip: '+12 / −3 lines vs `develop`.' });
    expect(diffSize({ ...task, worktreeBaseBranch: null }, { filesChanged: 1, linesAdded: 1, linesRemoved: 0 })?.tip).toBe('+1 / −0 lines vs `main`.');
    expect(diffSize(task, { filesChanged: 0, linesAdded: 0, linesRemoved: 0 })).toBeNull();
    expect(diffSize({ ...task, status: 'cancelled' }, { filesChanged: 1, linesAdded: 1, linesRemoved: 1 })).toBeNull();
    expect([touchesWorktree(['/wt/t1/src/a.ts'], '/wt/t1'), touchesWorktree(['/wt/t10/a.ts'], '/wt/t1')]).toEqual([true, false]);
  });

  it('promises no merge or pull request for a closed task whose worktree is still there', () => {
    const task = { id: 't1', stage: 'implementation', status: 'active', worktreePath: '/wt/t1', worktreeBaseBranch: 'develop' };
    expect(worktreeText(task).tip).toContain('quorvel merges it back into `develop` when the task ships');
    for (const status of ['cancelled', 'completed', 'archived']) {
      for (const mode of ['merge', 'pull_request']) {
        const { label, tip } = worktreeText({ ...task, status }, mode);
        expect(label).toBe('feature/t1 → develop');
        expect(tip).toBe(`The ${status} task's worktree \`feature/t1\`, branched from \`develop\`, is still here; nothing is merged from it unless the task is re-opened. Click the icon to copy the path.`);
      }
    }
  });

  it('follows the active tab, re-reads the change size after worktree edits and copies the worktree path', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const record = (id: string, title: string) => ({
      id,
      title,
      stage: 'implementation',
      status: 'active',
      type: 'task',
      phase: 0,
      totalPhases: 2,
      body: '',
      events: [],
      worktreePath: `/wt/${id}`,
      worktreeBaseBranch: 'main',
    });
    let added = 5;
    const { sent } = installIpc({
      read_task: (args) => ({ value: record((args as { id: string }).id, (args as { id: string }).id === 't1' ? 'Add login' : 'Fix logout') }),
      get_active_task_diff_stats: () => ({ value: { filesChanged: 1, linesAdded: added, linesRemoved: 1 } }),
      get_repo_head_branch: { value: 'main' },
      get_engine_version: { value: { claudeCode: '2.1.98', quorvel: '0.9.2' } },
    });
    installHostRegistry();
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText: () => Promise.resolve() } });
    useAppStore.setState({
      view: 'main',
      projectPath: '/repo',
      openTabs: [
        { id: 't1', title: 'Add login', type: 'task' },
        { id: 't2', title: 'Fix logout', type: 'task' },
      ],
      activeTabId: 't1',
    });
    useStageExecutionStore.getState().setStageExecution('t1', { taskId: 't1', stage: 'implementation', status: 'running', progress: 0, startedAt: '' });
    useProfileExtractionStore.getState().setStatus({ status: 'running', startedAt: null, completedAt: null, error: null, sessionId: null });
    render(<StatusBar />);
    const bar = screen.getByRole('status', { name: 'Project status' });
    await waitFor(() => expect(bar.textContent).toContain('+5 −1'));
    expect(bar.textContent).toContain('Setting up your project');
    expect(bar.textContent).toContain('Add login');
    expect(bar.textContent).toContain('feature/t1 → main');
    expect(bar.textContent).toContain('Implementation · Running');

    added = 9;
    emit('fs:repo-changed', { paths: ['/wt/t1/src/a.ts'] });
    emit('fs:repo-changed', { paths: ['/wt/t1/src/b.ts'] });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(250);
    });
    await waitFor(() => expect(bar.textContent).toContain('+9 −1'));
    expect(sent.filter((m) => m.cmd === 'get_active_task_diff_stats')).toHaveLength(2);

    fireEvent.click(screen.getByRole('button', { name: /This task runs in `feature\/t1`/ }));
    await waitFor(() => expect(toasts()).toEqual([['success', 'Path copied']]));

    act(() => useAppStore.setState({ activeTabId: 't2' }));
    await waitFor(() => expect(bar.textContent).toContain('Fix logout'));
    expect(bar.textContent).toContain('feature/t2 → main');
    expect(bar.textContent).toContain('Implementation · Idle');
    act(() => useAppStore.setState({ openTabs: [], activeTabId: null }));
    expect(bar.textContent).not.toContain('feature/');
  });

  it("re-reads the change size when a commit moves the task's branch, where no file of its worktree changes", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    let added = 5;
    const { sent } = installIpc({
      read_task: { value: { id: 't1', title: 'Add login', stage: 'review', status: 'active', type: 'task', phase: 2, totalPhases: 2, body: '', events: [], worktreePath: '/repo/.quorvel-worktrees/t1', worktreeBaseBranch: 'main' } },
      get_active_task_diff_stats: () => ({ value: { filesChanged: 1, linesAdded: added, linesRemoved: 1 } }),
      get_repo_head_branch: { value: 'main' },
      get_engine_version: { value: { claudeCode: '2.1.98', quorvel: '0.9.2' } },
    });
    installHostRegistry();
    useAppStore.setState({ view: 'main', projectPath: '/repo', openTabs: [{ id: 't1', title: 'Add login', type: 'task' }], activeTabId: 't1' });
    render(<StatusBar />);
    const bar = screen.getByRole('status', { name: 'Project status' });
    await waitFor(() => expect(bar.textContent).toContain('+5 −1'));
    const reads = () => sent.filter((m) => m.cmd === 'get_active_task_diff_stats').length;
    expect(reads()).toBe(1);

    // The review's fix is committed in the worktree: outside the repository's `.git`, only the
    // task's branch moves (another task's branch moving changes nothing here).
    added = 8;
    emit('fs:repo-changed', { paths: ['/repo/.git/refs/heads/feature/t10', '/repo/.git/refs/heads/main'] });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(250);
    });
    expect(reads()).toBe(1);
    emit('fs:repo-changed', { paths: ['/repo/.git/refs/heads/feature/t1'] });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(250);
    });
    await waitFor(() => expect(bar.textContent).toContain('+8 −1'));
    expect(reads()).toBe(2);
  });

  it("says how the task's work reaches the base branch as the project is set to finish tasks, and follows a change of that setting", async () => {
    let mode = 'pull_request';
    installIpc({
      read_task: { value: { id: 't1', title: 'Add login', stage: 'review', status: 'active', type: 'task', phase: 2, totalPhases: 2, body: '', events: [], worktreePath: '/wt/t1', worktreeBaseBranch: 'develop' } },
      read_config: () => ({ value: { defaults: { completionMode: mode, baseBranch: 'develop' } } }),
      get_active_task_diff_stats: { value: { filesChanged: 1, linesAdded: 5, linesRemoved: 1 } },
      get_repo_head_branch: { value: 'develop' },
      get_engine_version: { value: { claudeCode: '2.1.98', quorvel: '0.9.2' } },
    });
    installHostRegistry();
    useAppStore.setState({ view: 'main', projectPath: '/repo', openTabs: [{ id: 't1', title: 'Add login', type: 'task' }], activeTabId: 't1' });
    render(<StatusBar />);
    const tip = () => screen.getByRole('button', { name: /This task runs in `feature\/t1`/ }).getAttribute('title') ?? '';
    await waitFor(() => expect(tip()).toContain('quorvel opens a pull request into `develop` when the task ships.'));
    expect(tip()).not.toContain('merges');

    mode = 'merge';
    act(() => emit('fs:quorvel-changed', { paths: ['/repo/.quorvel/config.yaml'], kind: 'modify' }));
    await waitFor(() => expect(tip()).toContain('quorvel merges it back into `develop` when the task ships.'));
  });

  it("counts a task's change once the change's file list on its way has come, from that list in the implementation stage", async () => {
    // The list in the implementation stage covers the working tree, as the count does there; in
    // another stage the count is of commits only, which the backend gives.
    for (const [stage, shown, asked] of [
      ['implementation', '+7 −2', false],
      ['review', '+5 −1', true],
    ] as const) {
      installIpc({
        read_task: { value: { id: 't1', title: 'Add login', stage, status: 'active', type: 'task', phase: 0, totalPhases: 2, body: '', events: [], worktreePath: '/wt/t1', worktreeBaseBranch: 'main' } },
        get_task_diff_files: {
          value: {
            baseBranch: 'main',
            files: [
              { path: 'a.ts', oldPath: 'a.ts', changeKind: 'modified', additions: 4, deletions: 2 },
              { path: 'b.ts', oldPath: 'b.ts', changeKind: 'added', additions: 3, deletions: 0 },
              { path: 'c.png', oldPath: 'c.png', changeKind: 'binary', additions: 0, deletions: 0 },
            ],
          },
        },
        get_active_task_diff_stats: { value: { filesChanged: 1, linesAdded: 5, linesRemoved: 1 } },
        get_repo_head_branch: { value: 'main' },
        get_engine_version: { value: { claudeCode: '2.1.98', quorvel: '0.9.2' } },
      });
      const { release, order: sent } = holdAnswers('get_task_diff_files');
      installHostRegistry();
      resetTaskDetailCache();
      requestDiffFilesEarly('t1');
      useAppStore.setState({ view: 'main', projectPath: '/repo', openTabs: [{ id: 't1', title: 'Add login', type: 'task' }], activeTabId: 't1' });
      render(<StatusBar />);
      const bar = screen.getByRole('status', { name: 'Project status' });
      await waitFor(() => expect(bar.textContent).toContain('Add login'));
      await new Promise((resolve) => setTimeout(resolve, 30));
      expect(sent).not.toContain('get_active_task_diff_stats');
      release();
      await waitFor(() => expect(bar.textContent, stage).toContain(shown));
      if (asked) expect(sent.indexOf('get_active_task_diff_stats')).toBeGreaterThan(sent.indexOf('get_task_diff_files'));
      else expect(sent, stage).not.toContain('get_active_task_diff_stats');
      settleEarlyDiffFiles('t1', null);
      cleanup();
    }
  });

  it("counts an implementation task from its opening's list when the list came before the bar drew the task", async () => {
    const { sent } = installIpc({
      read_task: { value: { id: 't2', title: 'Add login', stage: 'implementation', status: 'active', type: 'task', phase: 0, totalPhases: 2, body: '', events: [], worktreePath: '/wt/t2', worktreeBaseBranch: 'main' } },
      get_task_diff_files: {
        value: { baseBranch: 'main', files: [{ path: 'a.ts', oldPath: 'a.ts', changeKind: 'modified', additions: 4, deletions: 2 }] },
      },
      get_active_task_diff_stats: { value: { filesChanged: 1, linesAdded: 5, linesRemoved: 1 } },
      get_repo_head_branch: { value: 'main' },
      get_engine_version: { value: { claudeCode: '2.1.98', quorvel: '0.9.2' } },
    });
    installHostRegistry();
    resetTaskDetailCache();
    // The opened task's first frames held the bar back until the list was in.
    requestDiffFilesEarly('t2');
    await diffFilesSettled('t2');
    useAppStore.setState({ view: 'main', projectPath: '/repo', openTabs: [{ id: 't2', title: 'Add login', type: 'task' }], activeTabId: 't2' });
    render(<StatusBar />);
    const bar = screen.getByRole('status', { name: 'Project status' });
    await waitFor(() => expect(bar.textContent).toContain('+4 −2'));
    expect(sent.map((m) => m.cmd)).not.toContain('get_active_task_diff_stats');
    settleEarlyDiffFiles('t2', null);
  });
});
