import { fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { setCrashReportClient } from '../../app/observability/crashReporter';
import { useAppStore } from '../../app/stores/appStore';
import { holdAnswers, installIpc } from '../../testing/fakeHost';
import { avatarUrlFor, HandleAvatar, trustedAvatarUrl } from './HandleAvatar';
import { useIdentityStore } from './identityStore';

describe('identity store', () => {
  afterEach(() => {
    useIdentityStore.getState().reset();
    setCrashReportClient(null);
  });

  it('sends one handle lookup for two calls and marks a failed lookup as finished', async () => {
    const capture = vi.fn();
    setCrashReportClient({ captureException: capture, startSpan: (_o, run) => run() });
    const { sent } = installIpc({ resolve_github_identity: { error: 'gh missing' } });
    const store = useIdentityStore.getState();
    await Promise.all([store.loadGithubHandle(), store.loadGithubHandle()]);
    expect(sent.filter((m) => m.cmd === 'resolve_github_identity')).toHaveLength(1);
    expect(useIdentityStore.getState()).toMatchObject({ githubLoaded: true, githubLoading: false, githubHandle: null });
    expect(capture).toHaveBeenCalledWith('gh missing', expect.objectContaining({ tags: { category: 'identity.githubHandle' } }));
  });

  it('drops a handle read for a project left while it was read, and reads the open project\'s', async () => {
    const handles = ['ada', 'grace'];
    const { sent } = installIpc({ resolve_github_identity: () => ({ value: { handle: handles.shift(), source: 'config' } }) });
    const { release } = holdAnswers('resolve_github_identity');
    useAppStore.getState().setProjectPath('/a');
    const reading = useIdentityStore.getState().loadGithubHandle();
    useAppStore.getState().setProjectPath('/b');
    // Asked while the first read runs: that read is joined.
    void useIdentityStore.getState().loadGithubHandle();
    release();
    await reading;
    expect(sent.filter((m) => m.cmd === 'resolve_github_identity')).toHaveLength(2);
    expect(useIdentityStore.getState().githubHandle?.handle).toBe('grace');
    useAppStore.getState().resetForProjectSwitch();
  });

  it('shows the handle saved while an earlier read was still resolving', async () => {
    let pinned = 'old-handle';
    const { postMessage } = installIpc({ resolve_github_identity: () => ({ value: { handle: pinned, source: 'config' } }) });
    const answer = postMessage.getMockImplementation()!;
    let open: () => void = () => undefined;
    const gate = new Promise<void>((resolve) => (open = resolve));
    let first = true;
    postMessage.mockImplementation(async (text: string) => {
      const answered = answer(text);  // the handle as it is when the read begins
      if (first) {
        first = false;
        await gate;
      }
      return answered;
    });
    useAppStore.getState().setProjectPath('/a');
    const opening = useIdentityStore.getState().loadGithubHandle();
    // The builder saves a handle (or a pull brings one) while that read resolves.
    pinned = 'new-handle';
    const afterSave = useIdentityStore.getState().loadGithubHandle({ afterChange: true });
    open();
    await Promise.all([opening, afterSave]);
    expect(useIdentityStore.getState().githubHandle?.handle).toBe('new-handle');
    useAppStore.getState().resetForProjectSwitch();
  });

  it('keeps the announced identity over a cached one that answers later', async () => {
    installIpc({ get_builder_identity: { value: { source: 'git-config', login: null, displayName: 'Cached', email: null, avatarUrl: null, resolvedAt: '' } } });
    const loading = useIdentityStore.getState().load();
    useIdentityStore.getState().setFromEvent({ source: 'device-id', login: null, displayName: 'Announced', email: null, avatarUrl: null, resolvedAt: '' });
    await loading;
    expect(useIdentityStore.getState().identity?.displayName).toBe('Announced');
  });
});

describe('avatars', () => {
  it('loads pictures only from the avatar host, for valid handles only, URL-encoded', () => {
    expect(avatarUrlFor('night-owl', 'md')).toBe('https://github.com/night-owl.png?size=256');
    expect(avatarUrlFor('night-owl', 'sm')).toBe('https://github.com/night-owl.png?size=128');
    for (const bad of ['../x', 'a b', '-lead', 'trail-', 'dou--ble', 'x'.repeat(40), '%2e%2e']) expect(avatarUrlFor(bad, 'sm')).toBeNull();
    expect(trustedAvatarUrl('https://github.com/u.png')).toBe('https://github.com/u.png');
    expect(trustedAvatarUrl('https://evil.example/u.png')).toBeNull();
    expect(trustedAvatarUrl('http://github.com/u.png')).toBeNull();
    expect(trustedAvatarUrl('javascript:alert(1)')).toBeNull();
  });

  it('falls back to initials when the picture fails, and to "?" without a handle', () => {
    const { rerender, container } = render(<HandleAvatar handle="octocat" />);
    expect(container.querySelector('img')!.getAttribute('src')).toBe('https://github.com/octocat.png?size=128');
    fireEvent.error(container.querySelector('img')!);
    expect(screen.getByRole('img', { name: 'octocat' }).textContent).toBe('OC');
    rerender(<HandleAvatar handle={null} />);
    expect(screen.getByRole('img', { name: '?' }).textContent).toBe('?');
  });
});
