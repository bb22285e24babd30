import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { App } from './App';
import { emit, installHostRegistry, installIpc, removeIpc, type Answer } from './testing/fakeHost';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const BUILD_INFO = { version: '0.9.2', buildTimestamp: '2025-01-02T03:04:05Z', environment: 'production' };
const CACHED = {
  source: 'git-config',
  login: 'ada',
  displayName: 'Ada Lovelace',
  email: 'ada@example.com',
  avatarUrl: null,
  resolvedAt: '2025-01-01T00:00:00Z',
};
const ANNOUNCED = { source: 'device_id', display_name: 'Local builder', resolved_at: '2025-01-02T00:00:00Z' };

describe('App', () => {
  let container: HTMLDivElement;
  let root: Root;

  beforeEach(() => {
    installHostRegistry();
    delete document.documentElement.dataset.ready;
    container = document.createElement('div');
    document.body.append(container);
    root = createRoot(container);
  });
  afterEach(async () => {
    await act(async () => root.unmount());
    container.remove();
    removeIpc();
    vi.restoreAllMocks();
  });

  const text = (id: string) => container.querySelector(`#${id}`)?.textContent;

  async function mount(answers: Record<string, Answer>) {
    const ipc = installIpc(answers);
    await act(async () => root.render(<App />));
    return ipc;
  }

  it('marks the page ready and shows the name with the build information from the backend', async () => {
    const { sent } = await mount({ get_build_info: { value: BUILD_INFO }, get_builder_identity: { value: CACHED } });
    expect(document.documentElement.dataset.ready).toBe('1');
    expect(text('build-info')).toBe('quorvel 0.9.2 (built 2025-01-02T03:04:05Z, production)');
    expect(sent).toContainEqual({ cmd: 'get_build_info' });
  });

  it('shows the announced builder, which wins over the cached identity', async () => {
    await mount({ get_build_info: { value: BUILD_INFO }, get_builder_identity: { value: CACHED } });
    expect(text('builder-name')).toBe('Ada Lovelace');
    await act(async () => emit('quorvel:identity-resolved', ANNOUNCED));
    const name = container.querySelector('#builder-name')!;
    expect(name.textContent).toBe('Local builder');
    expect(name.getAttribute('data-origin')).toBe('event');
  });

  it('keeps an announcement that arrives before the cached identity is answered', async () => {
    let answerCached: (value: string) => void = () => {};
    installIpc({ get_build_info: { value: BUILD_INFO } });
    const postMessage = window.webkit!.messageHandlers!.ipc!.postMessage as ReturnType<typeof vi.fn>;
    const answerBuildInfo = postMessage.getMockImplementation()!;
    postMessage.mockImplementation((message: string) =>
      JSON.parse(message).cmd === 'get_builder_identity'
        ? new Promise<string>((resolve) => (answerCached = resolve))
        : answerBuildInfo(message),
    );
    await act(async () => root.render(<App />));
    await act(async () => emit('quorvel:identity-resolved', ANNOUNCED));
    await act(async () => answerCached(JSON.stringify(CACHED)));
    expect(text('builder-name')).toBe('Local builder');
  });

  it('shows the failure text when the build information cannot be had', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    await mount({});
    expect(text('build-info')).toBe('Command get_build_info not found');
    expect(error).toHaveBeenCalledWith('[quorvel] get_build_info failed:', 'Command get_build_info not found');
    expect(text('builder-name')).toBe('');
  });
});
