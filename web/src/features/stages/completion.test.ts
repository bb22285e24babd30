import { describe, expect, it } from 'vitest';

import {
  completionDuration,
  completionFigures,
  completionSubline,
  excerpt,
  highlightsLabel,
  mergeMilestone,
  pullRequestMilestone,
  recap,
  relativeTime,
  remoteCleanup,
  suggestions,
  taskTags,
} from './completionModel';

describe('completion figures', () => {
  it('reads time, phases, revisions and line counts from the record', () => {
    const record = {
      createdAt: '2026-12-13T10:00:00Z',
      totalPhases: 3,
      events: [
        { type: 'phase_approved', phase: 0 },
        { type: 'changes_requested' },
        { type: 'phase_approved', phase: 1 },
        { type: 'worktree_merged', base_branch: 'main', timestamp: '2026-12-13T11:02:05Z', files_changed: 4, lines_added: 1234, lines_removed: 5 },
        { type: 'task_completed', timestamp: '2026-12-13T11:02:05Z' },
      ],
    };
    const figures = completionFigures(record);
    expect(figures).toEqual({ timeMs: 3_725_000, phases: 2, revisions: 1, filesChanged: 4, linesAdded: 1234, linesRemoved: 5 });
    expect(completionSubline('bug-fix', figures)).toBe('bug-fix workflow · shipped in 1h 02m · 2 phases · 1 revision');
    expect(mergeMilestone(record)).toEqual({ baseBranch: 'main', timestamp: '2026-12-13T11:02:05Z' });
  });

  it('leaves out what the record does not say', () => {
    const figures = completionFigures({ createdAt: '2026-12-13T10:00:00Z', events: [] });
    expect(figures).toEqual({ timeMs: null, phases: null, revisions: null, filesChanged: null, linesAdded: null, linesRemoved: null });
    expect(completionSubline(null, figures)).toBe('');
    // The newest merge event decides, even without a base branch.
    expect(mergeMilestone({ events: [{ type: 'worktree_merged', base_branch: 'main', timestamp: 't' }, { type: 'worktree_merged', timestamp: 't' }] })).toBeNull();
  });

  it('claims no merge when the merge found nothing to bring into the base branch', () => {
    const merged = { type: 'worktree_merged', base_branch: 'main', timestamp: '2026-12-13T11:02:05Z' };
    expect(mergeMilestone({ events: [{ ...merged, note: 'nothing_to_merge' }] })).toBeNull();
    expect(mergeMilestone({ events: [merged] })).toEqual({ baseBranch: 'main', timestamp: '2026-12-13T11:02:05Z' });
  });

  it('reads the remote branch clean-up', () => {
    expect(remoteCleanup({ events: [{ type: 'remote_branch_deleted', branch: 'feature/x' }] })).toEqual({ kind: 'deleted', branch: 'feature/x' });
    expect(remoteCleanup({ events: [{ type: 'remote_branch_delete_failed', branch: 'feature/x', reason: 'denied' }] })).toEqual({
      kind: 'failed',
      branch: 'feature/x',
      reason: 'denied',
    });
    expect(remoteCleanup({ events: [{ type: 'remote_branch_deleted' }] })).toBeNull();
  });

  it.each([
    [null, '—'],
    [59_000, '59s'],
    [3_725_000, '1h 02m'],
    [7_200_000, '2h'],
    [90_000_000, '1d 1h'],
    [86_400_000, '1d'],
  ])('writes %s ms as %s', (ms, text) => {
    expect(completionDuration(ms)).toBe(text);
  });

  it('writes relative times', () => {
    const now = Date.parse('2026-12-13T12:00:00Z');
    expect(['2026-12-13T11:59:30Z', '2026-12-13T11:59:00Z', '2026-12-13T11:00:00Z', '2026-12-11T12:00:00Z', 'x'].map((t) => relativeTime(t, now))).toEqual([
      'just now',
      '1 minute ago',
      '1 hour ago',
      '2 days ago',
      '',
    ]);
  });
});

describe('completion recap and what is next', () => {
  it('shows a pull request only for an encrypted address, with its host', () => {
    const opened = (url: string) => ({ events: [{ type: 'pull_request_opened', url, timestamp: '2026-12-14T10:00:00Z' }] });
    expect(pullRequestMilestone(opened('https://git.example.com/o/r/pull/7'))).toEqual({ url: 'https://git.example.com/o/r/pull/7', host: 'git.example.com', timestamp: '2026-12-14T10:00:00Z' });
    expect(pullRequestMilestone(opened('http://git.example.com/o/r/pull/7'))).toBeNull();
  });

  it('reads the recap from the task document, the decisions and the release notes', () => {
    const r = recap({
      body: "## What We're Building\n\n- a bullet first\n\nA dark mode switch.\n\n## Expected Outcome\n\n- Kept between visits\n* Flips at once\n\n## Acceptance Criteria\n\n- [x] Flips\n- [ ] Animates\n* [X] Keeps\n",
      events: [{ type: 'decision', decision: ' Local storage ', rationale: ' Survives reloads ' }, { type: 'decision', decision: ' ' }],
      stageContent: { release: '  ' },
    });
    expect(r).toEqual({
      lead: 'A dark mode switch.',
      expectedOutcome: ['Kept between visits', 'Flips at once'],
      acceptedCriteria: ['Flips', 'Keeps'],
      decisions: [{ decision: 'Local storage', rationale: 'Survives reloads' }],
      releaseNotes: null,
    });
    expect(highlightsLabel(r)).toBe('Highlights (2 accepted, 1 decision)');
    expect(highlightsLabel({ ...r, acceptedCriteria: [], decisions: [r.decisions[0], r.decisions[0]] })).toBe('Highlights (2 decisions)');
  });

  it('ranks backlog items by shared epic, module and labels, skipping promoted and unrelated ones', () => {
    const tags = taskTags('Intro\n- Epic: Themes\nModule: settings\n* Labels: ui, Dark , \n');
    expect(tags).toEqual({ epic: 'Themes', module: 'settings', labels: ['ui', 'Dark'] });
    const items = [
      { id: 'module', module: 'Settings', createdAt: '2026-12-14T10:00:00Z' },
      { id: 'epic-old', epic: 'themes', createdAt: '2026-12-01T10:00:00Z' },
      { id: 'epic-new', epic: 'THEMES', createdAt: '2026-12-10T10:00:00Z' },
      { id: 'promoted', epic: 'Themes', promotedTaskId: 't9' },
      { id: 'unrelated', epic: 'Billing', labels: ['api'] },
      { id: 'label', labels: ['dark'] },
    ];
    expect(suggestions(tags, items).map((i) => i.id)).toEqual(['epic-new', 'epic-old', 'module']);
  });

  it('cuts an excerpt at 140 characters', () => {
    expect(excerpt(`${'x'.repeat(200)}\n\nmore`)).toBe(`${'x'.repeat(140)}…`);
    expect(excerpt(' First para.\n\nSecond.')).toBe('First para.');
  });
});
