import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { resetStoresForSwitch } from '../../app/projectFlow';
import { useTabUiStore } from '../../app/stores/tabUiStore';
import { diffAnswers } from '../../testing/diffAnswers';
import { emit, installIpc, type Answer } from '../../testing/fakeHost';
import { useStageExecutionStore } from '../agent/stageExecutionStore';
import { resetStartOnce } from '../agent/startOnce';
import type { Stage } from '../tasks/stages';
import { resetTaskDetailCache } from '../tasks/taskDetail';
import { useTaskStore } from '../tasks/taskStore';
import ArchitecturePanel from './architecture/ArchitecturePanel';
import DesignPanel from './design/DesignPanel';
import ImplementationPanel from './implementation/ImplementationPanel';
import { useManualTestChecks } from './implementation/progressModel';
import ReleasePanel from './release/ReleasePanel';
import ReviewPanel from './review/ReviewPanel';

const PANELS = { design: DesignPanel, architecture: ArchitecturePanel, implementation: ImplementationPanel, review: ReviewPanel, release: ReleasePanel } as const;

vi.mock('../terminal/PooledTerminalView', () => ({ PooledTerminalView: () => <div data-testid="terminal" /> }));

const DIFF = 'diff --git a/src/theme.js b/src/theme.js\nnew file mode 100644\n--- /dev/null\n+++ b/src/theme.js\n@@ -0,0 +1,2 @@\n+export const dark = true;\n+export const light = false;\n';

const record = (stage: Stage, extra: Record<string, unknown> = {}) => ({
  id: 't1',
  title: 'Dark mode',
  stage,
  status: 'active',
  type: 'task',
  phase: 0,
  totalPhases: 1,
  body: '# Dark mode\n',
  events: [],
  stages: { [stage]: { status: 'in_progress' } },
  createdAt: '2026-12-13T10:00:00Z',
  ...extra,
});

function mount(stage: Stage, answers: Record<string, Answer | ((args: unknown) => Answer)>, summary: Record<string, unknown> = {}) {
  useTaskStore.setState({ tasks: { t1: { ...record(stage), currentStageStatus: 'in_progress', ...summary } as never }, hasLoadedOnce: true });
  const ipc = installIpc({
    list_pty_sessions: { value: [] },
    list_tasks: { value: [] },
    list_design_assets: { value: [] },
    list_discussions: { value: [] },
    ...diffAnswers(DIFF),
    get_task_file_lines: { value: { lines: ['export const dark = true;', 'export const light = false;'] } },
    ...answers,
  });
  const Panel = PANELS[stage as keyof typeof PANELS];
  render(<Panel taskId="t1" active readOnly={false} onStageClick={() => undefined} viewingStage={null} />);
  return ipc;
}

const commands = (sent: { cmd: string; args?: unknown }[], names: string[]) => sent.filter((m) => names.includes(m.cmd)).map((m) => [m.cmd, m.args]);

describe('stage panel', () => {
  afterEach(() => {
    resetStoresForSwitch();
    resetTaskDetailCache();
  });

  it('starts the stage agent from the navigation bar', async () => {
    const { sent } = mount('design', { read_task: { value: record('design') }, start_stage_agent: { value: { sessionId: 's1', taskId: 't1' } } });
    expect(await screen.findByText('Start the design agent to create the UX description and HTML mockups.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /Start Design/ }));
    await waitFor(() => expect(screen.getByTestId('terminal')).toBeTruthy());
    expect(commands(sent, ['start_stage_agent'])).toEqual([['start_stage_agent', { taskId: 't1', stage: 'design', mode: null, resumeSessionId: null }]]);
    expect(screen.getByText('Running design...')).toBeTruthy();
  });

  it('shows what the agent wrote and approves it into the next stage of the workflow', async () => {
    const { sent } = mount('architecture', {
      read_task: {
        value: record('architecture', {
          stages: { architecture: { status: 'awaiting_approval' } },
          stageContent: { architecture: '## Approach\n\nA theme module.\n\n## Implementation Phases\n\n### Phase 1: Theme\n' },
          workflow: { stages: ['scope', 'architecture', 'implementation', 'review', 'release'] },
        }),
      },
      approve_stage: { value: null },
      update_stage: { value: null },
      start_stage_agent: { value: { sessionId: 's2', taskId: 't1' } },
    });
    expect(await screen.findByText('A theme module.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /Approve Architecture/ }));
    await waitFor(() => expect(sent.some((m) => m.cmd === 'start_stage_agent')).toBe(true));
    expect(commands(sent, ['approve_stage', 'update_stage', 'start_stage_agent'])).toEqual([
      ['approve_stage', { id: 't1', stage: 'architecture' }],
      ['update_stage', { id: 't1', stage: 'implementation', from: 'architecture' }],
      ['start_stage_agent', { taskId: 't1', stage: 'implementation', mode: null, resumeSessionId: null }],
    ]);
  });

  it('sends requested changes and starts the stage agent again when none runs', async () => {
    const { sent } = mount('design', {
      read_task: { value: record('design', { stages: { design: { status: 'awaiting_approval' } }, stageContent: { design: '## Layout\n\nA switch.' } }) },
      request_changes: { value: null },
      start_stage_agent: { value: { sessionId: 's5', taskId: 't1' } },
    });
    fireEvent.click(await screen.findByRole('button', { name: 'Request Changes' }));
    fireEvent.change(screen.getByLabelText('Feedback for the agent'), { target: { value: 'Put the switch in the header' } });
    fireEvent.click(screen.getByRole('button', { name: 'Send feedback' }));
    await waitFor(() => expect(sent.some((m) => m.cmd === 'start_stage_agent')).toBe(true));
    expect(commands(sent, ['request_changes', 'start_stage_agent'])).toEqual([
      ['request_changes', { id: 't1', feedback: 'Put the switch in the header', stage: 'design' }],
      ['start_stage_agent', { taskId: 't1', stage: 'design', mode: null, resumeSessionId: null }],
    ]);
  });

  // Another window approved the stage and started the next one while the builder wrote: the
  // request names the stage it is about, and the refusal is shown with no agent started.
  it.each([
    ['design', '## Layout\n\nA switch.'],
    ['architecture', '## Approach\n\nA theme module.\n\n## Implementation Phases\n\n### Phase 1: Theme\n'],
  ] as const)('names the %s stage in its change request and shows a refusal once the task has moved on', async (stage, content) => {
    const refusal = `Cannot request changes on ${stage}: task is in 'implementation' stage`;
    const { sent } = mount(stage, {
      read_task: { value: record(stage, { stages: { [stage]: { status: 'awaiting_approval' } }, stageContent: { [stage]: content } }) },
      request_changes: { error: refusal },
      start_stage_agent: { value: { sessionId: 's5', taskId: 't1' } },
    });
    fireEvent.click(await screen.findByRole('button', { name: 'Request Changes' }));
    fireEvent.change(screen.getByLabelText('Feedback for the agent'), { target: { value: 'Split the module' } });
    fireEvent.click(screen.getByRole('button', { name: 'Send feedback' }));
    expect((await screen.findByRole('alert')).textContent).toContain(refusal);
    expect(commands(sent, ['request_changes', 'start_stage_agent'])).toEqual([['request_changes', { id: 't1', feedback: 'Split the module', stage }]]);
  });

  it('shows a refused approval and leaves the sections unapproved', async () => {
    mount('design', {
      read_task: { value: record('design', { stages: { design: { status: 'awaiting_approval' } }, stageContent: { design: '## Layout\n\nA switch.' } }) },
      approve_stage: { error: "Cannot approve design: task is in 'scope' stage" },
    });
    // The sections are known once the design's content has loaded.
    await screen.findByText('Mockups appear here once the designer produces them');
    fireEvent.click(screen.getByRole('button', { name: /Approve Design/ }));
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toContain('Could not approve the design');
    expect(alert.textContent).toContain("Cannot approve design: task is in 'scope' stage");
    expect(useStageExecutionStore.getState().getReviewProgress('t1').reviewed).toBe(0);
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('says the stage was approved when only the move to the next stage failed', async () => {
    mount('architecture', {
      read_task: { value: record('architecture', { stages: { architecture: { status: 'awaiting_approval' } }, stageContent: { architecture: '## Approach\n\nA theme module.\n\n## Implementation Phases\n\n### Phase 1: Theme\n' } }) },
      approve_stage: { value: null },
      update_stage: { error: 'Failed to write task file: disk full' },
    });
    expect(await screen.findByText('A theme module.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /Approve Architecture/ }));
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toContain('The architecture was approved, but the next stage could not be started');
    expect(alert.textContent).not.toContain('Could not approve');
    expect(alert.textContent).toContain('Failed to write task file: disk full');
    const progress = useStageExecutionStore.getState().getReviewProgress('t1');
    expect(progress.reviewed).toBeGreaterThan(0);
    expect(progress.reviewed).toBe(progress.total);
  });

  // The intel comes from state.json as written, by this program's agents or by anyone who pushed
  // the task: members of other types are left out, and what is readable is still shown.
  it.each([
    [
      'decisions',
      {
        pass: 'decisions',
        decisions: [
          null,
          'a decision',
          { id: 'store', what: 'Which store?', why: 5, options: [null, { label: 'Redis', detail: 7, recommended: 'yes' }, 'disk'] },
          { id: 'cache', what: { text: 'Cache?' }, options: 'none' },
        ],
      },
      ['Which store?', 'Redis'],
    ],
    [
      'full',
      {
        pass: 'full',
        summary: ['not text'],
        diagram: { kind: 'flow' },
        scorecard: [null, { label: 'Files', count: '2', items: 'many' }, { label: 'Endpoints', count: 1, items: [null, { name: 'GET /theme', note: 3 }] }],
        phases: [null, { number: '1', title: { text: 'Setup' }, outcome: 5, files: 'src', verification: [1, 'It builds'], effort: 2 }, { number: 2, title: 'Theme', files: ['src/theme.js', 7] }],
      },
      ['Endpoints', 'It builds', 'Theme', 'src/theme.js'],
    ],
  ])('shows an architecture %s pass whose intel holds members of other types', async (_pass, architectureIntel, shown) => {
    useTabUiStore.getState().setTechnicalDetailExpanded('t1', true);
    mount('architecture', { read_task: { value: record('architecture', { stages: { architecture: { status: 'awaiting_approval' } }, architectureIntel }) } });
    for (const text of shown) expect(await screen.findByText(text)).toBeTruthy();
    expect(screen.queryByText('Something went wrong')).toBeNull();
  });

  it('says the decisions were recorded when only the agent that follows them failed to start', async () => {
    const architectureIntel = { pass: 'decisions', decisions: [{ id: 'store', what: 'Which store?', why: 'speed', options: [{ label: 'Redis', detail: '', recommended: true }] }] };
    mount('architecture', {
      read_task: { value: record('architecture', { stages: { architecture: { status: 'awaiting_approval' } }, architectureIntel }) },
      record_architecture_decisions: { value: null },
      start_stage_agent: { error: 'Too many agents running (3 of 3)' },
    });
    fireEvent.click(await screen.findByRole('button', { name: /Submit Decisions/ }));
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toContain('The decisions were recorded, but the architecture agent could not be started');
    expect(alert.textContent).toContain('Too many agents running (3 of 3)');
  });

  it('in review, says the review was approved when only the move to release failed', async () => {
    const reviewRecord = record('review', { stages: { review: { status: 'awaiting_approval' } }, body: '## Summary\nAll claims hold.\n' });
    mount('review', { read_task: { value: reviewRecord }, approve_stage: { value: null }, update_stage: { error: 'Failed to write task file: disk full' } });
    fireEvent.click(await screen.findByRole('button', { name: /Approve Review/ }));
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toContain('The review was approved, but the next stage could not be started');
    expect(alert.textContent).not.toContain('Could not approve');
    expect(alert.textContent).toContain('Failed to write task file: disk full');
  });

  it.each(['design', 'architecture', 'implementation', 'review', 'release'] as const)('a failed abort in %s stays on screen with the backend text', async (stage) => {
    const { sent } = mount(stage, {
      read_task: { value: record(stage, { totalPhases: 2 }) },
      list_pty_sessions: { value: [{ sessionId: 's1', taskId: 't1', status: 'running', stage }] },
      abort_stage: { error: 'Failed to lock PTY manager: poisoned' },
    });
    fireEvent.click(await screen.findByRole('button', { name: `Abort ${stage} agent` }));
    const card = await screen.findByText(`Could not abort the ${stage} agent`);
    expect(card.closest('[role="alert"]')!.textContent).toContain('Failed to lock PTY manager: poisoned');
    expect(commands(sent, ['abort_stage'])).toEqual([['abort_stage', { sessionId: 's1' }]]);
    // The agent still runs: it can be aborted again, and the card goes once dismissed.
    expect(screen.getByRole('button', { name: `Abort ${stage} agent` })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(screen.queryByText(`Could not abort the ${stage} agent`)).toBeNull();
  });

  it('lists the worktree change in implementation and approves the phase the agent handed over', async () => {
    const { sent } = mount('implementation', {
      read_task: {
        value: record('implementation', { worktreePath: '/w/t1', stages: { implementation: { status: 'in_progress', phaseStatus: 'awaiting_approval' } } }),
      },
      approve_phase: { value: record('implementation', { phase: 1 }) },
    });
    // The intel tabs move with the arrow keys, wrapping.
    const phaseTab = await screen.findByRole('tab', { name: /^Phase/ });
    fireEvent.keyDown(phaseTab, { key: 'ArrowLeft' });
    expect(document.activeElement?.textContent).toMatch(/Run/);
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowRight' });
    expect(document.activeElement).toBe(phaseTab);
    fireEvent.keyDown(phaseTab, { key: 'ArrowRight' });
    expect(screen.getByRole('tab', { name: /^Changes/ }).getAttribute('aria-selected')).toBe('true');
    fireEvent.click(await screen.findByRole('tab', { name: /^Changes/ }));
    const row = await screen.findByRole('button', { name: 'src/theme.js, Low risk — open diff' });
    expect(commands(sent, ['get_task_diff_files', 'get_task_diff'])).toEqual([
      ['get_task_diff_files', { id: 't1', includeWorkingTree: true }],
      ['get_task_diff', { id: 't1', includeWorkingTree: true }],
    ]);
    expect(screen.getByText(/1 file vs main · includes uncommitted work/)).toBeTruthy();
    fireEvent.click(row);
    expect(await screen.findByRole('dialog', { name: 'Changes to src/theme.js' })).toBeTruthy();
    expect(screen.getByText('export const light = false;')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Close diff viewer' }));
    expect(screen.getByText('Phase 1 is ready for your review')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /Approve and start review/ }));
    await waitFor(() => expect(sent.some((m) => m.cmd === 'approve_phase')).toBe(true));
    expect(commands(sent, ['approve_phase'])).toEqual([['approve_phase', { id: 't1', phase: 0, checkedIndices: [] }]]);
    // What follows arrives as the phase-approved event; the approval itself starts nothing.
    expect(commands(sent, ['start_stage_agent'])).toEqual([]);
  });

  it('ticks on a manual test list do not carry over to the list the agent posts after requested changes', async () => {
    const list = (timestamp: string, items: string[]) => ({ type: 'manual_tests', phase: 0, phase_title: 'Theme', timestamp, items: items.map((description) => ({ description })) });
    const first = list('2026-12-13T10:00:00Z', ['Open settings', 'Toggle dark mode']);
    const awaiting = { stages: { implementation: { status: 'in_progress', phaseStatus: 'awaiting_approval' } } };
    useManualTestChecks.setState({ checks: {} });
    let events: unknown[] = [first];
    const { sent } = mount('implementation', {
      read_task: () => ({ value: record('implementation', { ...awaiting, events }) }),
      approve_phase: { value: record('implementation', { phase: 1 }) },
    });
    fireEvent.click(await screen.findByRole('tab', { name: /^Tests/ }));
    await screen.findByText(/Toggle dark mode/);
    screen.getAllByRole('checkbox').forEach((box) => fireEvent.click(box));
    expect(document.querySelector('#intel-panel-tests .preview__header')?.textContent).toContain('2 of 2 checked');
    // The builder asks for changes; the agent answers with a different list for the same phase.
    events = [
      first,
      { type: 'phase_changes_requested', phase: 0, feedback: 'Also the system theme', timestamp: '2026-12-13T10:05:00Z' },
      list('2026-12-13T10:10:00Z', ['Set the system theme to dark', 'Reload the window', 'Open settings']),
    ];
    await act(async () => emit('mcp:manual-tests', { taskId: 't1' }));
    await screen.findByText(/Set the system theme to dark/);
    expect(screen.getAllByRole('checkbox').map((box) => (box as HTMLInputElement).checked)).toEqual([false, false, false]);
    expect(document.querySelector('#intel-panel-tests .preview__header')?.textContent).toContain('0 of 3 checked');
    fireEvent.click(screen.getAllByRole('checkbox')[1]);
    fireEvent.click(screen.getByRole('button', { name: /Approve and start review/ }));
    await waitFor(() => expect(sent.some((m) => m.cmd === 'approve_phase')).toBe(true));
    expect(commands(sent, ['approve_phase'])).toEqual([['approve_phase', { id: 't1', phase: 0, checkedIndices: [1] }]]);
  });

  it.each([
    ['a phase with more to come starts the implementer again', { isFinalPhase: false, newPhase: 1 }, {}, [['start_stage_agent', { taskId: 't1', stage: 'implementation', mode: 'continue', resumeSessionId: null }]]],
    [
      'the last phase under a stop gate moves the task on',
      { isFinalPhase: true, newPhase: 2 },
      {},
      [
        ['approve_stage', { id: 't1', stage: 'implementation' }],
        ['update_stage', { id: 't1', stage: 'review', from: 'implementation' }],
        ['start_stage_agent', { taskId: 't1', stage: 'review', mode: null, resumeSessionId: null }],
      ],
    ],
    ['the last phase under an automatic gate is left to the approver', { isFinalPhase: true, newPhase: 2 }, { gatePolicies: { implementation: 'auto' } }, []],
  ])('on a phase approval: %s', async (_name, event, extra, expected) => {
    resetStartOnce();
    const { sent } = mount('implementation', {
      read_task: { value: record('implementation', { totalPhases: 2, stages: { implementation: { status: 'in_progress', phaseStatus: 'awaiting_approval' } }, ...extra }) },
      start_stage_agent: { value: { sessionId: 's9', taskId: 't1' } },
      approve_stage: { value: null },
      update_stage: { value: null },
    });
    expect(await screen.findByText(/Phase 1 is ready for your review/)).toBeTruthy();
    await act(async () => emit('quorvel:phase-approved', { taskId: 't1', phase: 0, totalPhases: 2, ...event }));
    if (expected.length > 0) await waitFor(() => expect(commands(sent, ['start_stage_agent']).length).toBe(1));
    else await new Promise((r) => setTimeout(r, 50));
    expect(commands(sent, ['approve_stage', 'update_stage', 'start_stage_agent'])).toEqual(expected);
  });

  it('in review, a jump to a change opens that file once, not again on coming back to Changes', async () => {
    const payload = { verdict: 'fail', headlineFindings: [{ severity: 'major', impact: 'The flag is inverted', sourceRef: 'src/theme.js:2' }] };
    useTaskStore.setState({ tasks: { t1: { ...record('review'), currentStageStatus: 'in_progress' } as never }, hasLoadedOnce: true });
    installIpc({
      list_pty_sessions: { value: [] },
      list_tasks: { value: [] },
      read_task: { value: record('review', { body: '## Summary\nLint fails.\n', reviewPayload: payload }) },
      ...diffAnswers(DIFF),
      get_task_file_lines: { value: { lines: ['export const dark = true;', 'export const light = false;'] } },
    });
    render(<ReviewPanel taskId="t1" active readOnly onStageClick={() => undefined} viewingStage={null} />);
    const jump = async () => fireEvent.click((await screen.findAllByRole('button', { name: 'View change at src/theme.js:2' }))[0]);
    await jump();
    expect(await screen.findByRole('dialog', { name: 'Changes to src/theme.js' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Close diff viewer' }));
    fireEvent.click(screen.getByRole('tab', { name: 'Report' }));
    fireEvent.click(screen.getByRole('tab', { name: 'Changes' }));
    expect(await screen.findByRole('button', { name: 'src/theme.js, Low risk — open diff' })).toBeTruthy();
    await new Promise((r) => setTimeout(r, 50));
    expect(screen.queryByRole('dialog')).toBeNull();
    // A new jump to the same place opens it again.
    fireEvent.click(screen.getByRole('tab', { name: 'Report' }));
    await jump();
    expect(await screen.findByRole('dialog', { name: 'Changes to src/theme.js' })).toBeTruthy();
  });

  it('completes the task in release and shows the completion summary', async () => {
    const done = record('release', {
      status: 'completed',
      events: [{ type: 'worktree_merged', base_branch: 'main', timestamp: '2026-12-13T11:00:00Z' }],
    });
    let completed = false;
    const { sent } = mount('release', {
      read_task: () => ({ value: completed ? done : record('release', { stages: { release: { status: 'awaiting_approval' } }, stageContent: { release: '## Release Notes\n- Dark mode' } }) }),
      complete_task: () => {
        completed = true;
        return { value: done };
      },
    });
    expect(await screen.findByText('Dark mode', { selector: 'li' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /Complete Task/ }));
    expect(await screen.findByTestId('completion-view')).toBeTruthy();
    // The summary may show before the completed record is read again; the merge arrives with it.
    expect(await screen.findByLabelText(/^Merged into main/, {}, { timeout: 5000 })).toBeTruthy();
    expect(useTaskStore.getState().tasks.t1.status).toBe('completed');
    expect(commands(sent, ['complete_task'])).toEqual([['complete_task', { id: 't1' }]]);
  });

  it('says why a task could not be completed', async () => {
    mount('release', {
      read_task: { value: record('release', { stages: { release: { status: 'awaiting_approval' } } }) },
      complete_task: { error: 'Task has uncommitted changes' },
    });
    fireEvent.click(await screen.findByRole('button', { name: /Complete Task/ }));
    expect((await screen.findByRole('alert')).textContent).toContain('Could not complete the taskTask has uncommitted changes');
    expect(screen.queryByTestId('completion-view')).toBeNull();
  });
});
