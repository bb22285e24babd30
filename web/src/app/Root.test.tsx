import { act, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { useIdentityStore } from '../features/identity/identityStore';
import { useMemoryStore } from '../features/memory/memoryStore';
import { useSyncStatusStore } from '../features/sync/syncStatus';
import { useTaskStore } from '../features/tasks/taskStore';
import { emit, holdAnswers, installIpc, type Answer } from '../testing/fakeHost';
import { sameProjectAsNow } from './projectCaches';
import { baseBranchToast, resetStoresForSwitch } from './projectFlow';
import { openProjectFromMenu, openRecentFromMenu, Root } from './Root';
import { useAppStore } from './stores/appStore';
import { useToastStore } from './stores/toastStore';

const BUILD_INFO = { version: '0.9.2', buildTimestamp: '2025-01-02T03:04:05Z', environment: 'production' };
const REPO = { path: '/repo', hasQuorvel: true, hasClaude: false, gitBranch: 'main' };
const TASK = { id: 'task-a-1', title: 'Add dark mode', stage: 'scope', status: 'active', type: 'task', currentStageStatus: 'not_started' };

function answers(extra: Record<string, Answer | ((args: unknown) => Answer)> = {}) {
  return installIpc({
    get_build_info: { value: BUILD_INFO },
    get_builder_identity: { value: { source: 'git-config', login: 'ada', displayName: 'Ada', email: null, avatarUrl: null, resolvedAt: '' } },
    get_recent_projects: { value: [] },
    list_pty_sessions: { value: [] },
    get_initial_path: { value: null },
    ...extra,
  });
}

// What the backend answers for the initial project opened into the main screen.
function initialProjectAnswers(extraction: string): Record<string, Answer> {
  return {
    get_initial_path: { value: '/repo' },
    open_project: { value: REPO },
    list_tasks: { value: [TASK] },
    list_backlog_items: { value: [] },
    get_extraction_status: { value: { status: extraction, startedAt: null, completedAt: null, error: null, sessionId: null } },
  };
}

describe('root', () => {
  afterEach(() => {
    resetStoresForSwitch();
    useSyncStatusStore.getState().reset();
    useIdentityStore.getState().reset();
    useToastStore.setState({ toasts: [] });
    vi.restoreAllMocks();
  });

  it('without an initial path shows the start screen with the build and the announced builder', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    answers();
    render(<Root />);
    await waitFor(() => expect(screen.getByRole('button', { name: 'Open repository' })).toBeTruthy());
    await waitFor(() => expect(document.getElementById('build-info')?.textContent).toContain('quorvel 0.9.2'));
    await waitFor(() => expect(document.getElementById('builder-name')?.dataset.origin).toBe('command'));
    act(() => emit('quorvel:identity-resolved', { source: 'device_id', display_name: 'Local builder', resolved_at: '' }));
    expect(document.getElementById('builder-name')?.textContent).toBe('Local builder');
    expect(document.getElementById('builder-name')?.dataset.origin).toBe('event');
    expect(document.documentElement.dataset.ready).toBe('1');
  });

  it('listens before its first command call, which is when the shell delivers held-back events', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    let delivered = false;
    const deliverHeld = (value: unknown) => (): Answer => {
      if (!delivered) {
        delivered = true;
        emit('quorvel:identity-resolved', { source: 'device_id', display_name: 'Local builder', resolved_at: '' });
      }
      return { value };
    };
    installIpc({
      get_build_info: deliverHeld(BUILD_INFO),
      get_builder_identity: deliverHeld(null),
      get_recent_projects: deliverHeld([]),
      list_pty_sessions: deliverHeld([]),
      get_initial_path: deliverHeld(null),
      telemetry_get_distinct_id: deliverHeld('d'),
      telemetry_get_recording_state: deliverHeld({ mode: 'minimal', sessionRecording: false }),
    });
    render(<Root />);
    await waitFor(() => expect(document.getElementById('builder-name')?.textContent).toBe('Local builder'));
    expect(document.getElementById('builder-name')?.dataset.origin).toBe('event');
  });

  it('opens the initial project into the main screen after loading its tasks', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const { sent } = answers(initialProjectAnswers('not_started'));
    render(<Root />);
    await waitFor(() => expect(useAppStore.getState().view).toBe('main'));
    expect(useTaskStore.getState().tasks[TASK.id]?.title).toBe('Add dark mode');
    expect(sent.find((m) => m.cmd === 'open_project')?.args).toEqual({ path: '/repo' });
    expect(localStorage.getItem('quorvel:lastProjectPath')).toBe('/repo');
    await waitFor(() =>
      expect(useToastStore.getState().toasts.map((t) => t.message)).toContain(
        'Design system artifacts are missing. Run extraction from Settings to generate them.',
      ),
    );
  });

  it("opens the settings from the native menu's Settings item on the main screen, not before a project is open", async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    answers();
    const start = render(<Root />);
    await waitFor(() => expect(useAppStore.getState().view).toBe('open-project'));
    act(() => emit('menu:settings', null));
    expect(useAppStore.getState().settingsOpen).toBe(false);
    start.unmount();

    answers(initialProjectAnswers('completed'));
    render(<Root />);
    await waitFor(() => expect(useAppStore.getState().view).toBe('main'));
    act(() => emit('menu:settings', null));
    await waitFor(() => expect(useAppStore.getState().settingsOpen).toBe(true));
  });

  it('shows the setup screen without loading data when onboarding is pending', async () => {
    localStorage.setItem('quorvel:onboardingPending:/repo', '1');
    const { sent } = answers({ get_initial_path: { value: '/repo/' }, open_project: { value: REPO } });
    render(<Root />);
    await waitFor(() => expect(useAppStore.getState().view).toBe('setting-up'));
    expect(sent.some((m) => m.cmd === 'list_tasks')).toBe(false);
  });

  it('falls back to the start screen when opening the initial project fails', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    answers({ get_initial_path: { value: '/gone' }, open_project: { error: 'Directory does not exist: /gone' } });
    render(<Root />);
    await waitFor(() => expect(useAppStore.getState().view).toBe('open-project'));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('a folder the menu cannot open is refused in words, not a silent start screen', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => undefined);
    const refusal = "Cannot open your home folder (/home/b) as a project: its .quorvel folder holds quorvel's own settings for your account, not a project's. Open a repository folder instead.";
    answers({ 'plugin:dialog|open': { value: '/home/b' }, switch_project: { error: refusal } });
    await openProjectFromMenu();
    expect(alert).toHaveBeenCalledWith(`Could not open "b":\n${refusal}`);
    expect(useAppStore.getState().view).toBe('open-project');
  });

  it('a refused switch keeps the open project on screen, as the backend keeps it open', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => undefined);
    const refusal = 'The .quorvel folder of /other leads outside the project';
    answers({ ...initialProjectAnswers('completed'), 'plugin:dialog|open': { value: '/other' }, switch_project: { error: refusal } });
    render(<Root />);
    await waitFor(() => expect(useAppStore.getState().view).toBe('main'));
    await act(() => openProjectFromMenu());
    expect(alert).toHaveBeenCalledWith(`Could not open "other":\n${refusal}`);
    expect(useAppStore.getState().view).toBe('main');
    expect(useAppStore.getState().projectPath).toBe('/repo');
    expect(Object.keys(useTaskStore.getState().tasks)).toEqual(['task-a-1']);
  });

  it('reads the GitHub handle again for the project switched to', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    // The backend answers the handle pinned in the project it has open.
    let open = '/repo';
    answers({
      ...initialProjectAnswers('completed'),
      resolve_github_identity: () => ({ value: { handle: open === '/repo' ? 'ada' : 'grace', source: 'config' } }),
      'plugin:dialog|open': { value: '/other' },
      switch_project: () => {
        open = '/other';
        return { value: { ...REPO, path: '/other' } };
      },
    });
    render(<Root />);
    await waitFor(() => expect(useAppStore.getState().view).toBe('main'));
    // As the Speed view or the settings read it.
    void useIdentityStore.getState().loadGithubHandle();
    await waitFor(() => expect(useIdentityStore.getState().githubHandle?.handle).toBe('ada'));
    await act(() => openProjectFromMenu());
    await waitFor(() => expect(useAppStore.getState().projectPath).toBe('/other'));
    await waitFor(() => expect(useIdentityStore.getState().githubHandle?.handle).toBe('grace'));
  });

  it("ends the open project's flows once a switch is asked for, before it answers", async () => {
    answers({ ...initialProjectAnswers('completed'), switch_project: { value: { ...REPO, path: '/other' } } });
    render(<Root />);
    await waitFor(() => expect(useAppStore.getState().view).toBe('main'));
    // An approval of the open project under way: the backend runs the switch before the
    // approval's next command, which would then act on the project switched to.
    const sameProject = sameProjectAsNow();
    const { release } = holdAnswers('switch_project');
    const switching = openRecentFromMenu('/other');
    expect(sameProject()).toBe(false);
    release();
    await act(() => switching);
    expect(useAppStore.getState().projectPath).toBe('/other');
  });

  it("takes a project's collaboration setup along only while that project stays open", async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    vi.spyOn(window, 'alert').mockImplementation(() => undefined);
    const readiness = (kind: string) => ({
      gitPresent: { kind: 'pass' },
      remoteConfigured: { kind: 'fail', reason: { kind }, remediation: `fix ${kind}` },
      authAvailable: { kind: 'skip' },
      pushAllowed: { kind: 'skip' },
    });
    // '/third' reports its own problem while the switch to it runs.
    const { sent } = answers({
      ...initialProjectAnswers('completed'),
      switch_project: (args) => {
        const path = (args as { path: string }).path;
        if (path === '/gone') return { error: 'Path is not a directory: /gone' };
        if (path === '/third') emit('quorvel:sync-onboarding-needed', readiness('unknown'));
        return { value: { ...REPO, path } };
      },
    });
    render(<Root />);
    await waitFor(() => expect(useAppStore.getState().view).toBe('main'));
    act(() => emit('quorvel:sync-onboarding-needed', readiness('noRemoteConfigured')));
    const heading = () => screen.queryByRole('heading', { name: 'Connect a remote' });
    expect(heading()).toBeTruthy();

    // A refused switch leaves the project, and what it asks of the builder, in place.
    await act(() => openRecentFromMenu('/gone'));
    expect(heading()).toBeTruthy();

    await act(() => openRecentFromMenu('/other'));
    await waitFor(() => expect(useAppStore.getState().projectPath).toBe('/other'));
    expect(heading()).toBeNull();
    expect(screen.queryByRole('dialog', { name: 'Set up quorvel for collaboration' })).toBeNull();
    expect(sent.some((m) => m.cmd === 'dismiss_onboarding_to_offline')).toBe(false);

    await act(() => openRecentFromMenu('/third'));
    await waitFor(() => expect(useAppStore.getState().projectPath).toBe('/third'));
    expect(screen.getByRole('heading', { name: 'Sync needs attention' })).toBeTruthy();
  });

  it('says plainly when the open project\'s folder goes, and offers the way out', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    answers(initialProjectAnswers('completed'));
    render(<Root />);
    await waitFor(() => expect(useAppStore.getState().view).toBe('main'));
    act(() => emit('quorvel:project-folder-missing', { path: '/elsewhere' }));
    expect(screen.queryByRole('dialog', { name: 'Project folder gone' })).toBeNull();
    act(() => emit('quorvel:project-folder-missing', { path: '/repo' }));
    const notice = await screen.findByRole('dialog', { name: 'Project folder gone' });
    expect(notice.textContent).toContain('/repo was moved or deleted while quorvel had it open');
    expect(notice.textContent).toContain('Open the folder where it is now, or another project.');
    // It cannot be waved away: the project it stands for is gone.
    act(() => void notice.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
    expect(screen.getByRole('dialog', { name: 'Project folder gone' })).toBeTruthy();
    act(() => screen.getByRole('button', { name: 'Recent projects' }).click());
    await waitFor(() => expect(useAppStore.getState().view).toBe('open-project'));
    expect(screen.queryByRole('dialog', { name: 'Project folder gone' })).toBeNull();
  });

  it('frees "consolidate now" when a consolidation finishes while the memory view is closed', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    answers(initialProjectAnswers('completed'));
    render(<Root />);
    await waitFor(() => expect(useAppStore.getState().view).toBe('main'));
    useMemoryStore.setState({ consolidationPending: true });
    act(() => emit('quorvel:consolidation-finished', { taskId: 'task-a-1', sessionId: 's' }));
    expect(useMemoryStore.getState().consolidationPending).toBe(false);
  });

  it.each([
    [{ status: 'failed', branch: 'main', detail: '   ' }, 'could not publish base branch "main" to the remote. check your remote access and save again to retry', 'error'],
    [{ status: 'failed', branch: 'main', detail: ' denied ' }, 'could not publish base branch "main" to the remote: denied. check your remote access and save again to retry', 'error'],
    [{ status: 'publishing', branch: 'dev' }, 'publishing base branch "dev" to the remote so syncing works', 'info'],
    [{ status: 'published', branch: 'dev' }, 'published base branch "dev" to the remote', 'success'],
  ])('words the base-branch publication %j', (payload, message, variant) => {
    useToastStore.setState({ toasts: [] });
    baseBranchToast(payload);
    expect(useToastStore.getState().toasts.map((t) => [t.message, t.variant])).toEqual([[message, variant]]);
  });

  it('shows no toast for an unknown publication status', () => {
    useToastStore.setState({ toasts: [] });
    baseBranchToast({ status: 'weird', branch: 'x' });
    expect(useToastStore.getState().toasts).toEqual([]);
  });
});
