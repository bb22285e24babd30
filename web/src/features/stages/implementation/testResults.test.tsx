import { act, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { TestResultsPanel } from './ProgressPanes';

describe('test results pane', () => {
  afterEach(() => vi.useRealTimers());

  it('ages the run times with the clock while the log stays as it is', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const at = (ago: number) => new Date(Date.now() - ago).toISOString();
    const events = [
      { type: 'test_results', phase: 0, passed: 3, failed: 0, skipped: 0, timestamp: at(30 * 60_000) },
      { type: 'test_results', phase: 1, passed: 4, failed: 0, skipped: 0, timestamp: at(10_000) },
    ];
    render(<TestResultsPanel events={events} currentPhase={2} />);
    const pane = screen.getByRole('complementary', { name: 'Test results' });
    expect(pane.textContent).toContain('Phase 2 · just now');
    expect(pane.textContent).toContain('30m ago');

    await act(async () => {
      await vi.advanceTimersByTimeAsync(2 * 60 * 60_000);
    });
    expect(pane.textContent).toContain('Phase 2 · 2h ago');
    expect(pane.textContent).not.toContain('just now');
    expect(pane.textContent).not.toContain('30m ago');
  });
});
