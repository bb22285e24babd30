import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { useBacklogStore } from '../features/backlog/backlogStore';
import { CompletionView } from '../features/stages/CompletionView';
import type { TaskFull } from '../ipc/types';
import { installIpc } from '../testing/fakeHost';
import { COPIED_MS, useLinkHandling } from './linkHandling';

function Handlers({ html }: { html: string }) {
  useLinkHandling();
  return <div data-testid="content" dangerouslySetInnerHTML={{ __html: html }} />;
}

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  useBacklogStore.getState().reset();
});

describe('page links and copy buttons', () => {
  it('opens web links in the browser before the page sees the click, and keeps others in place', () => {
    const { sent } = installIpc({ 'plugin:shell|open': { value: null } });
    const inner = vi.fn();
    render(<Handlers html={'<a href="https://example.org/x"><span>web</span></a><a href="file:///etc/passwd">file</a>'} />);
    screen.getByTestId('content').addEventListener('click', inner);
    const web = new MouseEvent('click', { bubbles: true, cancelable: true });
    screen.getByText('web').dispatchEvent(web);
    expect(web.defaultPrevented).toBe(true);
    expect(inner).not.toHaveBeenCalled();
    const file = new MouseEvent('click', { bubbles: true, cancelable: true });
    screen.getByText('file').dispatchEvent(file);
    expect(file.defaultPrevented).toBe(true);
    expect(sent.map((m) => [m.cmd, m.args])).toEqual([['plugin:shell|open', { path: 'https://example.org/x' }]]);
  });

  it('copies the source of a code block and marks the button until the timer after the last copy', async () => {
    vi.useFakeTimers();
    const written: string[] = [];
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: { writeText: (text: string) => (written.push(text), Promise.resolve()) },
    });
    render(
      <Handlers
        html={
          '<div class="code-block" data-source="make test"><button data-copy>a</button></div>' +
          '<div class="code-block"><button data-copy>b</button><pre><code>ls -la</code></pre></div>'
        }
      />,
    );
    const a = screen.getByText('a');
    fireEvent.click(a);
    await vi.advanceTimersByTimeAsync(COPIED_MS - 500);
    fireEvent.click(a);
    await vi.advanceTimersByTimeAsync(COPIED_MS - 100);
    expect(a.dataset.state).toBe('copied');
    await vi.advanceTimersByTimeAsync(200);
    expect(a.dataset.state).toBeUndefined();
    fireEvent.click(screen.getByText('b'));
    await vi.advanceTimersByTimeAsync(0);
    expect(written).toEqual(['make test', 'make test', 'ls -la']);

    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText: () => Promise.reject(new Error('denied')) } });
    const b = screen.getByText('b');
    await vi.advanceTimersByTimeAsync(COPIED_MS);
    fireEvent.click(b);
    await vi.advanceTimersByTimeAsync(0);
    expect(b.dataset.state).toBeUndefined();
  });
});

describe('completion view', () => {
  it('captures an idea from the empty "What\'s next"; a refused save keeps the text and says why', async () => {
    const item = { id: 'bli-1', rawText: 'Dark mode', title: '', type: 'task', labels: [], dependsOn: [], groomingStatus: 'pending', createdAt: '2026-12-13T10:00:00Z' };
    let answer: { value: unknown } | { error: unknown } = { error: 'No project is open' };
    const { sent } = installIpc({ create_backlog_item: () => answer });
    const task = { id: 'task-1', title: 'Ship it', status: 'completed', stage: 'release', createdAt: '2026-12-13T10:00:00Z', events: [], body: '' } as unknown as TaskFull;
    render(<CompletionView task={task} />);
    expect(screen.getByText(/No adjacent items in the backlog yet\./).textContent).toBe(
      "No adjacent items in the backlog yet. Capture an idea to populate this section.",
    );
    fireEvent.click(screen.getByRole('button', { name: 'Capture an idea' }));
    fireEvent.change(screen.getByLabelText('Idea'), { target: { value: 'Dark mode' } });
    fireEvent.keyDown(screen.getByLabelText('Idea'), { key: 'Enter', ctrlKey: true });
    expect((await screen.findByRole('alert')).textContent).toBe('No project is open');
    expect((screen.getByLabelText('Idea') as HTMLTextAreaElement).value).toBe('Dark mode');
    answer = { value: item };
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(screen.queryByRole('dialog', { name: 'Capture an idea' })).toBeNull());
    expect(sent.filter((m) => m.cmd === 'create_backlog_item')).toHaveLength(2);
    expect(useBacklogStore.getState().items['bli-1']).toBeTruthy();
  });
});
