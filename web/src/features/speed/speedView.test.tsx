import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';

import { resetStoresForSwitch } from '../../app/projectFlow';
import { useAppStore } from '../../app/stores/appStore';
import { installHostRegistry, installIpc, removeIpc } from '../../testing/fakeHost';
import { useIdentityStore } from '../identity/identityStore';
import { chartGeometry, tooltipBox } from './SpeedChart';
import SpeedView, { CONTRIBUTOR_KEY, RANGE_KEY } from './SpeedView';
import type { ChartBucket } from './speedMetrics';

function dayAgo(days: number, hours = 10): string {
  const d = new Date();
  d.setDate(d.getDate() - days);
  d.setHours(hours, 0, 0, 0);
  return d.toISOString();
}

function task(id: string, status: string, updatedAt: string, extra: Record<string, unknown> = {}) {
  return {
    id,
    title: `Title ${id}`,
    stage: 'release',
    status,
    type: 'task',
    phase: 1,
    totalPhases: 3,
    priority: 'medium',
    mode: 'standard',
    createdAt: new Date(Date.parse(updatedAt) - 24 * 3_600_000).toISOString(),
    updatedAt,
    isLoopedBack: false,
    currentStageStatus: null,
    needsYouSince: null,
    followsFrom: null,
    followedUpBy: [],
    ...extra,
  };
}

function mount(tasks: ReturnType<typeof task>[], handle: string | null = 'ada') {
  installHostRegistry();
  const ipc = installIpc({
    list_tasks: { value: tasks },
    resolve_github_identity: { value: handle ? { handle, source: 'config' } : null },
  });
  useIdentityStore.setState({ githubHandle: handle ? { handle, source: 'config' } : null });
  render(<SpeedView />);
  return ipc;
}

afterEach(() => {
  resetStoresForSwitch();
  useIdentityStore.setState({ githubHandle: null });
  localStorage.clear();
  removeIpc();
});

describe('speed view', () => {
  it('shows the sample behind the first-run card until three tasks are completed', async () => {
    mount([task('a', 'completed', dayAgo(1)), task('b', 'completed', dayAgo(2)), task('c', 'review', dayAgo(1))]);
    const bar = await screen.findByRole('progressbar', { name: 'Tasks shipped toward unlocking statistics' });
    expect(bar.getAttribute('aria-valuenow')).toBe('2');
    expect(bar.getAttribute('style')).toContain('--first-run-progress: 67%');
    expect(screen.getByText('Ship 3 tasks to start collecting statistics')).toBeTruthy();
    expect(screen.getByText('2 of 3 tasks shipped to start collecting statistics')).toBeTruthy();
    // The sample is drawn but hidden from assistive technology.
    expect(screen.queryByRole('group', { name: /^Total points/ })).toBeNull();
  });

  it('says so when nothing was shipped in the range, by the builder in "Just me"', async () => {
    mount(['a', 'b', 'c'].map((id) => task(id, 'completed', dayAgo(100))));
    await screen.findByText('no tasks shipped in this range');
    fireEvent.click(screen.getByRole('radio', { name: 'Just me' }));
    expect(screen.getByText('no tasks shipped in this range by you')).toBeTruthy();
    expect(localStorage.getItem(CONTRIBUTOR_KEY)).toBe('me');
    fireEvent.click(screen.getByRole('radio', { name: 'All' }));
    expect(await screen.findByRole('group', { name: 'Total points: 6' })).toBeTruthy();
    expect(JSON.parse(localStorage.getItem(RANGE_KEY)!)).toEqual({ kind: 'preset', value: 'all' });
  });

  it('shows the figures, the delta and a week anchored from the table in the timeline', async () => {
    const tasks = [
      task('n1', 'completed', dayAgo(0)),
      task('n2', 'completed', dayAgo(1)),
      task('n3', 'completed', dayAgo(2)),
      task('n4', 'completed', dayAgo(15)),
      task('p1', 'completed', dayAgo(40)),
    ];
    mount(tasks);
    const points = await screen.findByRole('group', { name: 'Total points: 8' });
    expect(points).toBeTruthy();
    expect(screen.getByLabelText('prior period delta +300%').textContent).toBe('+300% vs prev');
    expect(screen.getByRole('img', { name: /^Points and tasks over \d+ weekly buckets\. Peak \d+ points\.$/ })).toBeTruthy();

    const table = screen.getByRole('table', { name: 'Weekly breakdown' });
    const rows = within(table).getAllByRole('row').slice(1);
    fireEvent.click(rows[rows.length - 1]);
    expect(rows[rows.length - 1].getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByText(/^Showing week of .* · 1 task$/)).toBeTruthy();
    fireEvent.click(screen.getByText('n4', { exact: false }));
    expect(useAppStore.getState().activeTabId).toBe('n4');
    fireEvent.click(screen.getByRole('button', { name: 'Show all in range' }));
    expect(screen.queryByText(/^Showing week of/)).toBeNull();
  });

  it('commits a custom date on leaving the field and asks for a handle when none is known', async () => {
    mount(['a', 'b', 'c'].map((id) => task(id, 'completed', '2026-03-10T10:00:00Z')), null);
    await waitFor(() => expect(screen.getByRole('status').textContent).toContain('Set your GitHub handle in Settings'));
    fireEvent.click(screen.getByRole('radio', { name: 'Custom…' }));
    const group = screen.getByRole('group', { name: 'Custom date range' });
    const from = within(group).getByLabelText('From');
    fireEvent.change(from, { target: { value: '2026-03-01' } });
    expect(JSON.parse(localStorage.getItem(RANGE_KEY)!).from).not.toBe('2026-03-01');
    fireEvent.blur(from, { target: { value: '2026-03-01' } });
    const to = within(group).getByLabelText('To');
    fireEvent.change(to, { target: { value: '2026-03-31' } });
    fireEvent.keyDown(to, { key: 'Enter' });
    expect(JSON.parse(localStorage.getItem(RANGE_KEY)!)).toEqual({ kind: 'custom', from: '2026-03-01', to: '2026-03-31' });
    expect(await screen.findByRole('group', { name: 'Total points: 6' })).toBeTruthy();
  });
});

describe('chart geometry', () => {
  const bucket = (i: number): ChartBucket => ({ key: `k${i}`, label: `L${i}`, pointsTotal: i, taskCount: 1, activeDays: 1 });
  it.each([
    [1, 1, 360],
    [14, 1, 44],
    [15, 2, 44],
    [30, 3, 44],
  ])('with %i buckets labels every %i-th and starts at x %i', (n, every, x0) => {
    const geo = chartGeometry(Array.from({ length: n }, (_, i) => bucket(i)));
    expect(geo.labelEvery).toBe(every);
    expect(geo.x(0)).toBe(x0);
    if (n > 1) expect(geo.x(n - 1)).toBe(676);
  });

  it('puts the tooltip left of a dot near the right edge and keeps it inside the plot', () => {
    expect(tooltipBox(100, 40)).toEqual({ x: 110, y: 32 });
    expect(tooltipBox(600, 200)).toEqual({ x: 458, y: 107 });
  });
});
