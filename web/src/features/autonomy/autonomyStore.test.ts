import { beforeEach, describe, expect, it } from 'vitest';

import {
  AUTONOMY_STORAGE_KEY,
  forgetRecordedDecisions,
  loadAutonomy,
  recordGateDecision,
  suggestionRule,
  useAutonomyStore,
  type GateRecord,
} from './autonomyStore';

const approved = (stage: string, decisionMs: number): GateRecord => ({ stage: stage as never, decisionMs, outcome: 'approved' });
const sentBack = (stage: string): GateRecord => ({ stage: stage as never, decisionMs: 1000, outcome: 'changes_requested' });

describe('autonomy suggestion rule', () => {
  it.each([
    ['three quick approvals', [approved('design', 5000), approved('design', 11_000), approved('design', 12_000)], true],
    ['a slow fourth ends it', [approved('design', 5000), approved('design', 11_000), approved('design', 12_000), approved('design', 12_001)], false],
    ['two are not enough', [approved('design', 1), approved('design', 1)], false],
    ['other stages do not count', [approved('design', 1), approved('review', 1), approved('design', 1), approved('design', 1)], true],
    ['never release', [approved('release', 1), approved('release', 1), approved('release', 1)], false],
    ['a send-back among the last five', [sentBack('design'), ...Array(4).fill(approved('design', 1))], false],
    ['a send-back older than the last five', [sentBack('design'), ...Array(5).fill(approved('design', 1))], true],
  ])('%s', (_name, records, suggest) => {
    const stage = (records as GateRecord[])[0].stage === 'release' ? 'release' : 'design';
    expect(suggestionRule(records as GateRecord[], stage)).toBe(suggest);
  });

  it('ten quick approvals after a send-back suggest only once it left the last five', () => {
    const records: GateRecord[] = [sentBack('design')];
    const seen: boolean[] = [];
    for (let i = 0; i < 10; i += 1) {
      records.push(approved('design', 2000));
      seen.push(suggestionRule(records, 'design'));
    }
    expect(seen).toEqual([false, false, false, false, true, true, true, true, true, true]);
  });
});

describe('autonomy store', () => {
  beforeEach(() => {
    useAutonomyStore.setState({ gateRecords: [], dismissedSuggestions: [] });
    forgetRecordedDecisions();
  });

  it('loads only valid records and the newest 200; bad storage starts empty', () => {
    const valid = Array.from({ length: 205 }, (_, i) => approved('design', i));
    const text = JSON.stringify({
      gateRecords: [{ stage: 'design', decisionMs: -1, outcome: 'approved' }, { stage: 'deploy', decisionMs: 1, outcome: 'approved' }, { stage: 'review', decisionMs: 1, outcome: 'skipped' }, { stage: 'review', decisionMs: Infinity, outcome: 'approved' }, ...valid],
      dismissedSuggestions: ['design', 3, 'design', 'review'],
    });
    const loaded = loadAutonomy(text);
    expect(loaded.gateRecords).toHaveLength(200);
    expect(loaded.gateRecords[0].decisionMs).toBe(5);
    expect(loaded.dismissedSuggestions).toEqual(['design', 'review']);
    for (const bad of [null, 'not json', '42', '{"gateRecords": "x"}']) expect(loadAutonomy(bad)).toEqual({ gateRecords: [], dismissedSuggestions: [] });
  });

  it('records a waiting period once per outcome, never without a parseable start, capped at a day', () => {
    const now = Date.parse('2026-01-02T00:00:10Z');
    recordGateDecision('t', 'design', '2026-01-02T00:00:00Z', 'approved', now);
    recordGateDecision('t', 'design', '2026-01-02T00:00:00Z', 'approved', now);
    recordGateDecision('t', 'design', '2026-01-02T00:00:00Z', 'changes_requested', now);
    recordGateDecision('t', 'design', null, 'approved', now);
    recordGateDecision('t', 'design', 'yesterday-ish', 'approved', now);
    recordGateDecision('u', 'review', '2025-01-01T00:00:00Z', 'approved', now);
    recordGateDecision('v', 'review', '2026-01-03T00:00:00Z', 'approved', now);
    expect(useAutonomyStore.getState().gateRecords).toEqual([
      approved('design', 10_000),
      { stage: 'design', decisionMs: 10_000, outcome: 'changes_requested' },
      approved('review', 86_400_000),
      approved('review', 0),
    ]);
    expect(JSON.parse(window.localStorage.getItem(AUTONOMY_STORAGE_KEY)!).gateRecords).toHaveLength(4);
  });

  it('keeps the newest 200 records and never suggests a dismissed stage', () => {
    const store = useAutonomyStore.getState();
    for (let i = 0; i < 203; i += 1) store.recordGateDecision(approved('design', i < 200 ? 99_999 : 1));
    expect(useAutonomyStore.getState().gateRecords).toHaveLength(200);
    expect(useAutonomyStore.getState().suggestionFor('design')).toBe(true);
    store.dismissSuggestion('design');
    store.dismissSuggestion('design');
    expect(useAutonomyStore.getState().dismissedSuggestions).toEqual(['design']);
    expect(useAutonomyStore.getState().suggestionFor('design')).toBe(false);
  });
});
