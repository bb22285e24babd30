import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { useAppStore } from '../../app/stores/appStore';
import { emit, installHostRegistry, installIpc, removeIpc, type Answer } from '../../testing/fakeHost';
import { NO_UPDATE_TO_INSTALL, PROGRESS_EVENT, installPendingUpdate, versionNewer } from './updater';
import { INSTALL_FAILED_FALLBACK, useUpdaterStore } from './updaterStore';
import { UpdatePrompt } from './UpdatePrompt';

const initial = useUpdaterStore.getState();

function update(version: string, body: string | null = 'Faster task lists.') {
  return { value: { rid: 7, version, currentVersion: '0.9.2', date: null, body } };
}

// A host whose check answers the given updates in turn, and whose install reports `progress`.
function host(checks: Answer[], install: Answer = { value: null }, progress: Array<[string, object]> = []) {
  let n = 0;
  return installIpc({
    'plugin:updater|check': () => checks[Math.min(n++, checks.length - 1)],
    'plugin:updater|download_and_install': () => {
      for (const [event, data] of progress) emit(PROGRESS_EVENT, { rid: 7, event, data });
      return install;
    },
    'plugin:process|restart': { value: null },
  });
}

beforeEach(() => {
  installHostRegistry();
  useUpdaterStore.setState(initial, true);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  removeIpc();
  vi.restoreAllMocks();
});

describe('version order', () => {
  it.each([
    ['1.10.0', '1.9.9', true],
    ['1.2', '1.2.0', false],
    ['1.2.x', '1.2.0', false],
    ['1.2.0', '1.2.x', false],
    ['1.2.1', '1.2.x', true],
    ['0.9.2', '0.10.0', false],
  ])('%s newer than %s: %s', (a, b, newer) => {
    expect(versionNewer(a, b)).toBe(newer);
  });
});

describe('updater store', () => {
  it('keeps a put-away version as a pill until a newer one is found', async () => {
    host([update('1.4.0'), update('1.4.0'), { value: null }, update('1.5.0')]);
    const store = useUpdaterStore.getState();
    await store.check();
    expect(useUpdaterStore.getState()).toMatchObject({ status: 'available', info: { version: '1.4.0' }, deferred: false });
    store.defer();
    expect(useUpdaterStore.getState()).toMatchObject({ deferred: true, dismissedVersion: '1.4.0' });
    await store.check();
    expect(useUpdaterStore.getState()).toMatchObject({ status: 'available', deferred: true });
    await store.check(); // nothing found: the pill stays
    expect(useUpdaterStore.getState()).toMatchObject({ status: 'available', deferred: true, info: { version: '1.4.0' } });
    await store.check();
    expect(useUpdaterStore.getState()).toMatchObject({ info: { version: '1.5.0' }, deferred: false, dismissedVersion: null });
  });

  it('clears itself when nothing is found and nothing was put away, and a failed check is silent', async () => {
    host([update('2.0.0'), { error: 'HTTP request failed: timed out' }]);
    await useUpdaterStore.getState().check();
    await useUpdaterStore.getState().check();
    expect(useUpdaterStore.getState()).toMatchObject({ status: 'idle', info: null });
    expect(console.warn).toHaveBeenCalledWith('[updater] check failed (silent):', 'HTTP request failed: timed out');
  });

  it('installs with progress and restarts; without a length it shows 0 % until the end', async () => {
    const seen: number[] = [];
    const ipc = host([update('2.0.0')], { value: null }, [
      ['Started', { contentLength: null }],
      ['Progress', { chunkLength: 500 }],
      ['Finished', {}],
    ]);
    await useUpdaterStore.getState().check();
    const stop = useUpdaterStore.subscribe((s) => seen.push(s.downloadProgress));
    await useUpdaterStore.getState().downloadAndInstall();
    stop();
    expect(seen).toContain(0);
    expect(seen.filter((p) => p > 0 && p < 100)).toEqual([]);
    expect(useUpdaterStore.getState()).toMatchObject({ status: 'ready', downloadProgress: 100 });
    expect(ipc.sent.map((m) => m.cmd)).toEqual(['plugin:updater|check', 'plugin:updater|download_and_install', 'plugin:process|restart']);
    expect(ipc.sent[1].args).toEqual({ rid: 7 });
  });

  it('reports percent of the announced length', async () => {
    const seen: number[] = [];
    host([update('2.0.0')]);
    await useUpdaterStore.getState().check();
    host([update('2.0.0')], { value: null }, [
      ['Started', { contentLength: 1000 }],
      ['Progress', { chunkLength: 250 }],
      ['Progress', { chunkLength: 1000 }],
      ['Finished', {}],
    ]);
    await installPendingUpdate((p) => seen.push(p));
    expect(seen).toEqual([0, 25, 100, 100]);
  });

  it('shows a failed install, falls back to a clear text, and retries', async () => {
    host([update('2.0.0')], { error: '  ' });
    await useUpdaterStore.getState().check();
    await useUpdaterStore.getState().downloadAndInstall();
    expect(useUpdaterStore.getState()).toMatchObject({ status: 'error', error: INSTALL_FAILED_FALLBACK });
    host([update('2.0.0')], { error: "The update's signature does not verify; the update was not installed" });
    await useUpdaterStore.getState().check(); // a check is allowed from the error state
    await useUpdaterStore.getState().retry();
    expect(useUpdaterStore.getState().error).toBe("The update's signature does not verify; the update was not installed");
  });

  it('refuses to install without a found update', async () => {
    installIpc({ 'plugin:updater|check': { value: null } });
    await useUpdaterStore.getState().check();
    await expect(installPendingUpdate(() => undefined)).rejects.toThrow(NO_UPDATE_TO_INSTALL);
  });
});

describe('update prompt', () => {
  afterEach(() => act(() => useAppStore.setState({ sidebarCollapsed: false })));

  it('shows the card, puts it away as a pill and opens it again', async () => {
    host([update('1.4.0')]);
    await act(() => useUpdaterStore.getState().check());
    render(<UpdatePrompt />);
    expect(screen.getByText('Update available')).toBeTruthy();
    expect(screen.getByText('v1.4.0')).toBeTruthy();
    expect(screen.getByText('View changelog')).toBeTruthy();
    fireEvent.click(screen.getByLabelText('Dismiss update notice'));
    fireEvent.click(screen.getByLabelText('Update v1.4.0 ready — open'));
    expect(screen.getByText('Update now')).toBeTruthy();
  });

  it('shows the failure with Retry, and only a rail button with its pip when collapsed', async () => {
    host([update('1.4.0', null)]);
    await act(() => useUpdaterStore.getState().check());
    act(() => useUpdaterStore.setState({ status: 'error', error: 'boom' }));
    render(<UpdatePrompt />);
    expect(screen.getByRole('alert').textContent).toContain('Update failed');
    expect(screen.getByText('Retry')).toBeTruthy();
    expect(screen.queryByText('View changelog')).toBeNull();
    act(() => {
      useUpdaterStore.setState({ status: 'available', error: null });
      useAppStore.setState({ sidebarCollapsed: true });
    });
    expect(screen.getByLabelText('Update v1.4.0 ready — expand sidebar')).toBeTruthy();
    expect(screen.getByTestId('update-pip')).toBeTruthy();
    expect(screen.queryByText('Update now')).toBeNull();
  });
});
