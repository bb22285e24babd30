import { describe, expect, it } from 'vitest';

import {
  answerLabel,
  isDrafting,
  loadDecisionIndex,
  loadStoredDrafts,
  panelState,
  passOf,
  storeDecisionIndex,
  storeDrafts,
  withFreeform,
  zoomBy,
} from './architectureModel';

const base = { awaitingApproval: false, pass: null, architectureStatus: undefined, running: false, liveRevision: 0, hadSession: false } as const;

describe('architecture rules', () => {
  it.each([
    [{ awaitingApproval: true, pass: 'full' as const }, 'awaiting_full'],
    [{ awaitingApproval: true, pass: 'decisions' as const }, 'awaiting_decisions'],
    [{ awaitingApproval: true }, 'awaiting_decisions'],
    [{ architectureStatus: 'approved', running: true }, 'approved'],
    [{ running: true, liveRevision: 3 }, 'running'],
    [{ liveRevision: 1 }, 'resume_only'],
    [{ hadSession: true }, 'resume_only'],
    [{}, 'cold'],
  ])('state of %j is %s', (input, state) => {
    expect(panelState({ ...base, ...input })).toBe(state);
  });

  it.each([
    [{ pass: 'full' }, '', 'full'],
    [undefined, 'text with Implementation Phases', 'full'],
    [undefined, '## Approach', 'decisions'],
    [undefined, '  ', null],
    [{ pass: 'other' }, '', null],
  ])('pass of %j and %j', (intel, content, pass) => {
    expect(passOf(intel, content)).toBe(pass);
  });

  it('is drafting when the newest architect start came after the decisions', () => {
    const start = (mode: string) => ({ type: 'stage_agent_started', stage: 'architecture', mode });
    expect(isDrafting([start('start'), start('approve_initial')], 'decisions')).toBe(true);
    expect(isDrafting([start('approve_initial'), start('start')], 'decisions')).toBe(false);
    expect(isDrafting([start('approve_initial'), start('continue')], 'decisions')).toBe(true);
    expect(isDrafting([start('approve_initial')], 'full')).toBe(false);
  });

  it('keeps drafts and the position across reloads and ignores unreadable values', () => {
    storeDrafts('t1', { 'decision-0': { kind: 'option', optionIndex: 1 }, d2: { kind: 'freeform', text: 'Mine' } });
    expect(loadStoredDrafts('t1')).toEqual({ 'decision-0': { kind: 'option', optionIndex: 1 }, d2: { kind: 'freeform', text: 'Mine' } });
    storeDrafts('t1', {});
    expect(window.localStorage.getItem('quorvel:arch-decision-drafts:t1')).toBeNull();
    window.localStorage.setItem('quorvel:arch-decision-drafts:t2', '[1,2]');
    expect(loadStoredDrafts('t2')).toEqual({});
    storeDecisionIndex('t1', 2);
    expect(loadDecisionIndex('t1')).toBe(2);
    window.localStorage.setItem('quorvel:arch-decision-index:t3', '-1');
    expect(loadDecisionIndex('t3')).toBe(0);
  });

  it('turns typing into a free-form answer and blank text into none', () => {
    const picked = { d: { kind: 'option' as const, optionIndex: 0 } };
    expect(withFreeform(picked, 'd', 'Use both')).toEqual({ d: { kind: 'freeform', text: 'Use both' } });
    expect(withFreeform(picked, 'd', '   ')).toEqual({});
  });

  it('labels an answer, falling back to the recommended or first option', () => {
    const decision = { id: 'd', what: 'Store', options: [{ label: 'Cookie' }, { label: 'Local storage', recommended: true }] };
    expect(answerLabel(decision, { kind: 'freeform', text: ' Both ' })).toEqual({ text: 'Both', recommended: false });
    expect(answerLabel(decision, { kind: 'option', optionIndex: 0 })).toEqual({ text: 'Cookie', recommended: false });
    expect(answerLabel(decision, undefined)).toEqual({ text: 'Local storage', recommended: true });
    expect(answerLabel({ id: 'e', options: [{ label: 'Only' }] }, undefined)).toEqual({ text: 'Only', recommended: true });
  });

  it.each([
    [50, 1, 75],
    [300, 1, 300],
    [25, -1, 25],
    [275, 1, 300],
  ])('zoom %i by %i steps is %i', (from, steps, to) => {
    expect(zoomBy(from, steps)).toBe(to);
  });
});
