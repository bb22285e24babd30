import { fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { setCrashReportClient } from '../../app/observability/crashReporter';
import { installIpc } from '../../testing/fakeHost';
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
