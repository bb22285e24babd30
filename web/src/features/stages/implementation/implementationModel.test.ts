import { describe, expect, it } from 'vitest';

import { approveLabel, driftText, feedbackPreview, implementationValues, intelTabs, tabName } from './implementationModel';

describe('implementation values', () => {
  it.each([
    [{ phase: 2, totalPhases: 3 }, { approved: 2, total: 3, current: 3, finalPhase: true, allDone: false }],
    [{ phase: 0, totalPhases: 0 }, { approved: 0, total: 1, current: 1, finalPhase: true, allDone: false }],
    [{}, { approved: 0, total: 1, current: 1 }],
    [{ phase: 3, totalPhases: 3 }, { current: 3, allDone: true }],
  ])('record %j', (record, expected) => {
    expect(implementationValues(record)).toMatchObject(expected);
  });

  it('reads the next stage, the phase status, the title and the change request', () => {
    const values = implementationValues({
      stage: 'implementation',
      phase: 1,
      totalPhases: 2,
      workflow: { stages: ['scope', 'implementation', 'release'] },
      stages: { implementation: { status: 'awaiting_approval', phaseStatus: 'changes_requested' } },
      body: '## Implementation Phases\n\n### Phase 2: Wire the API\n\n**Scope:** endpoints\n',
      events: [{ type: 'phase_changes_requested', phase: 1, feedback: 'More tests', timestamp: '2026-12-14T10:00:00Z' }],
    });
    expect(values).toMatchObject({ next: 'release', advanceLabel: 'Advance to Release', phaseStatus: 'changes_requested', armed: true, phaseTitle: 'Wire the API', awaitingApproval: true });
    expect(values.changeRequest).toEqual({ feedback: 'More tests', timestamp: '2026-12-14T10:00:00Z' });
    expect(implementationValues({}).next).toBe('review');
  });

  it.each([
    [false, 'review', 'Approve and continue'],
    [true, 'review', 'Approve and start review'],
    [true, null, 'Approve and start next stage'],
  ])('approve label for final %s before %s', (final, next, label) => {
    expect(approveLabel(final, next)).toBe(label);
  });

  it('cuts long feedback at 120 characters and words the drift banner', () => {
    expect(feedbackPreview('short')).toEqual({ text: 'short', cut: false });
    const long = `${'a'.repeat(119)} ${'b'.repeat(10)}`;
    expect(feedbackPreview(long)).toEqual({ text: `${'a'.repeat(119)}…`, cut: true });
    expect(driftText({ kind: 'phase', phase: 2, whatChanged: 'src/a.ts' })).toEqual({
      title: 'You approved phase 2, but the worktree changed',
      detail: 'The worktree src/a.ts changed between when the approval was armed and when you clicked. The agent is reconciling now and will re-arm the gate shortly.',
    });
    expect(driftText({ kind: 'stage', phase: 1 }).detail).toMatch(/^The worktree changed between when the advance was armed/);
  });

  // A worktree removed by hand (or a record without one) is no change of the worktree: the banner
  // says it could not be checked instead of "The worktree git status check failed changed".
  it.each([
    ['git status check failed', 'phase', 'You approved phase 2, but the worktree could not be checked', 'approval'],
    ['worktree path missing', 'stage', 'You clicked Advance, but the worktree could not be checked', 'advance'],
  ] as const)('words a worktree that could not be checked (%s)', (whatChanged, kind, title, noun) => {
    expect(driftText({ kind, phase: 2, whatChanged })).toEqual({
      title,
      detail:
        `The task's worktree could not be read when you clicked (it may have been moved or deleted), so the ${noun} did not go through. ` +
        'The agent is reconciling now and will re-arm the gate shortly.',
    });
  });

  it('offers the intel tabs that have something, with their attention marks', () => {
    const loopBack = { history: [], mostRecent: undefined, active: false };
    const events = [
      { type: 'manual_tests', phase: 0, items: [{ description: 'Click' }] },
      { type: 'test_results', phase: 0, passed: 1, failed: 2 },
    ];
    const tabs = intelTabs({ readOnly: false, hasWorktree: true, runAlive: true, events, values: { armed: true, current: 1, loopBack }, selectedPhase: null });
    expect(tabs.map((t) => [t.id, t.attention])).toEqual([
      ['phase', undefined],
      ['changes', 'action'],
      ['run', 'live'],
      ['tests', 'action'],
      ['results', 'failure'],
    ]);
    expect(tabs.map(tabName)).toEqual(['Phase', 'Changes — action needed', 'Run', 'Tests — action needed', 'Results — tests failing']);
    const readOnly = intelTabs({ readOnly: true, hasWorktree: true, runAlive: true, events: [], values: { armed: false, current: 1, loopBack }, selectedPhase: null });
    expect(readOnly.map((t) => t.id)).toEqual(['phase']);
  });
});
