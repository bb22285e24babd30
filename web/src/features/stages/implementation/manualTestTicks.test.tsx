import { fireEvent, render, screen } from '@testing-library/react';
import { flushSync } from 'react-dom';
import { afterEach, describe, expect, it } from 'vitest';

import { resetStoresForSwitch } from '../../../app/projectFlow';
import { ManualTestsPanel } from './ProgressPanes';
import { useManualTestChecks } from './progressModel';

const list = (timestamp: string) => [
  { type: 'manual_tests', phase: 0, phase_title: 'Theme toggle', timestamp, items: [{ description: 'Open settings' }, { description: 'Reload' }] },
];

const header = () => document.querySelector('.preview__header')?.textContent ?? '';

describe('manual test ticks', () => {
  afterEach(() => useManualTestChecks.setState({ checks: {} }));

  it('keeps a tick made while the panel is drawn again under the click', () => {
    const panel = (events: unknown) => <ManualTestsPanel taskId="t1" events={events} currentPhase={1} selectedPhase={null} />;
    const view = render(panel(list('2026-01-01T00:00:00Z')));
    const box = screen.getAllByRole('checkbox')[0] as HTMLInputElement;
    // A report from the agent arrives as the builder clicks: the panel is drawn again, with the
    // box's old state, after the browser ticked it and before the page handles the click.
    const redraw = () => flushSync(() => view.rerender(panel(list('2026-01-01T00:00:01Z'))));
    document.addEventListener('click', redraw, { capture: true, once: true });
    fireEvent.click(box);
    expect(box.checked).toBe(true);
    expect(header()).toContain('1 of 2 checked');
    fireEvent.click(box);
    expect(box.checked).toBe(false);
    expect(header()).toContain('0 of 2 checked');
  });

  it("shows another project's task with its own ticks only, after a project switch", () => {
    const panel = (events: unknown) => <ManualTestsPanel taskId="t1" events={events} currentPhase={1} selectedPhase={null} />;
    const view = render(panel(list('2026-01-01T00:00:00Z')));
    fireEvent.click(screen.getAllByRole('checkbox')[0]);
    expect(header()).toContain('1 of 2 checked');
    view.unmount();

    // The other project (a second clone of the repository) holds the same task, list and phase,
    // with the second item ticked at an earlier approval attempt.
    resetStoresForSwitch();
    const persisted = { type: 'manual_tests_checks_persisted', phase: 0, checked_indices: [1], timestamp: '2026-01-01T00:01:00Z' };
    render(panel([...list('2026-01-01T00:00:00Z'), persisted]));
    const boxes = screen.getAllByRole('checkbox') as HTMLInputElement[];
    expect(boxes.map((b) => b.checked)).toEqual([false, true]);
    expect(header()).toContain('1 of 2 checked');
  });
});
