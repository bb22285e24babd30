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
import { formatTimestamp } from './timestamps';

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
});
