import { afterEach, describe, expect, it, vi } from 'vitest';

import { emit, installIpc } from '../../testing/fakeHost';
import {
  analyticsState,
  followTelemetryMode,
  identifyBuilder,
  initAnalytics,
  RECORDING_OPTIONS,
  resetAnalyticsForTests,
  trackEvent,
  type AnalyticsTransport,
} from './analytics';
import { beforeSend, createCrashReportClient, type CrashEvent } from './crashReporter';
import { installWindowErrorHandlers } from './pageStart';
import { needsScrubbing, scrubValue } from './scrub';
import { relativeAge } from '../../features/memory/memoryModel';
import { ageText as backlogAge } from '../../features/backlog/backlogModel';
import { age as sidebarAge } from '../../features/shell/sidebarModel';
import { ageText as testRunAge } from '../../features/stages/implementation/progressModel';
import { relativeTime } from '../../features/stages/completionModel';
import { formatTimestamp, parseTimestamp } from './timestamps';

describe('scrubbing', () => {
  it.each([
    ['a'.repeat(500), false],
    ['a'.repeat(501), true],
    ['open /home/ada/repo/x', true],
    ['/Users/ada', true],
    ['C:\\work', true],
    ['plain text', false],
  ])('%j needs scrubbing: %s', (text, expected) => {
    expect(needsScrubbing(text)).toBe(expected);
  });

  it('walks arrays and objects and keeps keys and other values', () => {
    expect(scrubValue({ '/home/key': ['/home/x', 3, null, { ok: 'fine' }] })).toEqual({
      '/home/key': ['[scrubbed]', 3, null, { ok: 'fine' }],
    });
  });

  it('scrubs message, exception values, tags, breadcrumbs, extra and contexts before sending', () => {
    const sent: CrashEvent[] = [];
    const client = createCrashReportClient({ transport: (e) => sent.push(e) });
    client.addBreadcrumb('console.warn', 'read /home/ada/repo/.quorvel/tasks failed');
    client.captureException(new Error('cannot open /home/ada/repo'), {
      tags: { category: 'task.read', path: '/home/ada/repo' },
      extra: { file: '/Users/ada/x', count: 2 },
    });
    expect(sent).toHaveLength(1);
    const event = sent[0];
    expect(event.exception?.[0].value).toBe('[scrubbed]');
    expect(event.tags).toEqual({ category: 'task.read', path: '[scrubbed]' });
    expect(event.extra).toEqual({ file: '[scrubbed]', count: 2 });
    expect(event.breadcrumbs[0].message).toBe('[scrubbed]');
    expect(beforeSend({ ...event, message: 'x'.repeat(501) }).message).toBe('[scrubbed]');
  });

  it('sends nothing without a configured transport', () => {
    const client = createCrashReportClient();
    expect(() => client.captureException(new Error('x'), { tags: { category: 'c' } })).not.toThrow();
  });
});

describe('analytics', () => {
  afterEach(() => resetAnalyticsForTests());

  const transport = (): AnalyticsTransport & { captured: unknown[]; identified: string[]; recording: boolean[] } => {
    const t = {
      captured: [] as unknown[],
      identified: [] as string[],
      recording: [] as boolean[],
      capture: (name: string, properties: Record<string, unknown>) => t.captured.push([name, properties]),
      identify: (id: string) => t.identified.push(id),
      setRecording: (on: boolean, options: unknown) => {
        expect(options).toBe(RECORDING_OPTIONS);
        t.recording.push(on);
      },
    };
    return t;
  };

  it('drops events sent before loading and tags the rest with the library name', () => {
    vi.spyOn(console, 'info').mockImplementation(() => undefined);
    trackEvent('early');
    const t = transport();
    initAnalytics('distinct-1', 'standard', false, t);
    trackEvent('late', { a: 1 });
    expect(t.captured).toEqual([['late', { a: 1, $lib: 'quorvel-desktop' }]]);
  });

  it('identifies only a real login and follows the telemetry mode for recording', async () => {
    vi.spyOn(console, 'info').mockImplementation(() => undefined);
    const t = transport();
    initAnalytics('distinct-1', 'standard', true, t);
    identifyBuilder({ source: 'device-id', login: 'x' });
    identifyBuilder({ source: 'github', login: '' });
    identifyBuilder({ source: 'github', login: 'ada' });
    expect(t.identified).toEqual(['github:ada']);
    expect(analyticsState().distinctId).toBe('github:ada');

    followTelemetryMode();
    await Promise.resolve();
    emit('quorvel:telemetry-mode-changed', { mode: 'minimal', sessionRecording: true });
    emit('quorvel:telemetry-mode-changed', { mode: 'standard', sessionRecording: true });
    expect(t.recording).toEqual([true, false, true]);
  });
});

describe('window error handlers', () => {
  it('report unhandled errors and rejections to the backend', async () => {
    const { sent } = installIpc({ report_frontend_error: { value: null } });
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const target = new EventTarget() as unknown as Window;
    installWindowErrorHandlers(target);
    const error = new TypeError('bad');
    target.dispatchEvent(Object.assign(new Event('error'), { error, message: 'bad' }));
    target.dispatchEvent(Object.assign(new Event('unhandledrejection'), { reason: 'plain reason' }));
    await Promise.resolve();
    expect(sent.map((m) => m.args)).toEqual([
      { errorType: 'TypeError', message: 'bad', stack: error.stack, componentStack: null },
      { errorType: 'UnhandledRejection', message: 'plain reason', stack: null, componentStack: null },
    ]);
  });
});

describe('timestamps', () => {
  it('uses the backend form so that text order is time order', () => {
    const early = formatTimestamp(new Date(Date.UTC(2026, 0, 1, 0, 0, 0, 999)));
    const backendLater = '2026-01-01T00:00:01Z';
    expect(early).toBe('2026-01-01T00:00:00Z');
    expect(early < backendLater).toBe(true);
  });

  it.each([
    ['2026-03-01T10:00:00Z', Date.UTC(2026, 2, 1, 10)],
    ['2026-03-01T10:00:00.123456789Z', Date.UTC(2026, 2, 1, 10, 0, 0, 123)],
    ['2026-03-01T10:00:00+00:00', Date.UTC(2026, 2, 1, 10)],
    ['2026-03-02T00:00:00+14:00', Date.UTC(2026, 2, 1, 10)],
    ['2026-02-28T22:00:00-12:00', Date.UTC(2026, 2, 1, 10)],
    ['2026-03-01t10:00:00z', Date.UTC(2026, 2, 1, 10)],
    ['2026-03-01 10:00:00Z', Date.UTC(2026, 2, 1, 10)],
    ['2016-12-31T23:59:60Z', Date.UTC(2016, 11, 31, 23, 59, 59, 999)],
    ['2099-01-01T00:00:00Z', Date.UTC(2099, 0, 1)],
    ['0001-01-01T00:00:00Z', Date.parse('0001-01-01T00:00:00Z')],
    ['1970-01-01T00:00:00Z', 0],
    ['2026-03-01T10:00:00', NaN],  // no offset: whose clock?
    ['2026-03-01', NaN],
    ['12345', NaN],
    ['99', NaN],
    ['yesterday', NaN],
    ['', NaN],
    ['+099999-01-01T00:00:00Z', NaN],
    ['2026-02-30T10:00:00Z', NaN],
  ])('reads %j as a record time', (text, ms) => {
    expect(parseTimestamp(text)).toBe(ms);
  });

  it('shows no age for a record time that is no time, in every view that shows ages', () => {
    const now = Date.UTC(2026, 2, 1, 10);
    const ages = [
      (t: string) => relativeAge(t, now),
      (t: string) => backlogAge(t, now),
      (t: string) => sidebarAge(t, now),
      (t: string) => testRunAge(t, now),
      (t: string) => relativeTime(t, now),
    ];
    for (const text of ['12345', '99', '12', '2026', 'Dec 17', '2026-03-01T09:00:00']) {
      expect(ages.map((age) => age(text))).toEqual(['', '', '', '', '']);
    }
    // A time from another clock's zone is aged by the instant it names.
    expect(ages.map((age) => age('2026-03-01T23:00:00+14:00'))).toEqual(['1h', '1h', '1h', '1h ago', '1 hour ago']);
  });
});
