import { cleanup, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';

import { installIpc } from '../../../testing/fakeHost';
import { resetTaskDetailCache } from '../../tasks/taskDetail';
import { MAX_DRAWN_PHASES } from './implementationModel';
import { ImplementationOverview } from './PhaseParts';
import { ImplementationProgressPanel, ManualTestPhaseStrip } from './ProgressPanes';

// The phase count is the task record's, which anyone who commits to the project can set: the
// largest a record can hold must not freeze the window, and the count still shows as recorded.
const HUGE = 4294967295;

describe('a task whose record plans more phases than can be drawn', () => {
  afterEach(() => {
    cleanup();
    resetTaskDetailCache();
  });

  it('draws the first phases of the progress panel, the phase strip and the overview', async () => {
    render(
      <ImplementationProgressPanel
        taskId="t1"
        completedPhases={0}
        totalPhases={HUGE}
        events={[]}
        loopBackHistory={[]}
        phaseOutcomes={new Map()}
        phases={[]}
      />,
    );
    expect(screen.getByText(`Phase 1 of ${HUGE}`)).toBeTruthy();
    expect(document.querySelectorAll('.phase-rows > *')).toHaveLength(MAX_DRAWN_PHASES);
    cleanup();

    render(<ManualTestPhaseStrip currentPhase={1} totalPhases={HUGE} selectedPhase={null} events={[]} onSelectPhase={() => undefined} />);
    expect(screen.getAllByRole('tab')).toHaveLength(MAX_DRAWN_PHASES);
    cleanup();

    installIpc({
      read_task: { value: { id: 't1', title: 'Add login', stage: 'implementation', status: 'active', type: 'task', phase: 0, totalPhases: HUGE, body: '', events: [] } },
    });
    render(<ImplementationOverview taskId="t1" onStart={() => undefined} starting={false} />);
    await waitFor(() => expect(screen.getByText(`Phase 1 of ${HUGE}`)).toBeTruthy());
    expect(document.querySelectorAll('.overview__dot')).toHaveLength(MAX_DRAWN_PHASES);
  });
});

describe('the progress panel of a task nothing runs on any more', () => {
  afterEach(cleanup);

  const panel = (stopped: boolean, phaseStatus?: string) => (
    <ImplementationProgressPanel
      taskId="t1"
      completedPhases={0}
      totalPhases={2}
      events={[]}
      loopBackHistory={[{ fromStage: 'implementation', reason: 'Re-opened' }]}
      phaseOutcomes={new Map()}
      phases={[]}
      phaseStatus={phaseStatus}
      stopped={stopped}
    />
  );
  const pills = () => Array.from(document.querySelectorAll('.pill')).map((p) => p.textContent);

  it('shows the phase and the fix under way as stopped, not running, with nothing pulsing', () => {
    render(panel(true));
    expect(pills()).toEqual(['stopped', 'stopped']);
    expect(document.querySelector('.pulse-dot')).toBeNull();
    cleanup();

    render(panel(false));
    expect(pills()).toEqual(['running', 'running']);
    expect(document.querySelectorAll('.pulse-dot')).toHaveLength(2);
  });

  it('keeps a phase status the record names', () => {
    render(panel(true, 'awaiting_approval'));
    expect(pills()).toEqual(['awaiting', 'stopped']);
  });
});
