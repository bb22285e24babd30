import { afterEach, describe, expect, it } from 'vitest';

import { initAnalytics, resetAnalyticsForTests, type AnalyticsTransport } from '../app/observability/analytics';
import { useAppStore } from '../app/stores/appStore';
import { useProposalQueueStore } from './backlog/backlogStore';
import {
  ACTIVATION_KEY,
  coachmarkDismissed,
  completedCount,
  dismissCoachmark,
  followMilestones,
  isFirstTask,
  readActivation,
  startTracking,
} from './onboarding/activationFunnel';
import { detectIssue, detectionHint, difficultyForSize, titleFromDescription } from './tasks/create/vocabulary';

describe('proposal queue', () => {
  afterEach(() => {
    useProposalQueueStore.getState().reset();
    useAppStore.setState({ projectPath: null });
  });

  it('keeps one request per id, oldest first', () => {
    useAppStore.setState({ projectPath: '/w/a' });
    const q = useProposalQueueStore.getState();
    q.enqueue({ requestId: 'a' });
    q.enqueue({ requestId: 'b' });
    q.enqueue({ requestId: 'a' });
    expect(useProposalQueueStore.getState().queue.map((r) => r.requestId)).toEqual(['a', 'b']);
    useProposalQueueStore.getState().resolve('a');
    expect(useProposalQueueStore.getState().queue.map((r) => r.requestId)).toEqual(['b']);
  });
});

describe('activation funnel', () => {
  afterEach(() => resetAnalyticsForTests());

  it('records both milestones in order when the first task jumps to completed', () => {
    const captured: string[] = [];
    const transport: AnalyticsTransport = { capture: (n) => captured.push(n), identify: () => undefined, setRecording: () => undefined };
    initAnalytics('d', 'minimal', false, transport);
    startTracking('t1');
    followMilestones({ t1: { status: 'active', stage: 'implementation' } });
    expect(readActivation()?.milestones).toEqual([]);
    followMilestones({ t1: { status: 'completed', stage: 'release' } });
    expect(captured).toEqual(['onboarding_activation_reached_review', 'onboarding_activation_shipped']);
    expect(readActivation()?.milestones).toEqual(['reached_review', 'shipped']);
    expect(isFirstTask('t1')).toBe(false);
  });

  it('forgets an earlier coachmark dismissal when a new first task starts', () => {
    dismissCoachmark();
    expect(localStorage.getItem(ACTIVATION_KEY)).toBeNull();
    startTracking('t1');
    dismissCoachmark();
    expect(coachmarkDismissed()).toBe(true);
    startTracking('t2');
    expect(coachmarkDismissed()).toBe(false);
    expect(isFirstTask('t2')).toBe(true);
  });

  it('treats malformed stored records as none and counts completed tasks', () => {
    for (const bad of ['not json', '[]', '{"taskId":1,"milestones":[]}', '{"taskId":"t"}']) {
      localStorage.setItem(ACTIVATION_KEY, bad);
      expect(readActivation()).toBeNull();
    }
    expect(completedCount({ a: { status: 'completed' }, b: { status: 'completed' }, c: { status: 'active' } })).toBe(2);
  });
});

describe('new-task vocabulary', () => {
  it.each([
    ['  Add dark mode  ', 'Add dark mode'],
    [`Add dark mode. ${'x'.repeat(78)}`, 'Add dark mode.'],
    ['y'.repeat(120), `${'y'.repeat(77)}...`],
    ['\n\nShort sentence. Then more\nsecond line', 'Short sentence.'],
    ['', ''],
  ])('title of %j', (text, title) => {
    expect(titleFromDescription(text)).toBe(title);
  });

  it.each([
    ['https://linear.app/acme/issue/abc-123/title', { system: 'linear', id: 'ABC-123', url: 'https://linear.app/acme/issue/abc-123/title' }],
    ['https://github.com/o/r/issues/42#top', { system: 'github-issues', id: '42', url: 'https://github.com/o/r/issues/42#top' }],
    ['https://acme.atlassian.net/browse/pro-7', { system: 'jira', id: 'PRO-7', url: 'https://acme.atlassian.net/browse/pro-7' }],
    ['https://jira.example.com/jira/browse/OPS-1', { system: 'jira', id: 'OPS-1', url: 'https://jira.example.com/jira/browse/OPS-1' }],
    ['https://gitlab.example.com/g/p/-/issues/9', { system: 'gitlab-issues', id: '9', url: 'https://gitlab.example.com/g/p/-/issues/9' }],
    ['ABC-123', { system: 'linear', id: 'ABC-123' }],
    ['abc-123', undefined],
    ['fix the login', undefined],
  ])('detects %s', (text, expected) => {
    expect(detectIssue(text)).toEqual(expected);
  });

  it('words the detection hint and maps sizes to difficulties', () => {
    expect(detectionHint({ system: 'github-issues', id: '4' })).toBe('GitHub issue detected -- 4');
    expect(detectionHint({ system: 'youtrack', id: 'Y-1' })).toBe('youtrack issue detected -- Y-1');
    expect([null, 'xs', 's', 'm', 'l', 'xl', 'xxl'].map(difficultyForSize)).toEqual([
      'medium', 'easy', 'easy', 'medium', 'hard', 'epic', undefined,
    ]);
  });
});
