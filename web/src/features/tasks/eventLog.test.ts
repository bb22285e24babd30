import { describe, expect, it } from 'vitest';

import { driftNotice, latestChangeSummary, latestContentRevision, loopBackState, mergeBlock, phaseChangeRequest } from './eventLog';

const ev = (type: string, extra: Record<string, unknown> = {}) => ({ type, timestamp: '2026-01-01T00:00:00Z', ...extra });

describe('event-log readers', () => {
  it.each([
    [[ev('stage_content_updated', { stage: 'design', revision: 2 }), ev('stage_content_updated', { stage: 'architecture', revision: 5 })], 'design', 2],
    [[ev('stage_content_updated', { stage: 'design', revision: 2 }), ev('stage_content_updated', { stage: 'architecture', revision: 5 })], 'architecture', 5],
    [[ev('stage_content_updated', { stage: 'scope', revision: 3 })], 'scope', 0],
    [[ev('scope_update', { revision: 4 }), 'junk', null, ev('scope_update', { revision: '9' })], 'scope', 0],
    [undefined, 'design', 0],
  ])('content revision %#', (events, stage, revision) => {
    expect(latestContentRevision(events, stage)).toBe(revision);
  });

  it('change summary is the newest entry’s text only', () => {
    expect(latestChangeSummary([ev('scope_update', { change_summary: 'a' }), ev('scope_update', { change_summary: 7 })], 'scope')).toBeUndefined();
    expect(latestChangeSummary([ev('scope_update', { change_summary: 'b' })], 'scope')).toBe('b');
  });

  it('phase change request matches numbers and numeric text, newest first', () => {
    const events = [
      ev('phase_changes_requested', { phase: 1, feedback: 'old' }),
      ev('phase_changes_requested', { phase: '1', feedback: 'new', timestamp: 't2' }),
      ev('phase_changes_requested', { phase: 2, feedback: 3 }),
    ];
    expect(phaseChangeRequest(events, 1)).toEqual({ feedback: 'new', timestamp: 't2' });
    expect(phaseChangeRequest(events, 2)).toEqual({ feedback: undefined, timestamp: '2026-01-01T00:00:00Z' });
    expect(phaseChangeRequest(events, 0)).toBeUndefined();
  });

  it.each([
    ['drift after an approval', [ev('phase_approved'), ev('worktree_drift_detected', { phase: 1, what_changed: 'a.ts' })], { kind: 'phase', phase: 2, whatChanged: 'a.ts' }],
    ['drift before an approval', [ev('worktree_drift_detected', { phase: 1 }), ev('phase_approved')], undefined],
    ['drift without a phase', [ev('worktree_drift_detected', { what_changed: 'b' })], { kind: 'stage', phase: 3, whatChanged: 'b' }],
    ['numeric text phase', [ev('worktree_drift_detected', { phase: '0' })], { kind: 'phase', phase: 1, whatChanged: undefined }],
    ['resolved', [ev('worktree_drift_detected'), ev('worktree_drift_resolved')], undefined],
  ])('drift notice: %s', (_name, events, notice) => {
    expect(driftNotice(events, 3)).toEqual(notice);
  });

  it.each([
    ['conflict then acknowledged', 'in_progress', [ev('worktree_merge_conflict', { message: 'm' }), ev('worktree_merge_conflict_acknowledged')], { blocked: false }],
    ['acknowledged then conflict', 'in_progress', [ev('worktree_merge_conflict_acknowledged'), ev('worktree_merge_conflict', { message: 'm', paths: ['a', 1, 'b'] })], { blocked: true, reason: 'conflict', detail: 'm', paths: ['a', 'b'] }],
    ['failed merge', 'in_progress', [ev('worktree_merge_failed', { error: 'e' })], { blocked: true, reason: 'merge_failed', detail: 'e', paths: [] }],
    ['merged after a failure', 'in_progress', [ev('worktree_merge_failed'), ev('worktree_merged')], { blocked: false }],
    ['completed task', 'completed', [ev('worktree_merge_conflict')], { blocked: false }],
  ])('merge block: %s', (_name, status, events, block) => {
    expect(mergeBlock({ status, events })).toEqual(block);
  });

  it('loop-back is active only on an unfinished task whose newest decisive event is the loop-back', () => {
    const history = [{ fromStage: 'review' }, { fromStage: 'release' }];
    expect(loopBackState({ status: 'in_progress', events: [ev('task_completed'), ev('stage_looped_back')], loopBackHistory: history })).toEqual({ history, mostRecent: history[1], active: true });
    expect(loopBackState({ status: 'completed', events: [ev('stage_looped_back')] }).active).toBe(false);
    expect(loopBackState({ status: 'in_progress', events: [ev('stage_looped_back'), ev('task_cancelled')] }).active).toBe(false);
    expect(loopBackState(null)).toEqual({ history: [], mostRecent: undefined, active: false });
  });
});
