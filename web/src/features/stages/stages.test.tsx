import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { resetStoresForSwitch } from '../../app/projectFlow';
import { emit, installIpc, type Answer } from '../../testing/fakeHost';
import { resetTaskDetailCache } from '../tasks/taskDetail';
import { useTaskStore } from '../tasks/taskStore';
import { actorText, durationText, retryLine, scopeAmendments, sinceText, splitBounds, splitPercentAt } from './frameModel';
import { AutonomousCard, RequestChangesDialog, SplitContainer, StageNav } from './Frame';
import ScopePanel from './ScopePanel';
import { ScopePreview } from './ScopePreview';
import { alternativeStages, briefShown, previewModel, scopeState, systemLabel, templateLabel } from './scopeModel';

vi.mock('../terminal/PooledTerminalView', () => ({ PooledTerminalView: () => <div data-testid="terminal" /> }));

describe('frame rules', () => {
  it.each([
    [1000, 10, 30],
    [1000, 95, 62],
    [700, 0, 34.29],
    [700, 100, 45.71],
    [500, 0, 24],
    [500, 100, 48],
  ])('a %i px container clamps %i %% to %f', (width, percent, expected) => {
    expect(splitPercentAt((percent / 100) * width, 0, width)).toBeCloseTo(expected, 1);
  });

  it('reads amendments, durations and retry lines', () => {
    expect(splitBounds(0)).toEqual([30, 80]);
    const amendments = scopeAmendments([
      { type: 'scope_amended_mid_stage', revision: 2, change_summary: 'x', actor: { kind: 'agent', agentType: '  ' } },
      { type: 'scope_amended_mid_stage', timestamp: 't1', actor: { kind: 'agent', agentType: ' review ' }, stage_at_amendment: 'design' },
      { type: 'scope_amended_mid_stage', timestamp: 't2', actor: { kind: 'agent', agentType: '' } },
      { type: 'scope_amended_mid_stage', timestamp: 't3' },
    ]);
    expect(amendments.map((a) => [a.timestamp, actorText(a.actor), a.stageAtAmendment])).toEqual([
      ['t1', 'the review agent', 'design'],
      ['t2', 'an agent', ''],
      ['t3', 'you', ''],
    ]);
    expect([29, 30, 61].map((m) => durationText(m * 60_000))).toEqual(['29 min', '30 min', '1 hr 1 min']);
    expect(durationText(120 * 60_000)).toBe('2 hr');
    expect([0, 59_000, 60_000, 125_000, 3_600_000].map(sinceText)).toEqual(['just now', 'just now', '1 min ago', '2 min ago', '1 hr ago']);
    expect([retryLine(2, 2), retryLine(1, 2), retryLine(undefined, 2)]).toEqual(['All retries exhausted', 'Retry 1/2 failed', null]);
  });

  it("keeps the container's top edge for the divider's grip: once a frame at most, written only when it moved", () => {
    let top = 120.4;
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(() => ({ top, left: 0, width: 1000, height: 600 }) as DOMRect);
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((run) => frames.push(run));
    const { container, unmount } = render(
      <SplitContainer taskId="t" stage="scope" label="Resize terminal and sections panels" showTerminal terminal={<div />} content={<div className="inner" />} />,
    );
    const split = container.querySelector<HTMLElement>('.split')!;
    const edge = () => split.style.getPropertyValue('--split-container-top');
    expect(edge()).toBe('120px');
    expect(split.querySelector('[role=separator] .split__grip')).toBeTruthy();
    const writes = vi.spyOn(split.style, 'setProperty');

    // Anything scrolled, or the window resized, in one frame: measured once, in that frame.
    top = 80;
    fireEvent.scroll(split.querySelector('.inner')!);
    window.dispatchEvent(new Event('resize'));
    expect(edge()).toBe('120px');
    expect(frames).toHaveLength(1);
    frames.shift()!(0);
    expect(edge()).toBe('80px');
    // Nothing moved: nothing written.
    window.dispatchEvent(new Event('resize'));
    frames.shift()!(0);
    expect(writes.mock.calls.filter(([name]) => name === '--split-container-top')).toHaveLength(1);

    unmount();
    window.dispatchEvent(new Event('resize'));
    expect(frames).toHaveLength(0);
    vi.restoreAllMocks();
  });

  it('shows the autonomous card from twice the expected time', () => {
    const { rerender, container } = render(<AutonomousCard stage="implementation" elapsedMs={29 * 60_000} expectedMs={15 * 60_000} onAbort={() => undefined} />);
    expect(container.textContent).toBe('');
    rerender(<AutonomousCard stage="implementation" elapsedMs={30 * 60_000} expectedMs={15 * 60_000} onAbort={() => undefined} />);
    expect(container.textContent).toContain('Running for 30 min — expected ~15 min');
  });

  it('marks done, active and pending stages in the navigation bar', () => {
    const onClick = vi.fn();
    render(<StageNav taskId="t" currentStage="implementation" workflow={['scope', 'implementation', 'review']} onStageClick={onClick} />);
    const tabs = screen.getAllByRole('tab');
    expect(tabs.map((t) => t.getAttribute('data-state'))).toEqual(['done', 'active', 'pending']);
    expect(tabs[0].getAttribute('aria-label')).toBe('Scope, completed — view');
    expect((tabs[2] as HTMLButtonElement).disabled).toBe(true);
    expect([...document.querySelectorAll('[data-connector]')].map((c) => c.getAttribute('data-connector'))).toEqual(['amber', 'stone']);
    fireEvent.click(tabs[0]);
    expect(onClick).toHaveBeenCalledWith('scope');
  });

  it('says a stage the task passed over was skipped, not completed, and offers nothing to view', async () => {
    installIpc({
      read_task: {
        value: {
          id: 't-skip',
          title: 'T',
          stage: 'implementation',
          status: 'active',
          events: [],
          stages: { scope: { status: 'approved' }, architecture: { status: 'skipped' }, implementation: { status: 'in_progress' } },
        },
      },
    });
    const onClick = vi.fn();
    render(<StageNav taskId="t-skip" currentStage="implementation" workflow={['scope', 'architecture', 'implementation']} onStageClick={onClick} />);
    const architecture = () => screen.getAllByRole('tab')[1] as HTMLButtonElement;
    await waitFor(() => expect(architecture().getAttribute('aria-label')).toBe('Architecture, skipped'));
    expect(architecture().getAttribute('data-state')).toBe('done');
    expect(architecture().disabled).toBe(true);
    fireEvent.click(architecture());
    expect(onClick).not.toHaveBeenCalled();
    expect(screen.getAllByRole('tab')[0].getAttribute('aria-label')).toBe('Scope, completed — view');
    resetTaskDetailCache();
  });

  it('keeps the request-changes text on failure and disables sending blank text', async () => {
    const onSubmit = vi.fn().mockRejectedValueOnce(new Error('agent gone')).mockResolvedValueOnce(undefined);
    const onClose = vi.fn();
    render(<RequestChangesDialog open onClose={onClose} onSubmit={onSubmit} taskTitle="T" stage="scope" />);
    const send = screen.getByRole('button', { name: 'Send feedback' }) as HTMLButtonElement;
    fireEvent.change(screen.getByLabelText('Feedback for the agent'), { target: { value: '   ' } });
    expect(send.disabled).toBe(true);
    fireEvent.change(screen.getByLabelText('Feedback for the agent'), { target: { value: ' shorter ' } });
    fireEvent.click(send);
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('agent gone'));
    expect((screen.getByLabelText('Feedback for the agent') as HTMLTextAreaElement).value).toBe(' shorter ');
    fireEvent.click(screen.getByRole('button', { name: 'Send feedback' }));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(onSubmit.mock.calls.map((c) => c[0])).toEqual(['shorter', 'shorter']);
  });
});

describe('scope readings', () => {
  const content = [
    "## What We're Building",
    'A toggle.',
    '## Acceptance Criteria',
    '- [x] Works offline',
    '- [X] Syncs',
    '- [ ] Exports CSV',
    '## Implementation Phases',
    '### Phase 1: Switch',
    '**Scope:** the switch',
    '### Phase 2: Wire the API',
    '**Files:** docs/api.md',
    '**Verification:**',
    '- [ ] returns 200',
    '### Phase two',
    '## Risks and edge cases',
    '- **Missing index**: slow queries',
    '- **Note** naming',
    '- plain',
    '## Phase Outcomes',
    '- Phase 1: a visible switch',
  ].join('\n');

  it('reads criteria, phases, risks and counts', () => {
    const model = previewModel(content);
    expect(model.criteria).toEqual([
      { met: true, text: 'Works offline' },
      { met: true, text: 'Syncs' },
      { met: false, text: 'Exports CSV' },
    ]);
    expect(model.phases.map((p) => [p.number, p.description, p.hasTechnicalDetail])).toEqual([
      [1, 'a visible switch', false],
      [2, '', true],
    ]);
    expect(model.risks).toEqual([
      { severity: 'warning', text: 'Missing index: slow queries' },
      { severity: 'clear', text: 'Note: naming' },
      { severity: 'clear', text: 'plain' },
    ]);
    expect(model.checks).toBe(1);
  });

  it.each([
    [{ awaitingApproval: true, content: '## Requirements\nx', scopeStatus: 'in_progress', running: true, liveRevision: 2 }, 'awaiting_full'],
    [{ awaitingApproval: true, content: '## Summary\nx', scopeStatus: 'in_progress', running: false, liveRevision: 1 }, 'awaiting_initial'],
    [{ awaitingApproval: false, content: '', scopeStatus: 'approved', running: true, liveRevision: 3 }, 'approved'],
    [{ awaitingApproval: false, content: '', scopeStatus: 'in_progress', running: true, liveRevision: 0 }, 'running'],
    [{ awaitingApproval: false, content: 'x', scopeStatus: 'in_progress', running: false, liveRevision: 1 }, 'resume_only'],
    [{ awaitingApproval: false, content: null, scopeStatus: 'not_started', running: false, liveRevision: 0 }, 'cold'],
  ])('scope state %#', (input, state) => {
    expect(scopeState(input)).toBe(state);
  });

  it('builds the brief from the Story Brief subsections and labels workflows and systems', () => {
    const body = '## Story Brief\n### Goal\nShip it\n### Users\nBuilders';
    expect(briefShown('', body, null)).toBe('### Goal\n\nShip it\n\n### Users\n\nBuilders');
    expect(briefShown('given', body, null)).toBe('given');
    expect([templateLabel('bug-fix'), templateLabel('full_feature')]).toEqual(['Bug Fix', 'Full Feature']);
    expect([systemLabel('github-issues'), systemLabel('youtrack')]).toEqual(['GH', 'YOUT']);
    const classification = {
      tier: 'full',
      stages: ['scope', 'design', 'architecture', 'implementation', 'review', 'release'],
      suggestedNextStage: 'design',
      fromEvent: false,
    };
    expect(alternativeStages(classification)).toEqual(['architecture', 'implementation']);
  });

  it('waits for the first draft, then shows counters that open one list at a time', () => {
    const props = {
      brief: '',
      body: null,
      workflow: { stages: [], classified: false },
      technicalDetail: false,
      onToggleTechnicalDetail: () => undefined,
    };
    const { rerender } = render(<ScopePreview {...props} content={null} revision={0} brief="my brief" />);
    expect(screen.getByText('Waiting for first draft...')).toBeTruthy();
    rerender(<ScopePreview {...props} content={content} revision={1} />);
    expect(screen.getByRole('group', { name: 'Scope summary stats' })).toBeTruthy();
    expect(screen.getByRole('button', { name: '3 risk flags' }).getAttribute('data-severity')).toBe('warning');
    fireEvent.click(screen.getByRole('button', { name: '3 acceptance criteria' }));
    expect(screen.getByRole('region', { name: 'Acceptance criteria' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '1 verification checks' }));
    expect(screen.queryByRole('region', { name: 'Acceptance criteria' })).toBeNull();
    expect(screen.getByRole('region', { name: 'Verification checks' }).textContent).toContain('P2returns 200');
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(screen.queryByRole('region', { name: 'Verification checks' })).toBeNull();
    expect(screen.getByLabelText('Show technical detail')).toBeTruthy();
  });
});

describe('scope panel', () => {
  afterEach(() => {
    resetTaskDetailCache();
    resetStoresForSwitch();
  });

  const record = (extra: Record<string, unknown> = {}) => ({
    id: 't1',
    title: 'Dark mode',
    stage: 'scope',
    status: 'active',
    type: 'task',
    phase: 0,
    totalPhases: 0,
    body: '',
    events: [],
    stages: { scope: { status: 'not_started' } },
    linkedIssues: [],
    ...extra,
  });

  function mount(answers: Record<string, Answer | ((args: unknown) => Answer)>) {
    useTaskStore.setState({ tasks: { t1: { ...record(), currentStageStatus: 'not_started' } as never }, hasLoadedOnce: true });
    const ipc = installIpc({ list_pty_sessions: { value: [] }, ...answers });
    render(<ScopePanel taskId="t1" active readOnly={false} onStageClick={() => undefined} viewingStage={null} />);
    return ipc;
  }

  it('starts a new task cold with mode "start" and no resume id', async () => {
    const { sent } = mount({
      read_task: { value: record() },
      start_stage_agent: { value: { sessionId: 's1', taskId: 't1' } },
    });
    const start = await screen.findByRole('button', { name: /Start Scoping/ });
    expect(document.querySelector('.split__terminal')!.hasAttribute('hidden')).toBe(true);
    expect(screen.queryByTestId('terminal')).toBeNull();
    fireEvent.click(start);
    await waitFor(() => expect(sent.some((m) => m.cmd === 'start_stage_agent')).toBe(true));
    expect(sent.find((m) => m.cmd === 'start_stage_agent')!.args).toEqual({ taskId: 't1', stage: 'scope', mode: 'start', resumeSessionId: null });
    await waitFor(() => expect(screen.getByTestId('terminal').closest('.split__terminal')!.hasAttribute('hidden')).toBe(false));
    expect(screen.getByText('Scoping...')).toBeTruthy();
  });

  it('says how a failed scope agent ended: its exit code, not an abort by the builder', async () => {
    mount({
      read_task: { value: record() },
      start_stage_agent: { value: { sessionId: 's1', taskId: 't1' } },
    });
    fireEvent.click(await screen.findByRole('button', { name: /Start Scoping/ }));
    await screen.findByText('Scoping...');
    await act(async () => emit('pty:exit', { sessionId: 's1', exitCode: 1, reason: 'crashed', taskId: 't1', stage: 'scope' }));
    const card = await screen.findByText('Scope agent failed');
    const alert = card.closest('[role="alert"]')!;
    expect(alert.textContent).toContain('Exited with code 1');
    expect(alert.textContent).not.toContain('Aborted by user');
  });

  it('approves an initial scope by starting the second pass, without an approval command', async () => {
    const { sent } = mount({
      read_task: { value: record({ stages: { scope: { status: 'awaiting_approval' } }, body: '## Summary\nfirst pass' }) },
      start_stage_agent: { value: { sessionId: 's2', taskId: 't1' } },
    });
    fireEvent.click(await screen.findByRole('button', { name: /Approve Initial Scope/ }));
    await waitFor(() => expect(sent.some((m) => m.cmd === 'start_stage_agent')).toBe(true));
    expect(sent.find((m) => m.cmd === 'start_stage_agent')!.args).toMatchObject({ mode: 'approve_initial', resumeSessionId: null });
    expect(sent.some((m) => m.cmd === 'approve_scope')).toBe(false);
  });

  it('approves a full scope, moves to the classified next stage and starts its agent', async () => {
    const { sent } = mount({
      read_task: {
        value: record({
          stages: { scope: { status: 'awaiting_approval' } },
          body: '## Requirements\n- r',
          workflow: { tier: 'standard', template: 'backend-feature', stages: ['scope', 'architecture', 'implementation'] },
        }),
      },
      approve_scope: { value: null },
      update_stage: { value: null },
      start_stage_agent: { value: { sessionId: 's3', taskId: 't1' } },
      list_tasks: { value: [] },
    });
    fireEvent.click(await screen.findByRole('button', { name: /Approve Scope/ }));
    await waitFor(() => expect(sent.some((m) => m.cmd === 'start_stage_agent')).toBe(true));
    expect(sent.filter((m) => ['approve_scope', 'update_stage', 'start_stage_agent'].includes(m.cmd)).map((m) => [m.cmd, m.args])).toEqual([
      ['approve_scope', { id: 't1' }],
      ['update_stage', { id: 't1', stage: 'architecture', from: 'scope' }],
      ['start_stage_agent', { taskId: 't1', stage: 'architecture', mode: null, resumeSessionId: null }],
    ]);
  });

  it('keeps the workflow the record holds when a resumed scope agent could not start', async () => {
    const { sent } = mount({
      read_task: {
        value: record({
          stages: { scope: { status: 'awaiting_approval' } },
          body: "## What We're Building\nA steady toggle\n\n## Requirements\n- r",
          workflow: { tier: 'standard', template: 'bug-fix', stages: ['scope', 'implementation', 'review'] },
        }),
      },
      start_stage_agent: { error: 'Concurrency limit reached: 3 agents are running' },
      approve_scope: { value: null },
      update_stage: { value: null },
      list_tasks: { value: [] },
    });
    expect(await screen.findByText('Bug Fix')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /Resume Session/ }));
    expect(await screen.findByText('Concurrency limit reached: 3 agents are running')).toBeTruthy();
    expect(screen.getByText('Bug Fix')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /Approve Scope/ }));
    await waitFor(() => expect(sent.some((m) => m.cmd === 'update_stage')).toBe(true));
    expect(sent.find((m) => m.cmd === 'update_stage')!.args).toEqual({ id: 't1', stage: 'implementation', from: 'scope' });
  });

  it('shows the workflow a collaborator re-classified while the panel is open, and moves to its next stage', async () => {
    let onDisk: Record<string, unknown> = record({
      stages: { scope: { status: 'awaiting_approval' } },
      body: "## What We're Building\nA steady toggle\n\n## Requirements\n- r",
      workflow: { tier: 'light', template: 'bug-fix', stages: ['scope', 'implementation', 'review'] },
    });
    const { sent } = mount({
      read_task: () => ({ value: onDisk }),
      approve_scope: { value: null },
      update_stage: { value: null },
      start_stage_agent: { value: { sessionId: 's3', taskId: 't1' } },
      list_tasks: { value: [] },
    });
    expect(await screen.findByText('Bug Fix')).toBeTruthy();
    // A pull brings the record re-classified by another builder's scope agent: no event here.
    onDisk = { ...onDisk, workflow: { tier: 'standard', template: 'full_feature', stages: ['scope', 'design', 'implementation', 'review'] } };
    act(() => emit('fs:quorvel-changed', { paths: ['/r/.quorvel/tasks/t1/state.json'], affectedTaskIds: ['t1'] }));
    expect(await screen.findByText('Full Feature')).toBeTruthy();
    expect(screen.queryByText('Bug Fix')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: /Approve Scope/ }));
    await waitFor(() => expect(sent.some((m) => m.cmd === 'update_stage')).toBe(true));
    expect(sent.find((m) => m.cmd === 'update_stage')!.args).toEqual({ id: 't1', stage: 'design', from: 'scope' });
  });

  it('shows a failed approval instead of staying silent', async () => {
    mount({
      read_task: { value: record({ stages: { scope: { status: 'awaiting_approval' } }, body: '## Requirements\n- r' }) },
      approve_scope: { error: 'Cannot approve scope: task is in \'design\' stage' },
      list_tasks: { value: [] },
    });
    fireEvent.click(await screen.findByRole('button', { name: /Approve Scope/ }));
    const { useToastStore } = await import('../../app/stores/toastStore');
    await waitFor(() =>
      expect(useToastStore.getState().toasts.map((t) => t.message)).toContain("Cannot approve scope: task is in 'design' stage"),
    );
  });

  it('follows the agent\'s scope updates live and shows the classification', async () => {
    mount({ read_task: { value: record() } });
    await screen.findByRole('button', { name: /Start Scoping/ });
    act(() => emit('mcp:scope-updated', { taskId: 't1', content: "## What We're Building\nA live toggle", revision: 1, changeSummary: 'first' }));
    expect(await screen.findByText('A live toggle')).toBeTruthy();
    expect(screen.getByRole('button', { name: /Resume Scoping/ })).toBeTruthy();
    act(() =>
      emit('mcp:workflow-classified', { taskId: 't1', tier: 'standard', template: 'bug-fix', stages: ['scope', 'implementation'], rationale: '', suggestedNextStage: 'implementation' }),
    );
    expect(await screen.findByText('Bug Fix')).toBeTruthy();
  });

  it('keeps the link form open with the reason when linking is refused', async () => {
    mount({ read_task: { value: record() }, link_issue: { error: 'Failed to write task.md: No space left on device' } });
    fireEvent.click(await screen.findByRole('button', { name: /Link issue/ }));
    fireEvent.change(screen.getByPlaceholderText('QRV-144'), { target: { value: 'QRV-9' } });
    fireEvent.click(screen.getByRole('button', { name: 'Link Issue' }));
    const form = screen.getByRole('dialog', { name: 'Link external issue' });
    await waitFor(() => expect(within(form).getByRole('alert').textContent).toBe('Failed to write task.md: No space left on device'));
    expect((within(form).getByRole('button', { name: 'Link Issue' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('says why removing a linked issue was refused', async () => {
    mount({
      read_task: { value: record({ linkedIssues: [{ system: 'linear', id: 'QRV-9', url: null, title: null }] }) },
      unlink_issue: { error: 'Failed to write task.md: Permission denied' },
    });
    fireEvent.click(await screen.findByRole('button', { name: 'Remove linked issue linear QRV-9' }));
    const { useToastStore } = await import('../../app/stores/toastStore');
    await waitFor(() => expect(useToastStore.getState().toasts.map((t) => [t.variant, t.message])).toContainEqual(['error', 'Failed to write task.md: Permission denied']));
  });

  it('requires an issue id when linking and sends the trimmed values', async () => {
    const { sent } = mount({ read_task: { value: record() }, link_issue: { value: null } });
    fireEvent.click(await screen.findByRole('button', { name: /Link issue/ }));
    fireEvent.click(screen.getByRole('button', { name: 'Link Issue' }));
    expect(screen.getByRole('alert').textContent).toBe('Issue ID is required');
    fireEvent.change(screen.getByPlaceholderText('QRV-144'), { target: { value: ' QRV-9 ' } });
    expect(screen.queryByRole('alert')).toBeNull();
    fireEvent.change(screen.getByPlaceholderText('https://...'), { target: { value: '  ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Link Issue' }));
    await waitFor(() => expect(sent.some((m) => m.cmd === 'link_issue')).toBe(true));
    expect(sent.find((m) => m.cmd === 'link_issue')!.args).toEqual({ id: 't1', system: 'linear', issueId: 'QRV-9', url: null, title: null });
  });
});
