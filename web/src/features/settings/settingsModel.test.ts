import { describe, expect, it } from 'vitest';

import { TIER_RULES } from '../../testing/tierRules';
import {
  ALL_TIERS_ON,
  applyChange,
  auditView,
  baseBranchAlert,
  handleAlert,
  initialSection,
  isValidHandle,
  outcomeDetail,
  permissionsOf,
  projectName,
  visibleLogEntries,
  type Config,
  type ConfigChange,
} from './settingsModel';

describe('settings sections', () => {
  it.each([
    ['danger', 'danger'],
    ['sync', 'sync'],
    ['nonsense', 'general'],
    [undefined, 'general'],
  ])('the target %s selects %s', (target, selected) => expect(initialSection(target)).toBe(selected));
});

describe('a control change builds the next configuration', () => {
  const created = (extra: Config) => ({ mode: 'human-in-the-loop', designTool: 'pencil', ...extra });
  it.each<[string, Config, ConfigChange, Config]>([
    ['strategy into a missing defaults', {}, { field: 'branchStrategy', value: 'current' }, { defaults: created({ branchStrategy: 'current' }) }],
    ['base branch into a missing defaults', {}, { field: 'baseBranch', value: ' dev ' }, { defaults: created({ branchStrategy: 'worktree', baseBranch: 'dev' }) }],
    [
      'an empty base branch unsets it',
      { defaults: { mode: 'agentic', branchStrategy: 'current', baseBranch: 'main' } },
      { field: 'baseBranch', value: '   ' },
      { defaults: { mode: 'agentic', branchStrategy: 'current' } },
    ],
    ['auto-push keeps an existing strategy', { defaults: { branchStrategy: 'current' } }, { field: 'autoPushEnabled', value: true }, { defaults: { branchStrategy: 'current', autoPushEnabled: true } }],
    ['assets into a missing defaults', {}, { field: 'worktreeAssets', value: ['.env'] }, { defaults: created({ branchStrategy: 'worktree', worktreeAssets: ['.env'] }) }],
    ['completion mode', { defaults: { branchStrategy: 'worktree' } }, { field: 'completionMode', value: 'pull_request' }, { defaults: { branchStrategy: 'worktree', completionMode: 'pull_request' } }],
    [
      'run command into a missing repo section',
      {},
      { field: 'runCommand', value: '  pnpm dev ' },
      { repo: { name: null, languages: null, frameworks: null, testRunner: null, runCommand: 'pnpm dev', ciCd: null } },
    ],
    ['an empty run command becomes null', { repo: { name: 'x', runCommand: 'make' } }, { field: 'runCommand', value: ' ' }, { repo: { name: 'x', runCommand: null } }],
    [
      'permissions replace the section',
      { permissions: ALL_TIERS_ON },
      { field: 'permissions', value: { ...ALL_TIERS_ON, tier3WorkflowWrites: false } },
      { permissions: { ...ALL_TIERS_ON, tier3WorkflowWrites: false } },
    ],
  ])('%s', (_name, before, change, after) => {
    const frozen = JSON.parse(JSON.stringify(before));
    expect(applyChange(before, change)).toEqual(after);
    expect(before).toEqual(frozen);
  });

  it('a configuration without permissions shows every tier on', () => {
    expect(permissionsOf({})).toEqual(ALL_TIERS_ON);
    expect(permissionsOf({ permissions: { ...ALL_TIERS_ON, tier2ScopedFilesystem: false } }).tier2ScopedFilesystem).toBe(false);
  });
});

describe('what the builder types', () => {
  it.each([
    ['a b', false, "GitHub usernames can't contain spaces — yours is one word, like gandalf-the-grey."],
    ['a-', false, 'Use only letters, numbers, and single hyphens.'],
    ['-a', false, 'Use only letters, numbers, and single hyphens.'],
    ['a--b', false, 'Use only letters, numbers, and single hyphens.'],
    ['a'.repeat(40), false, 'Use only letters, numbers, and single hyphens.'],
    ['a-b', true, null],
    [' gandalf-the-grey ', true, null],
    ['', false, null],
  ])('the handle %j is valid: %s', (text, valid, alert) => {
    expect(isValidHandle(text)).toBe(valid);
    expect(handleAlert(text)).toBe(alert);
  });

  it.each([
    ['  ', ['main'], true, 'Pick an existing branch — the starting branch cannot be empty.'],
    ['dev', ['main'], true, '"dev" is not a branch in this repo. Pick an existing branch.'],
    ['dev', [], true, null],
    ['dev', ['main'], false, null],
    [' main ', ['main'], true, null],
  ])('the base branch %j among %j (loaded %s)', (text, branches, loaded, alert) => {
    expect(baseBranchAlert(text, branches, loaded)).toBe(alert);
  });

  it('the project name is the last component of the scanned path, else of the project path', () => {
    expect(projectName('/home/b/shop/', '/x/y')).toBe('shop');
    expect(projectName(null, '/x/y')).toBe('y');
  });
});

describe('the sync log', () => {
  it.each([
    [{ kind: 'synced', mergedCommits: 3 }, 'Pulled 3 commits'],
    [{ kind: 'pushed', pushedCommits: 1 }, 'Pushed 1 commits'],
    [{ kind: 'hookFailed', hook: 'pre-push', output: 'no' }, 'pre-push hook failed: no'],
    [{ kind: 'diverged', baseBranch: 'main', ahead: 2, behind: 5 }, 'Diverged from origin/main: 2 ahead, 5 behind'],
    [{ kind: 'conflict', message: 'both edited' }, 'both edited'],
    [{ kind: 'pushFailed', reason: 'denied' }, 'denied'],
    [{ kind: 'weird', text: 'x'.repeat(100) }, `${JSON.stringify({ kind: 'weird', text: 'x'.repeat(100) }).slice(0, 80)}...`],
  ])('%j reads %j', (entry, detail) => expect(outcomeDetail(entry)).toBe(detail));

  it('hides up-to-date entries and shows the newest first', () => {
    expect(visibleLogEntries([{ kind: 'alreadyUpToDate' }, { kind: 'alreadyUpToDate' }])).toEqual([]);
    expect(visibleLogEntries([{ kind: 'synced', at: '1' }, { kind: 'alreadyUpToDate' }, { kind: 'pushed', at: '2' }]).map((e) => e.at)).toEqual(['2', '1']);
  });
});

describe('the ecosystem grant audit', () => {
  const only = (key: keyof typeof ALL_TIERS_ON) => ({ tier1ReadInspections: false, tier2ScopedFilesystem: false, tier3WorkflowWrites: false, [key]: true });
  const off = { tier1ReadInspections: false, tier2ScopedFilesystem: false, tier3WorkflowWrites: false };

  it('offers the filter only over 30 rules', () => {
    const all = auditView(TIER_RULES, ALL_TIERS_ON, '');
    expect([all.allow.length, all.deny.length, all.showFilter]).toEqual([31, 16, true]);
    expect(all.allowHeader).toBe('ALLOW · 31 rules active');
    expect(all.denyHeader).toBe('DENY · 16 rules · always on');
    const scoped = auditView(TIER_RULES, only('tier2ScopedFilesystem'), '');
    expect([scoped.allow.length, scoped.deny.length, scoped.showFilter]).toEqual([4, 16, false]);
  });

  it('with every tier off says so and still lists the deny rules', () => {
    const view = auditView(TIER_RULES, off, '');
    expect(view.allOff).toBe(true);
    expect(view.allowHeader).toBe('ALLOW · 0 rules · all tiers disabled');
    expect(view.allowEmptyText).toBe('(no rules — all tiers disabled)');
    expect(view.deny).toHaveLength(16);
  });

  it.each([
    ['  RM 3', null, 'DENY · 1 match', false],
    ['git commit 1', 'ALLOW · 2 matches', null, false],
    ['nothing-like-this', null, null, true],
  ])('the filter %j', (filter, allowHeader, denyHeader, noMatch) => {
    const view = auditView(TIER_RULES, ALL_TIERS_ON, filter);
    expect([view.allowHeader, view.denyHeader, view.noMatch]).toEqual([allowHeader, denyHeader, noMatch]);
  });

  it('counts nothing until the rules arrive', () => {
    const view = auditView(null, ALL_TIERS_ON, '');
    expect([view.allow.length, view.deny.length]).toEqual([0, 0]);
  });
});
