import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { decideView, onboardingPendingKey, resetStoresForSwitch } from '../../app/projectFlow';
import { useAppStore } from '../../app/stores/appStore';
import { readStorage, writeStorage } from '../../app/stores/storage';
import { useToastStore } from '../../app/stores/toastStore';
import type { BacklogItem } from '../../ipc/types';
import { emit, holdAnswers, installIpc, type Answer } from '../../testing/fakeHost';
import { ClaudeGate, INSTALL_RECHECK_MS, shellQuote } from '../project/ClaudeGate';
import { SetupScreen } from '../project/SetupScreen';
import { validateAssetPath, WorktreeAssetsEditor } from '../project/WorktreeAssetsEditor';
import { useProfileExtractionStore } from './extractionStores';
import {
  applyExtractionEvent,
  autoStartSetup,
  baseBranchError,
  classifyReadiness,
  continueSetup,
  NO_GIT_BRANCH_TEXT,
  pickStarter,
  retrySetup,
  setupFailureText,
  SIGN_IN_FAILURE_TEXT,
  useSetupStore,
  type SetupChoices,
} from './setupFlow';
import { splitBrief, StarterPicker } from './StarterPicker';

const REPO = { path: '/repo', hasQuorvel: false, hasClaude: true, gitBranch: 'main' };

function item(id: string, labels = ['starter'], extra: Partial<BacklogItem> = {}): BacklogItem {
  return {
    id,
    rawText: `Build ${id}\nBecause it helps.`,
    title: `Title ${id}`,
    type: 'task',
    labels,
    dependsOn: [],
    groomingStatus: 'completed',
    ...extra,
  };
}

// A signed-in agent CLI: the auto-start initialises and opens the project, and setup runs.
const SIGNED_IN_START: Record<string, Answer> = {
  check_claude_authenticated: { value: { authenticated: true, reason: 'ok', detail: null } },
  init_quorvel: { value: null },
  open_project: { value: { ...REPO, hasQuorvel: true } },
  list_tasks: { value: [] },
  list_backlog_items: { value: [] },
  get_profile_extraction_status: { value: { status: 'running', sessionId: 's' } },
  get_extraction_status: { value: { status: 'running' } },
};

const CHOICES: SetupChoices = {
  baseBranch: 'main',
  autoPush: false,
  completionMode: 'pull_request',
  mcpConsent: 'decline',
  worktreeAssets: ['.env'],
};

function profile(status: 'completed' | 'failed' | 'running' | 'not_started') {
  useProfileExtractionStore.getState().setStatus({ status, startedAt: null, completedAt: null, error: null, sessionId: null });
}

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  useAppStore.getState().setProjectPath('/repo');
  useAppStore.getState().setRepoInfo(REPO as never);
});

afterEach(() => {
  resetStoresForSwitch();
  useSetupStore.getState().reset();
  useToastStore.setState({ toasts: [] });
  localStorage.clear();
  vi.restoreAllMocks();
});

describe('setup decisions', () => {
  it.each([
    [[], true, '', false, 'quorvel could not detect any branches in this repo.'],
    [['main'], true, 'main', true, null],
    [['main'], true, 'mai', false, null],
    [['main'], true, 'mai', true, '"mai" is not a branch in this repo. Pick one from the list.'],
    [['main'], true, 'zzz', false, '"zzz" is not a branch in this repo. Pick one from the list.'],
    [['main'], true, '', false, null],
    [['main'], true, '  ', true, 'Select a branch to continue.'],
    [[], false, '', false, null],
  ])('branches %j loaded %s text %j touched %s: %s', (branches, loaded, text, touched, expected) => {
    expect(baseBranchError(branches, loaded, text, touched)).toBe(expected);
  });

  it.each([
    [{ remoteConfigured: { kind: 'fail', reason: { kind: 'noRemoteConfigured' } }, pushAllowed: { kind: 'fail' } }, 'noRemote'],
    [{ remoteConfigured: { kind: 'pass' }, pushAllowed: { kind: 'fail', reason: { kind: 'pushAuthMissing' } } }, 'needsAttention'],
    [{ remoteConfigured: { kind: 'pass' }, pushAllowed: { kind: 'skipped' } }, 'ready'],
  ])('readiness %j is %s', (readiness, expected) => {
    expect(classifyReadiness(readiness)).toBe(expected);
  });

  it.each([
    ['/etc/hosts', 'Enter a path relative to the repo root (no leading "/").'],
    ['config/../secrets', 'Path cannot contain "..".'],
    ['..', 'Path cannot contain "..".'],
    ['a..b/c', null],
    ['.env..local', null],
    ['   ', null],
  ])('asset path %j: %s', (path, expected) => {
    expect(validateAssetPath(path)).toBe(expected);
  });

  // Sign-in is named only when the sign-in check is what failed.
  it.each([
    ['signin_unconfirmed', SIGN_IN_FAILURE_TEXT],
    ['signin_unconfirmed:timeout', SIGN_IN_FAILURE_TEXT],
    [
      'Project setup did not produce a profile',
      'quorvel could not finish analysing your project: the analysis agents finished without writing their files. Retry setup to run them again, and your starter tasks will be ready in a moment.',
    ],
    [
      'Project setup was interrupted',
      'quorvel could not finish analysing your project: the analysis was interrupted before it finished. Retry setup to run it again.',
    ],
    [
      'All agent slots busy (2/2). Retry later.',
      'quorvel could not finish analysing your project: All agent slots busy (2/2). Retry later. Retry setup to run the analysis again.',
    ],
    [null, 'quorvel could not finish analysing your project. Retry setup to run the analysis again.'],
  ])('a failed setup with error %j says %j', (error, text) => {
    expect(setupFailureText(error)).toBe(text);
  });

  it('a folder without a branch goes to the setup screen even with a .quorvel', async () => {
    const load = vi.fn(async () => undefined);
    await decideView({ ...REPO, hasQuorvel: true, gitBranch: null } as never, '/repo', load);
    expect(useAppStore.getState().view).toBe('setting-up');
    expect(load).not.toHaveBeenCalled();
    await decideView({ ...REPO, hasQuorvel: true } as never, '/repo', load);
    expect(useAppStore.getState().view).toBe('main');
  });

  it('splits a brief into what and why', () => {
    expect(splitBrief('  Build it\n  Because. \n')).toEqual({ what: 'Build it', why: 'Because.' });
    expect(splitBrief('Only what')).toEqual({ what: 'Only what', why: '' });
  });

  it('a running profile event clears the summary flag; a settled one stamps its end and keeps the session', () => {
    applyExtractionEvent('profile', { status: 'running', sessionId: 's1' }, () => 'T1');
    expect(useSetupStore.getState().summarySeen).toBe(false);
    applyExtractionEvent('profile', { status: 'failed', error: 'Project setup did not produce a profile' }, () => 'T2');
    expect(useProfileExtractionStore.getState().status).toEqual({
      status: 'failed',
      error: 'Project setup did not produce a profile',
      sessionId: 's1',
      completedAt: 'T2',
      startedAt: null,
    });
  });
});

describe('setup handlers', () => {
  it('auto-start initialises once per project, and not at all when sign-in is not confirmed', async () => {
    const ipc = installIpc(SIGNED_IN_START);
    await autoStartSetup();
    await autoStartSetup();
    expect(ipc.sent.filter((m) => m.cmd === 'init_quorvel')).toEqual([{ cmd: 'init_quorvel', args: { path: '/repo' } }]);
    expect(readStorage(onboardingPendingKey('/repo'))).toBe('1');

    expect(useAppStore.getState().repoInfo?.hasQuorvel).toBe(true);

    useSetupStore.getState().reset();
    useAppStore.getState().setRepoInfo(REPO as never);
    // A check that cannot tell is made again before it counts.
    const refused = installIpc({ check_claude_authenticated: { value: { authenticated: false, reason: 'timeout', detail: 'x' } } });
    await autoStartSetup();
    expect(refused.sent.map((m) => m.cmd)).toEqual(['check_claude_authenticated', 'check_claude_authenticated', 'check_claude_authenticated']);
    expect(useProfileExtractionStore.getState().status.error).toBe('signin_unconfirmed');
    useSetupStore.getState().reset();
    const notSignedIn = installIpc({ check_claude_authenticated: { value: { authenticated: false, reason: 'unauthenticated', detail: 'x' } } });
    await autoStartSetup();
    expect(notSignedIn.sent.map((m) => m.cmd)).toEqual(['check_claude_authenticated']);
  });

  // Initialising makes `.quorvel/` at once and then waits on the agent CLI: a program ended there
  // comes back with a `.quorvel/` it never finished setting up, and must show the setup screen.
  it('a start ended while initialising still comes back to the setup screen', async () => {
    installIpc({ ...SIGNED_IN_START, read_config: { value: { defaults: { branchStrategy: 'worktree' } } } });
    const held = holdAnswers('init_quorvel');
    const started = autoStartSetup();
    await waitFor(() => expect(held.order).toContain('init_quorvel'));

    const load = vi.fn(async () => undefined);
    await decideView({ ...REPO, hasQuorvel: true } as never, '/repo', load);
    expect(useAppStore.getState().view).toBe('setting-up');
    expect(load).not.toHaveBeenCalled();

    held.release();
    await started;
    expect(readStorage(onboardingPendingKey('/repo'))).toBe('1');
  });

  // Ended while initialising (the sign-in probe there can take a minute): `.quorvel/` is there, but
  // its later steps and the analysis never ran. A folder whose setup was never started is left as it is.
  it.each([
    ['a setup that was never finished is finished', true, ['check_claude_authenticated', 'init_quorvel', 'open_project']],
    ['a colleague\'s set-up folder is not initialised again', false, []],
  ])('with a .quorvel, %s', async (_what, unfinished, expected) => {
    if (unfinished) writeStorage(onboardingPendingKey('/repo'), '1');
    useAppStore.getState().setRepoInfo({ ...REPO, hasQuorvel: true } as never);
    const ipc = installIpc(SIGNED_IN_START);
    await autoStartSetup();
    expect(ipc.sent.map((m) => m.cmd).filter((cmd) => ['check_claude_authenticated', 'init_quorvel', 'open_project'].includes(cmd))).toEqual(expected);
    expect(ipc.sent.map((m) => m.cmd)).toContain('get_profile_extraction_status');
  });

  it('a folder without a branch is not initialised, and the screen says why', async () => {
    useAppStore.getState().setRepoInfo({ ...REPO, gitBranch: null } as never);
    const ipc = installIpc({
      ...SIGNED_IN_START,
      detect_worktree_assets: { value: [] },
      list_repo_branches: { value: [] },
      get_repo_head_branch: { value: null },
      probe_publish_readiness: { error: 'not a git repository' },
      check_claude_version: { value: { verdict: 'ok', installed: '2.1.120', minimum: '2.1.98' } },
    });
    render(<SetupScreen />);
    await screen.findByText('quorvel could not detect any branches in this repo.');
    await waitFor(() => expect(ipc.sent.some((m) => m.cmd === 'check_claude_authenticated')).toBe(true));
    expect(ipc.sent.map((m) => m.cmd)).not.toContain('init_quorvel');
    expect((screen.getByRole('button', { name: /Continue/ }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('a folder without a branch is not set up even when it has a .quorvel', async () => {
    useAppStore.getState().setRepoInfo({ ...REPO, hasQuorvel: true, gitBranch: null } as never);
    const ipc = installIpc(SIGNED_IN_START);
    await autoStartSetup();
    expect(ipc.sent).toEqual([]);
  });

  it.each([
    ['a refusal for the sign-in', 'SIGNIN_UNCONFIRMED: sign-in not confirmed (timeout)', 'signin_unconfirmed'],
    ['any other refusal', 'All agent slots busy (2/2). Retry later.', 'All agent slots busy (2/2). Retry later.'],
  ])('a retry whose start meets %s keeps what it was', async (_what, refusal, error) => {
    installIpc({
      check_claude_authenticated: { value: { authenticated: true, reason: 'ok', detail: null } },
      start_project_setup: { error: refusal },
    });
    await retrySetup();
    expect(useProfileExtractionStore.getState().status).toMatchObject({ status: 'failed', error });
  });

  it.each([
    ['not_started', 'three starters', 'main', [item('a'), item('b'), item('c')], false],
    ['completed', 'two starters', 'main', [item('a'), item('b')], true],
    ['completed', 'two starters, one promoted, one unlabelled', 'main', [item('a'), item('b'), item('c', ['starter'], { promotedTaskId: 't' }), item('d', [])], true],
    ['completed', 'three starters', 'starter-picker', [item('a'), item('b'), item('c')], true],
  ] as const)('continue with profile %s and %s goes to %s', async (status, _what, view, items, listed) => {
    writeStorage(onboardingPendingKey('/repo'), '1');
    profile(status);
    const ipc = installIpc({
      read_config: { value: { defaults: { baseBranch: 'old', other: 1 } } },
      write_config: { value: null },
      decline_mcp_consent: { value: null },
      list_backlog_items: { value: items },
    });
    await continueSetup(CHOICES);
    expect(useAppStore.getState().view).toBe(view);
    expect(ipc.sent.some((m) => m.cmd === 'list_backlog_items')).toBe(listed);
    expect(readStorage(onboardingPendingKey('/repo'))).toBeNull();
    expect(ipc.sent.find((m) => m.cmd === 'write_config')?.args).toEqual({
      config: {
        defaults: {
          baseBranch: 'main',
          other: 1,
          branchStrategy: 'worktree',
          autoPushEnabled: false,
          completionMode: 'pull_request',
          worktreeAssets: ['.env'],
        },
      },
    });
    expect(useSetupStore.getState().baseBranch).toBe('main');
  });

  it('a configuration without defaults is not rewritten, and the consent is still recorded', async () => {
    profile('failed');
    const ipc = installIpc({ read_config: { value: {} }, grant_mcp_consent: { value: null } });
    await continueSetup({ ...CHOICES, mcpConsent: 'grant' });
    expect(ipc.sent.map((m) => m.cmd)).toEqual(['read_config', 'grant_mcp_consent']);
    expect(useSetupStore.getState().summarySeen).toBe(true);
  });

  it('picking a starter clears the starter label from every other item handed over, beyond the three too', async () => {
    const handed = [item('a'), item('b', ['starter', 'ui']), item('c'), item('d'), item('e')];
    useSetupStore.setState({ starterItems: handed });
    const ipc = installIpc({
      promote_backlog_item: { value: { id: 'task-x', title: 'Title a', stage: 'scope', status: 'active', type: 'task' } },
      update_backlog_item: (args) => ({ value: { ...item((args as { itemId: string }).itemId), labels: [] } }),
      list_backlog_items: { value: [] },
      start_stage_agent: { value: { sessionId: 's' } },
    });
    await pickStarter('a');
    const updates = ipc.sent.filter((m) => m.cmd === 'update_backlog_item').map((m) => m.args);
    expect(updates).toEqual([
      { itemId: 'b', labels: ['ui'] },
      { itemId: 'c', labels: [] },
      { itemId: 'd', labels: [] },
      { itemId: 'e', labels: [] },
    ].map((u) => expect.objectContaining(u)));
    expect(useAppStore.getState().view).toBe('main');
    expect(useAppStore.getState().openTabs.map((t) => t.id)).toEqual(['task-x']);
    expect(useToastStore.getState().toasts.map((t) => t.message)).toContain('Promoted to task-x');
  });

  it('a promotion that fails shows the error and the main screen, with no tab', async () => {
    useSetupStore.setState({ starterItems: [item('a')] });
    installIpc({ promote_backlog_item: { error: 'Backlog item not found: a' } });
    await pickStarter('a');
    expect(useToastStore.getState().toasts.map((t) => t.message)).toEqual(['Could not start task: Backlog item not found: a']);
    expect(useAppStore.getState().view).toBe('main');
    expect(useAppStore.getState().openTabs).toEqual([]);
  });
});

// Renders the setup screen with initialising held until the returned release is called.
async function holdInitialising(ipc: ReturnType<typeof installIpc>): Promise<() => void> {
  let release = () => undefined as void;
  const initialised = new Promise<void>((resolve) => (release = resolve));
  let initialising = false;
  const answer = ipc.postMessage.getMockImplementation()!;
  ipc.postMessage.mockImplementation(async (text: string) => {
    if ((JSON.parse(text) as { cmd: string }).cmd === 'init_quorvel') {
      initialising = true;
      await initialised;
    }
    return answer(text);
  });
  render(<SetupScreen />);
  await waitFor(() => expect(initialising).toBe(true));
  return release;
}

describe('setup screens', () => {
  const screenAnswers = (extra: Record<string, Answer | ((args: unknown) => Answer)> = {}) =>
    installIpc({
      detect_worktree_assets: { value: ['.env'] },
      list_repo_branches: { value: ['develop', 'main'] },
      get_repo_head_branch: { value: 'main' },
      probe_publish_readiness: { value: { remoteConfigured: { kind: 'pass' }, pushAllowed: { kind: 'pass' } } },
      check_claude_version: { value: { verdict: 'ok', installed: '2.1.120', minimum: '2.1.98' } },
      ...extra,
    });

  it('an agent CLI that is not signed in holds the setup at the gate', async () => {
    screenAnswers({ check_claude_authenticated: { value: { authenticated: false, reason: 'unauthenticated', detail: 'x' } } });
    render(<SetupScreen />);
    await screen.findByText('Installed, not signed in');
    expect(screen.getByText('Install or sign in to Claude Code to continue.')).toBeTruthy();
    expect((screen.getByRole('button', { name: /Continue/ }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole('combobox', { name: 'Base branch' }) as HTMLInputElement).value).toBe('main');
  });

  it('a signed-in agent CLI starts the setup, and a settled profile lets the builder continue', async () => {
    const ipc = screenAnswers(SIGNED_IN_START);
    render(<SetupScreen />);
    await screen.findByText('Scanning your project');
    expect(ipc.sent.some((m) => m.cmd === 'init_quorvel')).toBe(true);
    act(() => applyExtractionEvent('profile', { status: 'completed', sessionId: 's' }));
    await screen.findByRole('heading', { name: 'Your project is ready' });
    expect((screen.getByRole('button', { name: 'Continue to quorvel' }) as HTMLButtonElement).disabled).toBe(false);
    expect(screen.getByText('detected')).toBeTruthy();
  });

  it('a failed save of the choices is said, and setting up goes on', async () => {
    const ipc = screenAnswers({
      ...SIGNED_IN_START,
      read_config: { value: { defaults: { baseBranch: '' } } },
      write_config: { error: 'Failed to write config.json: read-only file system' },
      decline_mcp_consent: { value: null },
      grant_mcp_consent: { value: null },
    });
    useAppStore.getState().setView('setting-up');
    render(<SetupScreen />);
    await screen.findByText('Scanning your project');
    act(() => applyExtractionEvent('profile', { status: 'completed', sessionId: 's' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Continue to quorvel' }));
    await waitFor(() => expect(useAppStore.getState().view).toBe('main'));
    expect(useToastStore.getState().toasts.map((t) => t.message)).toEqual([
      'Could not save your project settings: Failed to write config.json: read-only file system',
    ]);
    expect(ipc.sent.some((m) => m.cmd === 'write_config')).toBe(true);
  });

  it("a status read that the run's end overtook does not put the run back to running", async () => {
    const ipc = screenAnswers(SIGNED_IN_START);
    const held = holdAnswers('get_profile_extraction_status');
    render(<SetupScreen />);
    await waitFor(() => expect(held.order).toContain('get_profile_extraction_status'));
    // The read was made while the agents still ran; the run's end reaches the page before its answer.
    act(() => applyExtractionEvent('profile', { status: 'completed', sessionId: 's' }));
    held.release();
    await waitFor(() => expect(ipc.postMessage).toHaveBeenCalledTimes(ipc.sent.length));
    await screen.findByRole('heading', { name: 'Your project is ready' });
    await waitFor(() =>
      expect((screen.getByRole('button', { name: 'Continue to quorvel' }) as HTMLButtonElement).disabled).toBe(false),
    );
    expect(useProfileExtractionStore.getState().status.status).toBe('completed');
  });

  it('agents that wrote nothing are not blamed on the sign-in', async () => {
    screenAnswers({ ...SIGNED_IN_START, get_profile_extraction_status: { value: { status: 'failed', error: 'Project setup did not produce a profile' } } });
    render(<SetupScreen />);
    const alert = await screen.findByText(/finished without writing their files/);
    expect(alert.textContent).not.toMatch(/signed in/);
    expect(screen.getByRole('button', { name: 'Retry setup' })).toBeTruthy();
  });

  it('while the project is initialised the screen says what the backend is doing', async () => {
    const ipc = screenAnswers(SIGNED_IN_START);
    const release = await holdInitialising(ipc);
    act(() => emit('quorvel:init-progress', { path: '/other', step: 'scan' }));
    act(() => emit('quorvel:init-progress', { path: '/repo/', step: 'analysis' }));
    expect((await screen.findByText(/Checking your Claude Code sign-in and starting the analysis/)).closest('[data-init-step]')?.getAttribute('data-init-step')).toBe('analysis');
    act(() => release());
    await screen.findByText(/Usually our agents take around 2 min/);
    expect(screen.queryByText(/starting the analysis/)).toBeNull();
  });

  it('Continue stays off until the auto-start has initialised the project and read its setup status', async () => {
    const ipc = screenAnswers({ ...SIGNED_IN_START, get_profile_extraction_status: { value: { status: 'failed', sessionId: 's' } } });
    // Initialising answers only when the test says so: the gap a builder could click into.
    const release = await holdInitialising(ipc);
    expect(useProfileExtractionStore.getState().status.status).toBe('not_started');
    expect((screen.getByRole('button', { name: 'Scanning your project' }) as HTMLButtonElement).disabled).toBe(true);
    act(() => release());
    const go = await screen.findByRole('button', { name: 'Continue without starter tasks' });
    expect((go as HTMLButtonElement).disabled).toBe(false);
    expect(ipc.sent.map((m) => m.cmd)).toContain('get_profile_extraction_status');
  });

  // Bare: git lists its branches, but no work tree means no status and so no branch of the folder.
  it.each([
    ['not a git repository, or one without a commit', []],
    ['a bare repository', ['main']],
  ])('a folder that is %s says what to do, and cannot be continued into', async (_what, branches) => {
    useAppStore.getState().setRepoInfo({ ...REPO, gitBranch: null } as never);
    const ipc = screenAnswers({ ...SIGNED_IN_START, list_repo_branches: { value: branches } });
    render(<SetupScreen />);
    await waitFor(() => expect(ipc.sent.some((m) => m.cmd === 'check_claude_authenticated')).toBe(true));
    expect((await screen.findByText(NO_GIT_BRANCH_TEXT)).closest('[role="alert"]')).toBeTruthy();
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('We could not set up this folder');
    expect(screen.queryByText(/using the standard project setup/)).toBeNull();
    expect((screen.getByRole('button', { name: /Continue/ }) as HTMLButtonElement).disabled).toBe(true);
    expect(ipc.sent.map((m) => m.cmd)).not.toContain('init_quorvel');
  });

  it('a folder the backend refuses to initialise says why, cannot be continued into, and can be tried again', async () => {
    let inits = 0;
    const ipc = screenAnswers({
      ...SIGNED_IN_START,
      init_quorvel: () => (++inits === 1 ? { error: 'Failed to create .quorvel/: Permission denied' } : { value: null }),
    });
    render(<SetupScreen />);
    const alert = await screen.findByText('quorvel could not set up this folder: Failed to create .quorvel/: Permission denied.');
    expect(alert.closest('[role="alert"]')).toBeTruthy();
    expect(screen.queryByText(/using the standard project setup/)).toBeNull();
    expect((screen.getByRole('button', { name: /Continue/ }) as HTMLButtonElement).disabled).toBe(true);
    expect(ipc.sent.map((m) => m.cmd)).not.toContain('open_project');

    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    await screen.findByText('Scanning your project');
    expect(inits).toBe(2);
    expect(ipc.sent.map((m) => m.cmd)).toContain('open_project');
    expect(screen.queryByText(/could not set up this folder/)).toBeNull();
  });

  it.each([
    ['an installer after which the CLI is still missing', { value: null }, { value: false },
      'Installer finished but the CLI is still not visible to quorvel. Close and reopen quorvel, then return here.'],
    ['an installer that fails', { error: 'Network error while downloading the installer. Check your connection and try again.' },
      { value: false }, 'Network error while downloading the installer. Check your connection and try again.'],
  ] as const)('the gate installs only on request and shows %s', async (_what, install, installed, message) => {
    useAppStore.getState().setRepoInfo({ ...REPO, hasClaude: false } as never);
    const ipc = installIpc({ install_claude_code: install as Answer, check_claude_installed: installed as Answer });
    const ready = vi.fn();
    render(<ClaudeGate projectPath="/repo" onReady={ready} />);
    expect(screen.getByText('Claude Code not installed')).toBeTruthy();
    expect(ipc.sent).toEqual([]);
    fireEvent.click(screen.getByRole('button', { name: 'Install Claude Code' }));
    expect((await screen.findByRole('alert')).textContent).toBe(message);
    expect(ready).not.toHaveBeenCalled();
  });

  it('a sign-in check that cannot tell is not taken for "not signed in": it is made again, and offered again', async () => {
    let answers = 0;
    const ipc = installIpc({
      check_claude_authenticated: () => {
        answers += 1;
        return answers <= 3
          ? { value: { authenticated: false, reason: 'timeout', detail: 'claude -p ping did not return within 60 seconds' } }
          : { value: { authenticated: true, reason: 'ok', detail: null } };
      },
      check_claude_version: { value: { verdict: 'ok', installed: '2.1.120', minimum: '2.1.98' } },
    });
    const ready = vi.fn();
    render(<ClaudeGate projectPath="/repo" onReady={ready} />);
    await screen.findByText('Could not confirm your Claude Code sign-in');
    expect(screen.queryByText('Installed, not signed in')).toBeNull();
    expect(ipc.sent.filter((m) => m.cmd === 'check_claude_authenticated')).toHaveLength(3);
    expect(ready).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Check again' }));
    await waitFor(() => expect(ready).toHaveBeenCalledTimes(1));
  });

  it('an agent CLI installed by hand is found now and then and when the window regains focus', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      useAppStore.getState().setRepoInfo({ ...REPO, hasClaude: false } as never);
      let installed = false;
      const ipc = installIpc({
        check_claude_installed: () => ({ value: installed }),
        check_claude_authenticated: { value: { authenticated: true, reason: 'ok', detail: null } },
        check_claude_version: { value: { verdict: 'ok', installed: '2.1.120', minimum: '2.1.98' } },
      });
      const ready = vi.fn();
      render(<ClaudeGate projectPath="/repo" onReady={ready} />);
      await act(async () => vi.advanceTimersByTime(INSTALL_RECHECK_MS));
      expect(ipc.sent.filter((m) => m.cmd === 'check_claude_installed')).toHaveLength(1);
      act(() => void window.dispatchEvent(new Event('focus')));
      await waitFor(() => expect(ipc.sent.filter((m) => m.cmd === 'check_claude_installed')).toHaveLength(2));
      expect(screen.getByText('Claude Code not installed')).toBeTruthy();
      installed = true;
      await act(async () => vi.advanceTimersByTime(INSTALL_RECHECK_MS));
      await waitFor(() => expect(ready).toHaveBeenCalledTimes(1));
      expect(useAppStore.getState().repoInfo?.hasClaude).toBe(true);
      const looks = ipc.sent.filter((m) => m.cmd === 'check_claude_installed').length;
      await act(async () => vi.advanceTimersByTime(3 * INSTALL_RECHECK_MS));
      expect(ipc.sent.filter((m) => m.cmd === 'check_claude_installed')).toHaveLength(looks);
    } finally {
      vi.useRealTimers();
    }
  });

  it('a sign-in done by hand is found when the window regains focus', async () => {
    let signedIn = false;
    installIpc({
      check_claude_authenticated: () => ({ value: signedIn ? { authenticated: true, reason: 'ok', detail: null } : { authenticated: false, reason: 'unauthenticated', detail: 'x' } }),
      check_claude_version: { value: { verdict: 'ok', installed: '2.1.120', minimum: '2.1.98' } },
    });
    const ready = vi.fn();
    render(<ClaudeGate projectPath="/repo" onReady={ready} />);
    await screen.findByText('Installed, not signed in');
    signedIn = true;
    act(() => void window.dispatchEvent(new Event('focus')));
    await waitFor(() => expect(ready).toHaveBeenCalledTimes(1));
  });

  // A desktop whose terminals all fail to open (none installed, or one that cannot start) leaves
  // the builder to sign in by hand: the screen says why and gives the command as well.
  const byHand = `Open your terminal in this project and run:\n\ncd '/my "repo" it'\\''s' && claude /login`;
  const noTerminal = 'Failed to launch terminal: x-terminal-emulator was ended by signal 6; xterm: No such file or directory';
  it.each([
    ['a platform without a terminal to open', 'UNSUPPORTED_PLATFORM: no terminal', byHand],
    ['a desktop where no terminal opens', noTerminal, `${noTerminal}\n\n${byHand}`],
  ])('%s gets the command to run by hand', async (_, failure, shown) => {
    installIpc({
      check_claude_authenticated: { value: { authenticated: false, reason: 'unauthenticated', detail: 'x' } },
      check_claude_version: { value: { verdict: 'ok', installed: '2.1.120', minimum: '2.1.98' } },
      open_claude_login_in_terminal: { error: failure },
    });
    render(<ClaudeGate projectPath={`/my "repo" it's`} onReady={() => undefined} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Sign in to Claude Code' }));
    expect((await screen.findByRole('alert')).textContent).toBe(shown);
  });

  // What a shell makes of the quoted path is the path itself, whatever it holds.
  it.each([
    ['/work/repo', '/work/repo'],
    ['/work/my repo', `'/work/my repo'`],
    ['/work/"quoted"', `'/work/"quoted"'`],
    [`/work/it's`, `'/work/it'\\''s'`],
    ['/work/$HOME `id` \\n', `'/work/$HOME \`id\` \\n'`],
    ['/work/a;b&&c|d*?~', `'/work/a;b&&c|d*?~'`],
    ['/work/ünïcode ✓', `'/work/ünïcode ✓'`],
  ])('the sign-in hint quotes %j as %s', async (path, quoted) => {
    expect(shellQuote(path)).toBe(quoted);
    // The tests run in Node, whose modules the page's types do not know.
    const childProcess = 'node:child_process';
    const { execFileSync } = (await import(/* @vite-ignore */ childProcess)) as { execFileSync: (file: string, args: string[], options: object) => string };
    expect(execFileSync('sh', ['-c', `printf '%s' ${shellQuote(path)}`], { encoding: 'utf8' })).toBe(path);
  });

  it('the starter picker shows three cards and starts only the first of two quick picks', async () => {
    useSetupStore.setState({ starterItems: [item('a'), item('b'), item('c'), item('d')], baseBranch: 'main' });
    let release: (value: Answer) => void = () => undefined;
    const ipc = installIpc({ promote_backlog_item: () => new Promise<Answer>((r) => (release = r)) as never });
    render(<StarterPicker />);
    const buttons = screen.getAllByRole('button', { name: /^Start this task:/ });
    expect(buttons).toHaveLength(3);
    expect(screen.getByText(/branched off main/)).toBeTruthy();
    fireEvent.click(buttons[0]);
    fireEvent.click(buttons[1]);
    await waitFor(() => expect(ipc.sent.filter((m) => m.cmd === 'promote_backlog_item')).toHaveLength(1));
    expect(ipc.sent.find((m) => m.cmd === 'promote_backlog_item')?.args).toEqual({ itemId: 'a' });
    release({ error: 'stop' });
    expect((screen.getByRole('button', { name: 'Start my task' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(screen.getByLabelText('Describe your own feature'), { target: { value: '   ' } });
    expect((screen.getByRole('button', { name: 'Start my task' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('the assets editor adds a missing path with its mark, ignores a duplicate and keeps the detected tag', async () => {
    const ipc = installIpc({ path_exists: { value: { exists: false, isDir: false } } });
    const changes: string[][] = [];
    const { rerender } = render(
      <WorktreeAssetsEditor value={['.env']} onChange={(v) => changes.push(v)} detectedPaths={['.env']} />,
    );
    fireEvent.click(screen.getByRole('button', { name: /Add file or folder/ }));
    const field = screen.getByRole('textbox', { name: 'Worktree asset path' });
    fireEvent.change(field, { target: { value: '.env' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(changes).toEqual([]);
    expect(ipc.sent).toEqual([]);
    fireEvent.click(screen.getByRole('button', { name: /Add file or folder/ }));
    fireEvent.change(screen.getByRole('textbox', { name: 'Worktree asset path' }), { target: { value: 'config/local.json' } });
    fireEvent.keyDown(screen.getByRole('textbox', { name: 'Worktree asset path' }), { key: 'Enter' });
    expect(changes).toEqual([['.env', 'config/local.json']]);
    rerender(<WorktreeAssetsEditor value={changes[0]} onChange={(v) => changes.push(v)} detectedPaths={['.env']} />);
    await screen.findByText(/Not found yet/);
    expect(screen.getByText('detected')).toBeTruthy();
  });
});
