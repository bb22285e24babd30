import { afterEach, describe, expect, it } from 'vitest';

import { ageText, gateLine, manualTestList, phaseContext, recentRuns, testRuns, useManualTestChecks, type TestRun } from './progressModel';

const run = (phase: number, passed: number, failed = 0): TestRun => ({ phase, passed, failed, skipped: 0, details: '', timestamp: '' });

describe('test gate and runs', () => {
  it.each([
    [run(1, 12), 2, 'stale', 'Tests stale — re-run for Phase 2'],
    [run(1, 12), 1, 'met', 'Quality gate met'],
    [run(1, 0), 1, 'awaiting', 'Awaiting test run'],
    [run(2, 5, 1), 2, 'failing', 'Tests failing — phase blocked'],
    [run(3, 5), 2, 'awaiting', 'Awaiting test run'],
  ])('run %j against current phase %i is %s', (r, current, kind, text) => {
    expect(gateLine(r, current)).toEqual({ kind, text });
  });

  it('reads runs newest first with 1-based phases and keeps the newest of each phase', () => {
    const events = [
      { type: 'test_results', phase: 0, passed: 1, failed: 0, skipped: 0 },
      { type: 'test_results', phase: '1', passed: '2', failed: 0 },
      { type: 'test_results', phase: 2, passed: 3, failed: 1 },
      { type: 'test_results', phase: 2, passed: 4, failed: 0 },
      { type: 'test_results', passed: 9 },
    ];
    const runs = testRuns(events);
    expect(runs.map((r) => [r.phase, r.passed])).toEqual([[1, 9], [3, 4], [3, 3], [2, 2], [1, 1]]);
    expect(recentRuns(runs.slice(1)).map((r) => [r.phase, r.passed])).toEqual([[3, 4], [2, 2], [1, 1]]);
  });

  it.each([
    [30_000, 'just now'],
    [5 * 60_000, '5m ago'],
    [3 * 3_600_000 + 1, '3h ago'],
    [50 * 3_600_000, '2d ago'],
    [-10_000, 'just now'],
  ])('an age of %i ms reads %s', (ms, text) => {
    const now = Date.parse('2026-12-14T12:00:00Z');
    expect(ageText(new Date(now - ms).toISOString(), now)).toBe(text);
  });
  it('an unreadable time has no age', () => expect(ageText('yesterday')).toBe(''));
});

describe('manual tests', () => {
  afterEach(() => useManualTestChecks.setState({ checks: {} }));

  it('takes the newest usable list of a phase and passes over one without text items', () => {
    const events = [
      { type: 'manual_tests', phase: 1, phase_title: 'Toggle', items: [{ description: 'Click it' }], timestamp: '2026-12-14T10:00:00Z' },
      { type: 'manual_tests', phase: 1, items: [] },
      { type: 'manual_tests', phase: 1, items: [{ nope: 1 }] },
      { type: 'manual_tests', phase: 0, items: [{ description: 'Other phase' }] },
    ];
    expect(manualTestList(events, 1)).toEqual({ phase: 1, phaseTitle: 'Toggle', items: ['Click it'], timestamp: '2026-12-14T10:00:00Z' });
    expect(manualTestList(events, 2)).toBeUndefined();
  });

  it('restores persisted ticks once per phase, page ticks winning, and snapshots them sorted', () => {
    const first = ['Open settings', 'Toggle dark mode', 'Reload'];
    const second = ['Click it', 'Reload', 'Resize', 'Close'];
    const store = useManualTestChecks.getState();
    store.setCheck('t', 0, first, 2, true);
    store.hydrateFromEvents('t', [
      { type: 'manual_tests', phase: 0, items: first.map((description) => ({ description })) },
      { type: 'manual_tests', phase: 1, items: second.map((description) => ({ description })) },
      { type: 'manual_tests_checks_persisted', phase: 0, checked_indices: [0] },
      { type: 'manual_tests_checks_persisted', phase: '1', checked_indices: [3, '1', -1, 1.5] },
      { type: 'manual_tests_checks_persisted', phase: 1, checked_indices: [0] },
    ]);
    expect(useManualTestChecks.getState().snapshotForPersistence('t', 0, first)).toEqual([2]);
    expect(useManualTestChecks.getState().snapshotForPersistence('t', 1, second)).toEqual([1, 3]);
    useManualTestChecks.getState().setCheck('t', 1, second, 3, false);
    expect(useManualTestChecks.getState().snapshotForPersistence('t', 1, second)).toEqual([1]);
    expect(useManualTestChecks.getState().snapshotForPersistence('t', 7, second)).toEqual([]);
  });

  const list = (phase: number, ...items: string[]) => ({ type: 'manual_tests', phase, items: items.map((description) => ({ description })) });
  const persisted = (phase: number, checked: number[]) => ({ type: 'manual_tests_checks_persisted', phase, checked_indices: checked });

  const first = ['Open settings', 'Reload'];
  it.each([
    ['a list posted again unchanged keeps its ticks', true, [], first, [1]],
    ['a list posted again with other items starts unticked', true, [], ['Open settings', 'Resize'], []],
    ['a list posted again in another order starts unticked', true, [], ['Reload', 'Open settings'], []],
    ['persisted ticks show on the list they were made on', false, [list(0, ...first), persisted(0, [0])], first, [0]],
    ['persisted ticks of a list since replaced stay off the new one', false, [list(0, 'Old step'), persisted(0, [0]), list(0, 'New step')], ['New step'], []],
    ['persisted ticks made on no list are dropped', false, [persisted(0, [0]), list(0, ...first)], first, []],
  ])('%s', (_name, ticked, log, shown, expected) => {
    // The builder may have ticked the second item of the first list; then the page reads the log.
    if (ticked) useManualTestChecks.getState().setCheck('t', 0, first, 1, true);
    useManualTestChecks.getState().hydrateFromEvents('t', log);
    expect([...useManualTestChecks.getState().getChecks('t', 0, shown)]).toEqual(expected);
    expect(useManualTestChecks.getState().snapshotForPersistence('t', 0, shown)).toEqual(expected);
  });
});

describe('phase context', () => {
  const events = [
    { type: 'stage_advanced', to: 'implementation', timestamp: '2026-12-14T10:00:00Z' },
    { type: 'decision', decision: 'Early', timestamp: '2026-12-14T10:05:00Z' },
    { type: 'phase_completed', phase: 1, summary: 'Toggle added', artifacts_created: ['src/theme.js', ''], timestamp: '2026-12-14T10:10:00Z' },
    { type: 'decision', decision: 'Store in local storage', rationale: 'Survives reloads', alternatives_considered: ['Cookie'], timestamp: '2026-12-14T10:15:00Z' },
    { type: 'decision', decision: 'Named', phase: 2, timestamp: '2026-12-14T09:00:00Z' },
    { type: 'phase_completed', phase: 2, summary: 'Kept', timestamp: '2026-12-14T10:20:00Z' },
  ];

  it('puts an unnamed decision in the phase whose window holds it, and a named one in its phase', () => {
    expect(phaseContext(events, 1)).toBe('## Summary\n\nToggle added\n\n## Files Changed\n\n- `src/theme.js`\n\n## Decisions\n\n### Early');
    expect(phaseContext(events, 2)).toBe(
      '## Summary\n\nKept\n\n## Decisions\n\n### Store in local storage\n\nSurvives reloads\n\n**Alternatives considered:**\n- Cookie\n\n### Named',
    );
    expect(phaseContext(events, 3)).toBe('');
    expect(phaseContext([], 1)).toBe('');
  });
});
