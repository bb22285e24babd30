import { describe, expect, it } from 'vitest';

import { ageText, backlogLists, groupItems, labelChips, menuActions, type ViewFilters, type ViewItem } from './backlogModel';
import { parseChoices } from './backlogViewStore';
import { blankKeptTitle, dependencyName, draftsFor, epicGroups, originDescriptor, resolutions, type Proposal } from './proposalModel';

let n = 0;
function item(fields: Partial<ViewItem> = {}): ViewItem {
  n += 1;
  return {
    id: `bli-item-${n}`,
    rawText: '',
    title: `Item ${n}`,
    type: 'task',
    labels: [],
    dependsOn: [],
    groomingStatus: 'completed',
    createdAt: `2026-03-01T09:00:${String(n % 60).padStart(2, '0')}Z`,
    ...fields,
  } as ViewItem;
}

const noFilters: ViewFilters = {
  typeFilter: [],
  epicFilter: [],
  moduleFilter: [],
  sizeFilter: [],
  labelFilter: [],
  search: '',
  groupBy: 'none',
  showPromoted: false,
};

describe('stored view choices', () => {
  it.each([
    ['older single texts and an unknown grouping', { typeFilter: 'all', sizeFilter: 'xl', groupBy: 'weekly' }, { typeFilter: [], sizeFilter: ['xl'], groupBy: 'none' }],
    ['lists keep their allowed text entries', { typeFilter: ['bug', 'feature', 3], labelFilter: ['ui', null] }, { typeFilter: ['bug'], labelFilter: ['ui'] }],
    ['a single text not allowed', { sizeFilter: 'huge', epicFilter: 'Auth' }, { sizeFilter: [], epicFilter: ['Auth'] }],
    ['fields of the wrong kind take their default', { search: 4, showPromoted: 'yes', collapsedGroups: [1] }, { search: '', showPromoted: false }],
  ])('%s', (_name, stored, expected) => {
    const parsed = parseChoices(stored);
    expect(parsed).toMatchObject(expected);
  });

  it('reads garbage as the defaults and keeps collapsed groups as a set', () => {
    expect(parseChoices('x').groupBy).toBe('none');
    expect([...parseChoices({ collapsedGroups: ['__unassigned__'] }).collapsedGroups]).toEqual(['__unassigned__']);
  });
});

describe('filtering', () => {
  const items = [
    item({ title: 'Fix login', type: 'bug', epic: 'Auth', size: 'xs', labels: ['ui'] }),
    item({ title: 'Dark mode', rawText: 'users ask for a night theme', type: 'improvement' }),
    item({ title: 'Export CSV', module: 'reports', size: 'm', labels: ['data', 'ui'] }),
    item({ title: 'Promoted one', promotedTaskId: 'task-1' }),
  ];
  const titles = (f: Partial<ViewFilters>) => backlogLists(items, { ...noFilters, ...f }).filtered.map((i) => i.title).sort();

  it.each([
    ['no filter hides only promoted items', {}, ['Dark mode', 'Export CSV', 'Fix login']],
    ['a size hides items without one', { sizeFilter: ['xs'] }, ['Fix login']],
    ['an epic hides items without one', { epicFilter: ['Auth'] }, ['Fix login']],
    ['labels match any of them', { labelFilter: ['data'] }, ['Export CSV']],
    ['search looks into the raw text, in any case', { search: '  NIGHT ' }, ['Dark mode']],
    ['types', { typeFilter: ['bug', 'improvement'] }, ['Dark mode', 'Fix login']],
    ['promoted items when asked', { showPromoted: true, search: 'promoted' }, ['Promoted one']],
  ])('%s', (_name, filters, expected) => {
    expect(titles(filters)).toEqual(expected);
  });

  it('counts and options come from every item, promoted ones included', () => {
    const lists = backlogLists(items, noFilters);
    expect(lists.base).toHaveLength(3);
    expect(lists.promotedCount).toBe(1);
    expect(lists.labelOptions).toEqual(['data', 'ui']);
    expect(lists.epicOptions).toEqual(['Auth']);
  });

  it('lists newest first', () => {
    const old = item({ title: 'old', createdAt: '2026-03-01T00:00:00Z' });
    const newer = item({ title: 'new', createdAt: '2026-03-02T00:00:00Z' });
    expect(backlogLists([old, newer], noFilters).filtered.map((i) => i.title)).toEqual(['new', 'old']);
  });

  it('filters and groups 2,000 items within 50 ms', () => {
    const many = Array.from({ length: 2000 }, (_, i) =>
      item({
        title: `Idea ${i} about login and export`,
        rawText: 'a longer paste '.repeat(20),
        epic: i % 7 === 0 ? undefined : `Epic ${i % 12}`,
        module: `mod-${i % 9}`,
        size: (['xs', 's', 'm', 'l', 'xl'] as const)[i % 5],
        labels: [`l${i % 5}`, `l${i % 11}`],
        type: (['task', 'bug', 'improvement'] as const)[i % 3],
      }),
    );
    const filters: ViewFilters = { ...noFilters, search: 'export', labelFilter: ['l1', 'l3'], groupBy: 'epic' };
    backlogLists(many, filters); // warm up
    // The fastest run: other processes on a busy machine (and a script compiler starved of a core)
    // can only slow a run down, for seconds at a time on a loaded two-core machine, so runs go on
    // until one is within the budget or 5 s have passed. A quiet machine takes about 1.5 ms; a
    // step comparing the items' texts pair by pair takes over 150 ms in every run.
    let perRun = Infinity;
    for (let r = 0, until = performance.now() + 5000; perRun >= 50 && performance.now() < until; r += 1) {
      const start = performance.now();
      backlogLists(many, { ...filters, search: r % 2 ? 'export' : 'login' });
      perRun = Math.min(perRun, performance.now() - start);
    }
    console.info(`[backlog] 2,000 items filtered and grouped in ${perRun.toFixed(2)} ms`);
    expect(perRun).toBeLessThan(50);
  });
});

describe('grouping', () => {
  const items = [item({ size: 'l', epic: 'Zeta' }), item({ size: undefined }), item({ size: 'xs', epic: 'alpha' }), item({ size: 'm', epic: 'Beta' })];

  it('orders sizes XS..XL with Unassigned last', () => {
    expect(groupItems(items, 'size').map((g) => g.label)).toEqual(['XS', 'M', 'L', 'Unassigned']);
  });

  it('orders epics by name with Unassigned last', () => {
    expect(groupItems(items, 'epic').map((g) => g.label)).toEqual(['alpha', 'Beta', 'Zeta', 'Unassigned']);
  });

  it('one group "All" without grouping', () => {
    expect(groupItems(items, 'none')).toEqual([{ key: '__all__', label: 'All', items }]);
  });
});

describe('rows', () => {
  const now = Date.parse('2026-03-31T12:00:00Z');
  it.each([
    ['2026-03-31T11:59:30Z', 'just now'],
    ['2026-03-31T11:15:00Z', '45m'],
    ['2026-03-31T02:00:00Z', '10h'],
    ['2026-03-02T12:00:00Z', '29d'],
    ['2026-01-01T12:00:00Z', '2mo'],
    ['not a time', ''],
  ])('age of %s is "%s"', (createdAt, expected) => {
    expect(ageText(createdAt, now)).toBe(expected);
  });

  it('shows three label chips, long ones cut, and the rest counted', () => {
    const chips = labelChips(['ui', 'a-label-that-is-far-too-long', 'c', 'd', 'e']);
    expect(chips.chips.map((c) => c.text)).toEqual(['ui', 'a-label-that-is-f…', 'c']);
    expect(chips.chips[1].title).toBe('a-label-that-is-far-too-long');
    expect(chips.more).toEqual({ text: '+2', title: 'd, e' });
  });

  it.each([
    [{ promotedTaskId: 't' }, ['open-task', 'delete']],
    [{ groomingStatus: 'running' }, ['delete']],
    [{ groomingStatus: 'failed' }, ['regroom', 'start-scoping', 'delete']],
    [{ groomingStatus: 'completed' }, ['start-scoping', 'regroom', 'delete']],
  ] as const)('menu of %o', (state, expected) => {
    expect(menuActions(item(state as Partial<ViewItem>))).toEqual(expected);
  });
});

describe('proposal drafts', () => {
  const proposal: Proposal = {
    requestId: 'r1',
    origin: 'task',
    taskId: 't1',
    agent: 'architect',
    stage: 'architecture',
    items: [
      { title: ' Add retries ', epic: 'Net', key: 'a', labels: ['x'], reason: 'flaky' },
      { title: 'Retry metrics', depends_on: ['a', 'bli-old-3'], size: 'S' },
      { title: 'Other', epic: ' Net ' },
    ],
  };

  it('start kept and collapsed with the agent values', () => {
    const drafts = draftsFor(proposal);
    expect(drafts.map((d) => [d.localId, d.keep, d.expanded, d.type])).toEqual([
      ['0', true, false, 'task'],
      ['1', true, false, 'task'],
      ['2', true, false, 'task'],
    ]);
    expect(epicGroups(proposal, drafts).map((g) => [g.epic, g.drafts.length])).toEqual([
      ['Net', 2],
      ['Unassigned', 1],
    ]);
  });

  it('answer kept drafts whole and dismissed ones as {keep: false}', () => {
    const drafts = draftsFor(proposal);
    drafts[2].keep = false;
    const answer = resolutions(drafts);
    expect(answer[0]).toEqual({ keep: true, title: 'Add retries', description: '', type: 'task', labels: ['x'], key: 'a', dependsOn: [], epic: 'Net', reason: 'flaky' });
    expect(answer[1]).toMatchObject({ keep: true, dependsOn: ['a', 'bli-old-3'], size: 'S' });
    expect(answer[2]).toEqual({ keep: false });
  });

  // A field the builder left empty is left out of the answer; one with text is sent trimmed.
  it.each([
    ['epic', { epic: '' }, 'epic', undefined],
    ['epic', { epic: '   ' }, 'epic', undefined],
    ['epic', { epic: ' Net ' }, 'epic', 'Net'],
    ['module', { module: '' }, 'module', undefined],
    ['module', { module: '\t ' }, 'module', undefined],
    ['module', { module: ' api ' }, 'module', 'api'],
    ['size', { size: '' }, 'size', undefined],
    ['size', { size: 'xl' }, 'size', 'xl'],
    ['reason', { reason: '' }, 'reason', undefined],
    ['reason', { reason: 'flaky' }, 'reason', 'flaky'],
  ] as const)('a kept draft with %s %j sends %s as %j', (_field, change, key, sent) => {
    const [draft] = draftsFor({ requestId: 'r', items: [{ title: 'T' }] });
    const [answer] = resolutions([{ ...draft, ...change }]);
    expect(key in answer).toBe(sent !== undefined);
    expect((answer as Record<string, unknown>)[key]).toBe(sent);
    // The fields that are always sent stay, whatever is left out.
    expect(Object.keys(answer)).toEqual(expect.arrayContaining(['keep', 'title', 'description', 'type', 'labels', 'key', 'dependsOn']));
  });

  it('a kept blank title blocks saving; a dismissed one does not', () => {
    const drafts = draftsFor(proposal);
    drafts[0].title = '  ';
    expect(blankKeptTitle(drafts)).toBe(true);
    drafts[0].keep = false;
    expect(blankKeptTitle(drafts)).toBe(false);
  });

  it.each([
    [{ origin: 'chat', stage: null }, undefined, 'this chat'],
    [{ origin: 'task', stage: 'review' }, 'Export tides', 'task "Export tides" (review)'],
    [{ origin: 'task', stage: null }, undefined, 'this task'],
  ])('provenance %o with title %s', (fields, title, expected) => {
    expect(originDescriptor({ requestId: 'x', ...fields }, title)).toBe(expected);
  });

  it('names a dependency by its sibling, then by a backlog item, then as written', () => {
    const drafts = draftsFor(proposal);
    expect(dependencyName('a', drafts, {})).toBe('Add retries');
    expect(dependencyName('bli-old-3', drafts, { 'bli-old-3': 'Old thing' })).toBe('Old thing');
    expect(dependencyName('zz', drafts, {})).toBe('zz');
  });
});
