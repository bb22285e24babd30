import { act, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it } from 'vitest';

import { ManualTestPhaseStrip } from './ProgressPanes';

// Phases 1 and 2 approved, 3 current, 4 not reached yet.
const events = [
  { type: 'phase_approved', phase: 0 },
  { type: 'phase_approved', phase: 1 },
];

function Strip({ initial, current = 3 }: { initial: number | null; current?: number }) {
  const [selected, setSelected] = useState<number | null>(initial);
  return <ManualTestPhaseStrip currentPhase={current} totalPhases={4} selectedPhase={selected} events={events} onSelectPhase={setSelected} />;
}

const stops = () => screen.getAllByRole('tab').filter((tab) => tab.tabIndex === 0).map((tab) => tab.textContent?.trim());

describe('manual test phase strip', () => {
  it.each([
    ['the chosen phase', 1, 3, ['Phase 1']],
    ['the current phase when none is chosen', null, 3, ['Phase 3']],
    ['the first approved phase when the current one is past the end', null, 5, ['Phase 1']],
  ])('is reached by Tab on %s', (_name, initial, current, expected) => {
    render(<Strip initial={initial} current={current} />);
    expect(stops()).toEqual(expected);
  });

  it('moves with the arrow keys among the phases that can be chosen, wrapping, and chooses them', () => {
    render(<Strip initial={null} />);
    const tab = (name: string) => screen.getByRole('tab', { name: new RegExp(`${name}$`) });
    act(() => tab('Phase 3').focus());
    // Phase 4 is not reached yet: the movement wraps past it to phase 1.
    fireEvent.keyDown(tab('Phase 3'), { key: 'ArrowRight' });
    expect(document.activeElement).toBe(tab('Phase 1'));
    expect(tab('Phase 1').getAttribute('aria-selected')).toBe('true');
    fireEvent.keyDown(tab('Phase 1'), { key: 'ArrowLeft' });
    expect(document.activeElement).toBe(tab('Phase 3'));
    fireEvent.keyDown(tab('Phase 3'), { key: 'ArrowLeft' });
    expect(document.activeElement).toBe(tab('Phase 2'));
    expect(stops()).toEqual(['Phase 2']);
  });
});
