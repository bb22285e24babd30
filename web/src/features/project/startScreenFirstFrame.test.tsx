// The start screen's first frame: drawn from the answers handed in with the page when there are
// some, asked of the backend when there are none.
import { act, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { installIpc, removeIpc } from '../../testing/fakeHost';
import { STARTUP_ELEMENT_ID } from '../../ipc/startup';

const recent = [{ path: '/work/alpha', name: 'alpha', openedAt: '2026-01-02T03:04:05Z' }];
const build = { version: '1.2.3', buildTimestamp: '2026-01-01', environment: 'production' };
const builder = {
  source: 'git',
  login: null,
  displayName: 'Ada Builder',
  email: null,
  avatarUrl: null,
  resolvedAt: '2026-01-01T00:00:00Z',
};

function handIn(answers: Record<string, unknown> | null): void {
  document.getElementById(STARTUP_ELEMENT_ID)?.remove();
  if (!answers) return;
  const block = document.createElement('script');
  block.type = 'application/json';
  block.id = STARTUP_ELEMENT_ID;
  block.textContent = JSON.stringify({ gpu: false, answers });
  document.head.appendChild(block);
}

// The page's modules as a fresh page load sees them: stores read the handed-in answers as they
// are created.
async function freshPage() {
  vi.resetModules();
  const [{ StartScreen }, { useAppStore }] = await Promise.all([
    import('./StartScreen'),
    import('../../app/stores/appStore'),
  ]);
  return { StartScreen, useAppStore };
}

afterEach(() => {
  handIn(null);
  removeIpc();
});

describe('the start screen first frame', () => {
  it('shows the handed-in recent projects, build and builder before any command is answered', async () => {
    handIn({ get_initial_path: null, get_recent_projects: recent, get_build_info: build, get_builder_identity: builder });
    // The backend never answers: everything on screen came with the page.
    const { sent, postMessage } = installIpc();
    postMessage.mockImplementation(() => new Promise(() => undefined));
    const { StartScreen, useAppStore } = await freshPage();
    expect(useAppStore.getState().view).toBe('open-project');
    render(<StartScreen />);
    expect(screen.getByRole('button', { name: /alpha/ })).toBeTruthy();
    expect(document.getElementById('build-info')?.textContent).toBe('quorvel 1.2.3 (built 2026-01-01, production)');
    expect(document.getElementById('builder-name')?.textContent).toBe('Ada Builder');
    // The screen's own calls took the handed-in answers instead of going out.
    expect(sent.map((m) => m.cmd)).toEqual([]);
  });

  it('asks the backend for what was not handed in, starting from the spinner', async () => {
    handIn(null);
    const { sent } = installIpc({ get_recent_projects: { value: recent }, get_build_info: { value: build } });
    const { StartScreen, useAppStore } = await freshPage();
    expect(useAppStore.getState().view).toBe('loading');
    await act(async () => {
      render(<StartScreen />);
    });
    expect(screen.getByRole('button', { name: /alpha/ })).toBeTruthy();
    expect(document.getElementById('build-info')?.textContent).toContain('1.2.3');
    expect(sent.map((m) => m.cmd).sort()).toEqual(['get_build_info', 'get_recent_projects']);
  });

  it('keeps the spinner when the start-up opens a project', async () => {
    handIn({ get_initial_path: '/work/alpha' });
    installIpc();
    const { useAppStore } = await freshPage();
    expect(useAppStore.getState().view).toBe('loading');
  });
});
