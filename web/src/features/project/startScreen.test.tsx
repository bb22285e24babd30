import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';

import { resetStoresForSwitch } from '../../app/projectFlow';
import { installIpc, type Answer } from '../../testing/fakeHost';
import { StartScreen } from './StartScreen';

const recent = [
  { path: '/work/alpha', name: 'alpha', openedAt: '2026-01-02T00:00:00Z' },
  { path: '/work/b "c"', name: 'b "c"', openedAt: '2026-01-01T00:00:00Z' },
];

// The open call answers when the test says so.
function host(openAnswer: Answer) {
  let finish: () => void = () => undefined;
  const opened = new Promise<void>((resolve) => (finish = resolve));
  const ipc = installIpc({
    get_recent_projects: { value: recent },
    get_build_info: { value: { version: '1.0.0', buildTimestamp: '', environment: 'production' } },
    get_builder_identity: { value: null },
    'plugin:dialog|open': { value: '/work/picked' },
    open_project: () => openAnswer,
    scan_repo: () => openAnswer,
  });
  const postMessage = ipc.postMessage.getMockImplementation()!;
  ipc.postMessage.mockImplementation(async (text: string) => {
    if (JSON.parse(text).cmd === 'open_project') await opened;
    return postMessage(text);
  });
  return { ...ipc, finish };
}

describe('start screen', () => {
  afterEach(() => resetStoresForSwitch());

  it('shows the word mark, the line, the button and the recent projects by name and path', async () => {
    host({ value: { path: '/work/alpha', hasQuorvel: true } });
    render(<StartScreen />);
    expect(screen.getByRole('img', { name: 'quorvel>' })).toBeTruthy();
    expect(screen.getByText('Open a repository to get started')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Open repository' })).toBeTruthy();
    const list = await screen.findByRole('region', { name: 'Recent projects' });
    expect(within(list).getAllByRole('button').map((b) => b.getAttribute('aria-label'))).toEqual(['alpha — /work/alpha', 'b "c" — /work/b "c"']);
  });

  it('says "Opening..." and holds every way in while a chosen folder opens, then shows a failure in the error line', async () => {
    const { sent, finish } = host({ error: 'Path is not a directory: /work/picked' });
    render(<StartScreen />);
    await screen.findByRole('button', { name: 'alpha — /work/alpha' });
    fireEvent.click(screen.getByRole('button', { name: 'Open repository' }));
    const opening = await screen.findByRole('button', { name: 'Opening...' });
    expect((opening as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole('button', { name: 'alpha — /work/alpha' }) as HTMLButtonElement).disabled).toBe(true);
    expect(sent.find((m) => m.cmd === 'plugin:dialog|open')?.args).toEqual({ options: { directory: true, multiple: false, title: 'Select repository folder' } });
    await act(async () => finish());
    expect((await screen.findByRole('alert')).textContent).toBe('Path is not a directory: /work/picked');
    await waitFor(() => expect((screen.getByRole('button', { name: 'Open repository' }) as HTMLButtonElement).disabled).toBe(false));
    expect(sent.filter((m) => m.cmd === 'open_project').map((m) => m.args)).toEqual([{ path: '/work/picked' }]);
  });
});
