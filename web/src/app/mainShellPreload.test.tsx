// Started with a project to open, the main screen's code is requested while the project opens,
// not after: the task list then does not wait for it.
import { render, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';

import { installIpc } from '../testing/fakeHost';
import { Root } from './Root';

const mainShell = vi.hoisted(() => ({ loaded: false }));
vi.mock('../features/shell/MainShell', () => {
  mainShell.loaded = true;
  return { default: () => <nav className="sidebar" /> };
});

describe('the main screen code at start-up', () => {
  it('loads while the initial project is still opening', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const { postMessage } = installIpc({
      get_initial_path: { value: '/repo' },
      get_build_info: { value: { version: '1', buildTimestamp: '', environment: 'test' } },
      get_builder_identity: { value: null },
      get_recent_projects: { value: [] },
      list_pty_sessions: { value: [] },
    });
    const answer = postMessage.getMockImplementation();
    // The project never finishes opening.
    postMessage.mockImplementation((text: string) =>
      JSON.parse(text).cmd === 'open_project' ? new Promise(() => undefined) : answer!(text),
    );
    render(<Root />);
    const asked = () => postMessage.mock.calls.map(([text]) => JSON.parse(text as string).cmd);
    await waitFor(() => expect(asked()).toContain('open_project'));
    await waitFor(() => expect(mainShell.loaded).toBe(true));
  });
});
