import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import {
  chartBuckets,
  deltaText,
  leadTime,
  parseStoredContributor,
  parseStoredRange,
  rangeBounds,
  speedSnapshot,
  taskSize,
  weekStartKey,
  type SpeedRange,
  type SpeedTask,
} from './speedMetrics';

// The builder's zone is the process's; each case names the zone it is about.
function inZone(zone: string) {
  vi.stubEnv('TZ', zone);
}
afterEach(() => {
  vi.unstubAllEnvs();
  vi.restoreAllMocks();
});

let seq = 0;
function done(updatedAt: string, extra: Partial<SpeedTask> = {}): SpeedTask {
  seq += 1;
  return {
    id: `t${seq}`,
    title: `Task ${seq}`,
    status: 'completed',
    type: 'task',
    totalPhases: 3,
    // 24 hours of work by default: 3 phases + 1 − 1 = 3, size "S", 2 points.
    createdAt: new Date(Date.parse(updatedAt) - 24 * 3_600_000).toISOString(),
    updatedAt,
    ...extra,
  };
}

const ALL: SpeedRange = { kind: 'preset', value: 'all' };

describe('size rule', () => {
  it.each([
    ['3 phases over 24 h', 3, 24, 'S', 2],
    ['8 phases over 72 h', 8, 72, 'XL', 8],
    ['no phases, one hour', 0, 1, 'XS', 1],
    ['5 phases over 1 h', 5, 1, 'S', 2],
    ['5 phases over 12 h', 5, 12, 'M', 3],
    ['5 phases over 200 h', 5, 200, 'L', 5],
  ])('%s', (_, phases, hours, bucket, points) => {
    const task = done('2026-05-10T12:00:00Z', {
      totalPhases: phases,
      createdAt: new Date(Date.parse('2026-05-10T12:00:00Z') - hours * 3_600_000).toISOString(),
    });
    expect(taskSize(task)).toEqual({ bucket, points });
  });

  it('counts a task with an updatedAt before createdAt as taking no time', () => {
    const task = done('2026-05-10T12:00:00Z', { createdAt: '2026-05-11T12:00:00Z', totalPhases: 3 });
    expect(taskSize(task).bucket).toBe('XS');
    expect(leadTime(task)).toBe('—');
  });

  it('raises the score with the event count when one is supplied', () => {
    const task = done('2026-05-10T12:00:00Z', { totalPhases: 3 });
    expect(taskSize(task, new Map([[task.id, 120]])).bucket).toBe('L');
  });
});

describe('weeks in the builder zone', () => {
  it.each([
    // A Sunday belongs to the week that began the Monday six days earlier.
    ['UTC', '2026-05-10T12:00:00Z', '2026-05-04'],
    ['UTC', '2026-05-11T00:00:00Z', '2026-05-11'],
    // Monday 02:00 UTC is still Sunday evening in Los Angeles.
    ['America/Los_Angeles', '2026-05-11T02:00:00Z', '2026-05-04'],
    // Sunday 13:00 UTC is already Monday in Auckland.
    ['Pacific/Auckland', '2026-05-10T13:00:00Z', '2026-05-11'],
    // A week across a year's end.
    ['UTC', '2027-01-02T10:00:00Z', '2026-12-28'],
  ])('%s: %s is in the week of %s', (zone, instant, week) => {
    inZone(zone);
    expect(weekStartKey(new Date(instant))).toBe(week);
    const snap = speedSnapshot([done(instant)], ALL, 'everyone', null, new Date('2027-02-01T00:00:00Z'));
    expect(snap.weeks.map((w) => w.weekStart)).toEqual([week]);
  });

  it('counts active days per local calendar day', () => {
    inZone('America/New_York');
    // 23:30 and 00:30 local on two days; 03:00Z is still the evening before.
    const tasks = [done('2026-05-05T03:30:00Z'), done('2026-05-05T04:30:00Z'), done('2026-05-05T20:00:00Z')];
    const snap = speedSnapshot(tasks, ALL, 'everyone', null, new Date('2026-06-01T00:00:00Z'));
    expect(snap.weeks).toHaveLength(1);
    expect(snap.weeks[0].activeDays).toBe(2);
    expect(snap.totalActiveDays).toBe(2);
  });
});

describe('ranges', () => {
  it('30d covers today and the 29 days before, from local midnight to the last millisecond', () => {
    inZone('Europe/Berlin');
    const now = new Date('2026-05-30T10:00:00+02:00');
    const { from, to } = rangeBounds({ kind: 'preset', value: '30d' }, now);
    expect(new Date(from!).toString()).toContain('May 01 2026 00:00:00');
    expect(to! - new Date('2026-05-30T23:59:59.999+02:00').getTime()).toBe(0);
    const inside = done('2026-04-30T22:00:00Z'); // 00:00 on May 1 in Berlin
    const outside = done('2026-04-30T21:59:59Z');
    const snap = speedSnapshot([inside, outside], { kind: 'preset', value: '30d' }, 'everyone', null, now);
    expect(snap.filteredTasks.map((c) => c.task.id)).toEqual([inside.id]);
  });

  it.each([
    ['ordered', { from: '2026-05-04', to: '2026-05-10' }],
    ['swapped', { from: '2026-05-10', to: '2026-05-04' }],
  ])('a custom range %s covers the same days', (_, dates) => {
    inZone('UTC');
    const tasks = [done('2026-05-03T23:59:59Z'), done('2026-05-04T00:00:00Z'), done('2026-05-10T23:59:59Z'), done('2026-05-11T00:00:00Z')];
    const snap = speedSnapshot(tasks, { kind: 'custom', ...dates }, 'everyone', null, new Date('2026-06-01T00:00:00Z'));
    expect(snap.totalTasks).toBe(2);
  });

  it.each([['1999-1-1'], ['2026-00-10'], ['0000-05-01'], ['']])('an unusable custom start %j leaves that end open and removes the delta', (from) => {
    inZone('UTC');
    const now = new Date('2026-06-01T00:00:00Z');
    const tasks = [done('2020-01-01T10:00:00Z'), done('2026-05-01T10:00:00Z'), done('2026-05-02T10:00:00Z'), done('2026-05-03T10:00:00Z')];
    const snap = speedSnapshot(tasks, { kind: 'custom', from, to: '2026-05-31' }, 'everyone', null, now);
    expect(snap.totalTasks).toBe(4);
    expect(snap.delta).toBeNull();
  });

  it('leaves out a completed task whose updatedAt does not parse, with a warning', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const snap = speedSnapshot([done('2026-05-01T10:00:00Z', { id: 'bad', updatedAt: 'yesterday' }), done('2026-05-01T10:00:00Z')], ALL, 'everyone', null, new Date());
    expect(snap.totalTasks).toBe(1);
    expect(warn).toHaveBeenCalledWith('speed: task bad has unparseable updatedAt; skipping');
  });

  it.each([
    ['a stored preset', '{"kind":"preset","value":"7d"}', { kind: 'preset', value: '7d' }],
    ['a stored custom range', '{"kind":"custom","from":"2026-01-01","to":"x"}', { kind: 'custom', from: '2026-01-01', to: 'x' }],
    ['an unknown preset', '{"kind":"preset","value":"14d"}', { kind: 'preset', value: '30d' }],
    ['a custom range without dates', '{"kind":"custom","from":1}', { kind: 'preset', value: '30d' }],
    ['broken JSON', '{', { kind: 'preset', value: '30d' }],
    ['nothing stored', null, { kind: 'preset', value: '30d' }],
  ])('reads %s', (_, text, range) => {
    expect(parseStoredRange(text)).toEqual(range);
  });

  it('reads the contributor mode', () => {
    expect([parseStoredContributor('me'), parseStoredContributor('Me'), parseStoredContributor(null)]).toEqual(['me', 'everyone', 'everyone']);
  });
});

describe('snapshot figures', () => {
  it('picks the earlier of two weeks with equal points as the peak', () => {
    inZone('UTC');
    const snap = speedSnapshot([done('2026-05-13T10:00:00Z'), done('2026-05-05T10:00:00Z')], ALL, 'everyone', null, new Date('2026-06-01T00:00:00Z'));
    expect(snap.peak?.weekStart).toBe('2026-05-04');
  });

  it('averages over worked weeks and active days, and shares week points among types by count', () => {
    inZone('UTC');
    const tasks = [
      done('2026-05-04T10:00:00Z', { type: 'bug' }), // S, 2
      done('2026-05-04T12:00:00Z', { type: 'task', totalPhases: 8, createdAt: '2026-05-01T12:00:00Z' }), // XL, 8
      done('2026-05-20T10:00:00Z', { type: 'chore' }), // counts as task, S, 2
      done('2026-05-21T10:00:00Z', { status: 'implementation' }),
    ];
    const snap = speedSnapshot(tasks, ALL, 'everyone', null, new Date('2026-06-01T00:00:00Z'));
    expect(snap.totalPoints).toBe(12);
    expect(snap.totalTasks).toBe(3);
    expect(snap.avgPointsPerWeek).toBe(6);
    expect(snap.avgPointsPerActiveDay).toBe(6);
    const types = Object.fromEntries(snap.typeDistribution.map((t) => [t.type, [t.tasks, t.points]]));
    expect(types).toEqual({ task: [2, 7], bug: [1, 5], improvement: [0, 0] });
    expect(snap.sizeDistribution.find((s) => s.bucket === 'XL')).toEqual({ bucket: 'XL', tasks: 1, points: 8, share: 8 / 12 });
    expect(snap.weeks[0].tasks.map((c) => c.task.type)).toEqual(['task', 'bug']);
  });

  it('is empty with no counted task', () => {
    const snap = speedSnapshot([], ALL, 'everyone', null, new Date());
    expect([snap.empty, snap.peak, snap.avgPointsPerWeek, snap.delta]).toEqual([true, null, 0, null]);
  });

  it.each([
    ['everyone', null, ['mine', 'theirs', 'nobody']],
    ['me', 'ada', ['mine', 'nobody']],
    ['me', null, ['nobody']],
  ] as const)('contributor %s with handle %s', (mode, handle, ids) => {
    const tasks = [
      done('2026-05-01T10:00:00Z', { id: 'mine', assignee: 'ada' }),
      done('2026-05-02T10:00:00Z', { id: 'theirs', createdBy: 'bob' }),
      done('2026-05-03T10:00:00Z', { id: 'nobody' }),
    ];
    const snap = speedSnapshot(tasks, ALL, mode, handle, new Date('2026-06-01T00:00:00Z'));
    expect(snap.filteredTasks.map((c) => c.task.id).sort()).toEqual([...ids].sort());
  });
});

describe('change against the previous period', () => {
  const now = new Date('2026-05-30T12:00:00Z');
  const range: SpeedRange = { kind: 'preset', value: '30d' };
  // The range is May 1 – May 30; the previous period April 1 – April 30.
  beforeEach(() => inZone('UTC'));

  it.each([
    ['three active days against 2 points before', ['05-01', '05-02', '05-03'], ['04-01'], { delta: 4, percent: 200 }],
    ['a drop', ['05-01', '05-02', '05-03'], ['04-01', '04-02', '04-03', '04-04'], { delta: -2, percent: -25 }],
    ['the previous period starts on April 1', ['05-01', '05-02', '05-03'], ['03-31'], null],
    ['fewer than three active days', ['05-01', '05-01', '05-02'], ['04-10'], null],
    ['nothing before', ['05-01', '05-02', '05-03'], [], null],
  ])('%s', (_, current, before, expected) => {
    const tasks = [...current, ...before].map((d) => done(`2026-${d}T10:00:00Z`));
    expect(speedSnapshot(tasks, range, 'everyone', null, now).delta).toEqual(expected);
  });

  it('keeps whole local days when a clock change falls inside the range', () => {
    inZone('America/New_York');
    // The range Oct 5 – Nov 3 holds the change of Nov 1; the previous period is Sep 5 – Oct 4.
    const at = (d: string) => done(`${d}T16:00:00Z`);
    const tasks = [at('2026-10-06'), at('2026-10-07'), at('2026-10-08'), at('2026-09-04'), at('2026-09-05')];
    const snap = speedSnapshot(tasks, range, 'everyone', null, new Date('2026-11-03T16:00:00Z'));
    expect(snap.delta).toEqual({ delta: 4, percent: 200 });
    expect(deltaText(snap.delta!)).toBe('+200%');
    expect(deltaText({ delta: -2, percent: -25 })).toBe('-25%');
  });
});

describe('chart buckets and formats', () => {
  it('regroups the counted tasks by day, month and quarter', () => {
    inZone('UTC');
    const tasks = [done('2026-03-31T10:00:00Z'), done('2026-04-01T10:00:00Z'), done('2026-04-01T15:00:00Z'), done('2026-05-04T10:00:00Z')];
    const snap = speedSnapshot(tasks, ALL, 'everyone', null, new Date('2026-06-01T00:00:00Z'));
    expect(chartBuckets(snap, 'day').map((b) => [b.label, b.taskCount, b.activeDays])).toEqual([
      ['Mar 31', 1, 1],
      ['Apr 1', 2, 1],
      ['May 4', 1, 1],
    ]);
    expect(chartBuckets(snap, 'month').map((b) => [b.key, b.label, b.pointsTotal])).toEqual([
      ['2026-03', 'Mar 26', 2],
      ['2026-04', 'Apr 26', 4],
      ['2026-05', 'May 26', 2],
    ]);
    expect(chartBuckets(snap, 'quarter').map((b) => [b.key, b.label, b.activeDays])).toEqual([
      ['2026-Q1', '2026 Q1', 1],
      ['2026-Q2', '2026 Q2', 2],
    ]);
    expect(chartBuckets(snap, 'week').map((b) => b.label)).toEqual(['Mar 30', 'May 4']);
  });

  it.each([
    [0.2, '12m'],
    [0.001, '1m'],
    [5.25, '5.3h'],
    [15.6, '16h'],
    [36, '1.5d'],
    [24 * 14, '2.0w'],
    [24 * 60, '2.0mo'],
    [24 * 400, '13mo'],
  ])('lead time of %s hours reads %s', (hours, text) => {
    expect(leadTime(done('2026-05-10T12:00:00Z', { createdAt: new Date(Date.parse('2026-05-10T12:00:00Z') - hours * 3_600_000).toISOString() }))).toBe(text);
  });
});
