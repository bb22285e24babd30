import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { projectSwitchBegins } from '../../app/projectCaches';
import { claim, finish, phaseKey, resetStartOnce, stageKey } from '../agent/startOnce';
import { useTaskStore } from '../tasks/taskStore';
import { handlePhaseAwaitingApproval, handleStageWorkComplete, type ApproverOps } from './autoApprover';
import { effectivePolicy, gateDecision } from './gatePolicy';

const FULL_SCOPE = '## Requirements\n- a\n\n## Acceptance Criteria\n- b\n';
const passingReview = { verdict: 'approve', automatedChecks: [{ name: 'unit', result: 'pass' }], acceptanceCriteria: [], headlineFindings: [] };

function opsFor(task: Record<string, unknown>, overrides: Partial<ApproverOps> = {}) {
  const calls: string[] = [];
  const toasts: [string, string][] = [];
  const ops: ApproverOps = {
    readTask: vi.fn(async (id: string) => {
      calls.push(`read ${id}`);
      return { id, title: 'T', stage: 'x', status: 'in_progress', type: 'task', phase: 0, totalPhases: 0, body: FULL_SCOPE, ...task } as never;
    }),
    approveStage: vi.fn(async (_id: string, stage: string) => calls.push(`approve ${stage}`)),
    updateStage: vi.fn(async (_id: string, stage: string, from?: string) => calls.push(`move ${from} to ${stage}`)),
    startStageAgent: vi.fn(async (_id: string, stage: string, mode: string) => calls.push(`start ${stage} ${mode}`)),
    approvePhase: vi.fn(async (_id: string, phase: number) => {
      calls.push(`approve phase ${phase}`);
      return { phase: phase + 1, totalPhases: 3 } as never;
    }),
    addToast: (message, variant) => toasts.push([variant, message]),
    refreshTasks: vi.fn(async () => {
      calls.push('refresh');
    }),
    ...overrides,
  };
  return { ops, calls, toasts };
}

describe('gate decision', () => {
  it.each([
    ['no policies', undefined, 'design', 'stop'],
    ['stop', { design: 'stop' }, 'design', 'stop'],
    ['auto', { design: 'auto' }, 'design', 'auto'],
    ['anything but stop counts as auto', { design: 'yes please' }, 'design', 'auto'],
    ['release is never automatic', { release: 'auto' }, 'release', 'stop'],
  ])('effective policy: %s', (_name, policies, stage, policy) => {
    expect(effectivePolicy(policies, stage)).toBe(policy);
  });

  it.each([
    ['a stopped stage holds', 'design', 'stop', null, { action: 'hold' }],
    ['release holds even under auto', 'release', 'auto', passingReview, { action: 'hold' }],
    ['no report', 'review', 'auto', null, { action: 'escalate', reason: 'The reviewer did not submit a structured report' }],
    ['changes requested', 'review', 'auto', { ...passingReview, verdict: 'request_changes' }, { action: 'escalate', reason: 'The reviewer requested changes' }],
    [
      'the first hold in the order wins',
      'review',
      'auto',
      { ...passingReview, automatedChecks: [{ name: 'lint', result: 'pass' }, { name: 'e2e', result: 'fail' }], headlineFindings: [{ severity: 'critical', impact: 'data loss' }] },
      { action: 'escalate', reason: 'Automated check failed: e2e' },
    ],
    ['failed criterion', 'review', 'auto', { ...passingReview, acceptanceCriteria: [{ acId: 'AC-1', status: 'pass' }, { acId: 'AC-2', status: 'fail' }] }, { action: 'escalate', reason: 'Acceptance criterion failed: AC-2' }],
    ['critical finding', 'review', 'auto', { ...passingReview, headlineFindings: [{ severity: 'recommended', impact: 'x' }, { severity: 'critical', impact: 'leaks tokens' }] }, { action: 'escalate', reason: 'Critical finding: leaks tokens' }],
    [
      'required changes alone do not hold',
      'review',
      'auto',
      { ...passingReview, requiredChanges: ['rename'], acceptanceCriteria: [{ acId: 'AC-1', status: 'partial' }], headlineFindings: [{ severity: 'optional', impact: 'y' }] },
      { action: 'approve' },
    ],
    ['other stages approve under auto', 'architecture', 'auto', null, { action: 'approve' }],
  ])('%s', (_name, stage, policy, report, decision) => {
    expect(gateDecision(stage as string, policy as 'stop' | 'auto', report as never)).toEqual(decision);
  });
});

describe('automatic stage approval', () => {
  beforeEach(() => {
    resetStartOnce();
    useTaskStore.setState({ tasks: { t: { id: 't', title: '  Dark mode  ' } as never } });
  });
  afterEach(() => useTaskStore.getState().reset());

  it.each([
    ['a task without policies holds silently', { stage: 'design' }, {}, ['read t'], []],
    ['a stopped stage holds silently', { stage: 'design' }, { gatePolicies: { design: 'stop' } }, ['read t'], []],
    ['release never passes', { stage: 'release' }, { gatePolicies: { release: 'auto' } }, ['read t'], []],
    ['an incomplete scope holds without a notice', { stage: 'scope' }, { gatePolicies: { scope: 'auto' }, body: '## Story\nx' }, ['read t'], []],
    [
      'an architect waiting for decisions holds with a notice',
      { stage: 'architecture' },
      { gatePolicies: { architecture: 'auto' }, architectureIntel: { pass: 'decisions', decisions: [] } },
      ['read t'],
      [['warning', 'Dark mode: Held for your review: the architect needs decisions only you can make']],
    ],
    [
      'a review without a report escalates',
      { stage: 'review' },
      { gatePolicies: { review: 'auto' } },
      ['read t'],
      [['warning', 'Dark mode: Held for your review: The reviewer did not submit a structured report']],
    ],
    [
      'scope moves to the next stage of the task’s own workflow',
      { stage: 'scope' },
      { gatePolicies: { scope: 'auto' }, workflow: { stages: ['scope', 'implementation', 'review'] } },
      ['read t', 'approve scope', 'move scope to implementation', 'start implementation start', 'refresh'],
      [['info', 'Dark mode: Scope approved automatically — task moved to Implementation']],
    ],
    [
      'a passing review moves to release',
      { stage: 'review' },
      { gatePolicies: { review: 'auto' }, reviewPayload: passingReview },
      ['read t', 'approve review', 'move review to release', 'start release start', 'refresh'],
      [['info', 'Dark mode: Review approved automatically — task moved to Release']],
    ],
    [
      'the last stage of a workflow is only approved',
      { stage: 'review' },
      { gatePolicies: { review: 'auto' }, reviewPayload: passingReview, workflow: { stages: ['scope', 'implementation', 'review'] } },
      ['read t', 'approve review', 'refresh'],
      [['info', 'Dark mode: Review approved automatically']],
    ],
    ['an unknown stage is ignored', { stage: 'chat' }, { gatePolicies: { chat: 'auto' } }, [], []],
  ])('%s', async (_name, payload, task, calls, toasts) => {
    const run = opsFor(task);
    await handleStageWorkComplete({ taskId: 't', ...payload }, run.ops);
    expect(run.calls).toEqual(calls);
    expect(run.toasts).toEqual(toasts);
  });

  it.each([
    ['a sync conflict is not an error', 'ERR_SYNC_CONFLICT: conflict in a.ts', [['warning', 'Dark mode: Sync conflict — routed back to implementer']]],
    ['a refused approval', 'Cannot approve design: task is in review stage', [['warning', 'Dark mode: Automatic Design approval failed — review the stage manually']]],
  ])('approval failure: %s', async (_name, error, toasts) => {
    const run = opsFor({ gatePolicies: { design: 'auto' } }, { approveStage: vi.fn(async () => Promise.reject(error)) });
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await handleStageWorkComplete({ taskId: 't', stage: 'design' }, run.ops);
    expect(run.toasts).toEqual(toasts);
    expect(run.calls).toEqual(['read t', 'refresh']);
  });

  it('a read failure warns without refreshing', async () => {
    const run = opsFor({}, { readTask: vi.fn(async () => Promise.reject('Task not found: t')) });
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await handleStageWorkComplete({ taskId: 'gone', stage: 'design' }, run.ops);
    expect(run.toasts).toEqual([['warning', 'Automatic Design approval failed — review the stage manually']]);
  });

  it('handles one completion of a stage at a time, shared with the builder’s own approval', async () => {
    const run = opsFor({ gatePolicies: { design: 'auto' } });
    await Promise.all([handleStageWorkComplete({ taskId: 't', stage: 'design' }, run.ops), handleStageWorkComplete({ taskId: 't', stage: 'design' }, run.ops)]);
    expect(run.calls.filter((c) => c === 'approve design')).toHaveLength(1);
    // Once handled, the same stage completing again is handled again.
    await handleStageWorkComplete({ taskId: 't', stage: 'design' }, run.ops);
    expect(run.calls.filter((c) => c === 'approve design')).toHaveLength(2);
    // While the builder's approval of the stage runs, the approver stays out.
    expect(claim(stageKey('t', 'design'))).toBe(true);
    await handleStageWorkComplete({ taskId: 't', stage: 'design' }, run.ops);
    expect(run.calls.filter((c) => c === 'approve design')).toHaveLength(2);
    finish(stageKey('t', 'design'));
  });
});

describe('automatic phase approval', () => {
  beforeEach(() => {
    resetStartOnce();
    useTaskStore.setState({ tasks: {} });
  });

  it.each([
    ['a non-final phase continues the implementer', 1, { phase: 2, totalPhases: 3 }, ['read t', 'approve phase 1', 'start implementation continue', 'refresh'], 'Phase 2 approved automatically'],
    ['the final phase starts nothing', 2, { phase: 3, totalPhases: 3 }, ['read t', 'approve phase 2', 'refresh'], 'Phase 3 approved automatically'],
  ])('%s', async (_name, phase, result, calls, toast) => {
    const run = opsFor({ gatePolicies: { implementation: 'auto' } }, { approvePhase: vi.fn(async (_id: string, p: number) => (run.calls.push(`approve phase ${p}`), result as never)) });
    await handlePhaseAwaitingApproval({ taskId: 't', phase, phaseTitle: 'x' } as never, run.ops);
    expect(run.calls).toEqual(calls);
    expect(run.toasts).toEqual([['info', toast]]);
  });

  it('holds silently under a stopping implementation gate and leaves the key free for the builder', async () => {
    const run = opsFor({ gatePolicies: { implementation: 'stop' } });
    await handlePhaseAwaitingApproval({ taskId: 't', phase: 0 }, run.ops);
    expect(run.calls).toEqual(['read t']);
    expect(run.toasts).toEqual([]);
    expect(claim(phaseKey('t', 1))).toBe(true);
  });

  it('a failure warns with the phase shown from one, and refreshes nothing', async () => {
    const run = opsFor({ gatePolicies: { implementation: 'auto' } }, { approvePhase: vi.fn(async () => Promise.reject('ERR_WORKTREE_DRIFT_RECOVERED: x')) });
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await handlePhaseAwaitingApproval({ taskId: 't', phase: 2 }, run.ops);
    expect(run.toasts).toEqual([['warning', 'Automatic approval of phase 3 failed — review it manually']]);
    expect(run.calls).toEqual(['read t']);
  });

  it.each([
    // [when the second path asks, after the first approval, ms] -> whether it may start the agent
    ['during the approval (the phase-approved event)', null, false],
    ['right after it', 0, false],
    ['within the hold', 59_999, false],
    ['after the hold', 60_000, true],
  ])('one phase approval starts one agent: a second path %s', async (_name, after, allowed) => {
    vi.useFakeTimers({ now: 1_000_000 });
    let second: boolean | null = null;
    const run = opsFor(
      { gatePolicies: { implementation: 'auto' } },
      {
        approvePhase: vi.fn(async () => {
          if (after === null) second = claim(phaseKey('t', 1));
          return { phase: 1, totalPhases: 2 } as never;
        }),
      },
    );
    await handlePhaseAwaitingApproval({ taskId: 't', phase: 0 }, run.ops);
    if (after !== null) {
      vi.setSystemTime(1_000_000 + after);
      second = claim(phaseKey('t', 1));
    }
    expect(second).toBe(allowed);
    expect(run.calls.filter((c) => c.startsWith('start'))).toHaveLength(1);
    vi.useRealTimers();
  });

  it('drops a second event for a phase in flight', async () => {
    const run = opsFor({ gatePolicies: { implementation: 'auto' } });
    await Promise.all([handlePhaseAwaitingApproval({ taskId: 't', phase: 0 }, run.ops), handlePhaseAwaitingApproval({ taskId: 't', phase: 0 }, run.ops)]);
    expect(run.calls.filter((c) => c === 'approve phase 0')).toHaveLength(1);
  });
});

describe('a project switch during an automatic approval', () => {
  beforeEach(() => resetStartOnce());

  // The switch begins while the approval is on its way: what would follow it (moving the task on,
  // starting the next agent, telling the builder) would reach the task of the same id in the
  // project switched to.
  it.each([
    ['stage', (ops: ApproverOps) => handleStageWorkComplete({ taskId: 't', stage: 'design' }, ops), 'approveStage', ['read t', 'approve design']],
    ['phase', (ops: ApproverOps) => handlePhaseAwaitingApproval({ taskId: 't', phase: 0 }, ops), 'approvePhase', ['read t', 'approve phase 0']],
  ] as const)('of a %s sends nothing more', async (_what, handle, during, sent) => {
    const { ops, calls, toasts } = opsFor({ gatePolicies: { design: 'auto', implementation: 'auto' } });
    const approve = ops[during] as (...args: unknown[]) => Promise<unknown>;
    const switching: ApproverOps = {
      ...ops,
      [during]: async (...args: unknown[]) => {
        const answer = await approve(...args);
        projectSwitchBegins();
        return answer;
      },
    };
    await handle(switching);
    expect(calls.filter((c) => c !== 'refresh')).toEqual(sent);
    expect(toasts).toEqual([]);
  });
});
