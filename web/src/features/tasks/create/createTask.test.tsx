import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { resetStoresForSwitch } from '../../../app/projectFlow';
import { useAppStore } from '../../../app/stores/appStore';
import { useToastStore } from '../../../app/stores/toastStore';
import { installIpc, type Answer } from '../../../testing/fakeHost';
import { useTaskStore } from '../taskStore';
import { CreateTaskModal } from './CreateTaskModal';
import { autonomyPolicies, branchError } from './settings';

const created = { id: 'task-dark-1', title: 'Add dark mode.', stage: 'scope', status: 'active', type: 'task', phase: 0, totalPhases: 0, body: '' };

function setup(answers: Record<string, Answer | ((args: unknown) => Answer)> = {}, props: Partial<Parameters<typeof CreateTaskModal>[0]> = {}) {
  const ipc = installIpc({
    create_task: { value: created },
    import_external: { value: created },
    set_stage_models: { value: null },
    set_gate_policies: { value: created },
    start_stage_agent: { value: { sessionId: 's', taskId: created.id } },
    list_repo_branches: { value: ['main', 'dev'] },
    read_config: { value: { defaults: { baseBranch: '' } } },
    get_repo_head_branch: { value: 'main' },
    ...answers,
  });
  const onClose = vi.fn();
  const utils = render(<CreateTaskModal open onClose={onClose} {...props} />);
  return { ...ipc, onClose, ...utils };
}

const type = (text: string) => fireEvent.change(screen.getByPlaceholderText('What do you want to build?'), { target: { value: text } });

describe('new-task dialog', () => {
  afterEach(() => {
    resetStoresForSwitch();
    useToastStore.setState({ toasts: [] });
    vi.restoreAllMocks();
  });

  it('creates the task, applies its models, opens its tab and starts the scope agent', async () => {
    const { sent, onClose } = setup();
    type('Add dark mode. With a switch in settings and a system default that follows the OS appearance setting');
    fireEvent.click(screen.getByRole('button', { name: 'Create' }));
    await waitFor(() => expect(sent.some((m) => m.cmd === 'start_stage_agent')).toBe(true));
    expect(sent.map((m) => m.cmd)).toEqual(['create_task', 'set_stage_models', 'start_stage_agent']);
    expect(sent[0].args).toEqual({
      title: 'Add dark mode.',
      taskType: 'task',
      priority: null,
      source: null,
      sourceSystem: null,
      sourceId: null,
      sourceUrl: null,
      initialContext: 'Add dark mode. With a switch in settings and a system default that follows the OS appearance setting',
      images: null,
      baseBranchOverride: null,
    });
    expect((sent[1].args as { models: Record<string, string> }).models.scope_full).toBe('opus');
    expect(sent[2].args).toEqual({ taskId: created.id, stage: 'scope', mode: null, resumeSessionId: null });
    expect(useTaskStore.getState().tasks[created.id].title).toBe('Add dark mode.');
    expect(useAppStore.getState().activeTabId).toBe(created.id);
    expect(onClose).toHaveBeenCalled();
  });

  it('sends all six gate policies once a stage is automatic, release always stopping', async () => {
    const { sent } = setup();
    type('x');
    fireEvent.click(screen.getByRole('radio', { name: 'Delegate' }));
    fireEvent.click(screen.getByRole('button', { name: 'Advanced' }));
    fireEvent.click(screen.getByRole('radiogroup', { name: 'Design gate policy' }).querySelector('[role=radio]')!);
    fireEvent.click(screen.getByRole('button', { name: 'Create' }));
    await waitFor(() => expect(sent.some((m) => m.cmd === 'set_gate_policies')).toBe(true));
    expect(sent.find((m) => m.cmd === 'set_gate_policies')!.args).toEqual({
      id: created.id,
      policies: { scope: 'stop', design: 'stop', architecture: 'auto', implementation: 'auto', review: 'auto', release: 'stop' },
    });
    expect(autonomyPolicies('drive')).toEqual({ scope: 'stop', design: 'stop', architecture: 'stop', implementation: 'stop', review: 'stop', release: 'stop' });
  });

  it('shows a failed creation and keeps everything typed', async () => {
    setup({ create_task: { error: 'Failed to create task directory: disk full' } });
    type('Keep me');
    fireEvent.click(screen.getByRole('button', { name: 'Create' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Failed to create task directory: disk full');
    expect((screen.getByPlaceholderText('What do you want to build?') as HTMLTextAreaElement).value).toBe('Keep me');
    expect((screen.getByRole('button', { name: 'Create' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('reports model, gate and agent-start failures as warnings without undoing the task', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { sent } = setup({
      set_stage_models: { error: 'nope' },
      start_stage_agent: { error: 'Concurrency limit reached: 50/50 sessions active. Wait for a session to complete or abort one first.' },
    });
    type('x');
    fireEvent.click(screen.getByRole('button', { name: 'Create' }));
    await waitFor(() => expect(useToastStore.getState().toasts).toHaveLength(2));
    expect(useToastStore.getState().toasts.map((t) => [t.variant, t.message])).toEqual([
      ['warning', 'Could not apply stage models — stages run on the default model'],
      ['warning', 'Could not start scope agent: Concurrency limit reached: 50/50 sessions active. Wait for a session to complete or abort one first.'],
    ]);
    expect(sent.some((m) => m.cmd === 'set_gate_policies')).toBe(false);
    expect(useTaskStore.getState().tasks[created.id]).toBeDefined();
  });

  it('checks the base-branch override against loaded branches before sending', async () => {
    const { sent } = setup();
    fireEvent.click(screen.getByRole('button', { name: 'Advanced' }));
    await waitFor(() => expect(screen.getByRole('combobox', { name: 'Base branch override' }).getAttribute('placeholder')).toBe('main'));
    fireEvent.change(screen.getByRole('combobox', { name: 'Base branch override' }), { target: { value: 'feature/x' } });
    type('x');
    fireEvent.click(screen.getByRole('button', { name: 'Create' }));
    expect((await screen.findByRole('alert')).textContent).toBe('"feature/x" is not a branch in this repo. Pick an existing branch.');
    expect(sent.some((m) => m.cmd === 'create_task')).toBe(false);
    expect(branchError('feature/x', false, ['main'])).toBeNull();
    expect(branchError(' dev ', true, ['dev'])).toBeNull();
  });

  it('imports a bare key as a Linear issue and free text as unknown, showing a failure under the field', async () => {
    const { sent } = setup({ import_external: { error: '"x" is not a branch in this repo. Pick an existing branch.' } });
    fireEvent.click(screen.getByRole('tab', { name: 'Import' }));
    const field = screen.getByLabelText('Issue URL or ID');
    fireEvent.change(field, { target: { value: ' ABC-123 ' } });
    expect(screen.getByText('Linear issue detected -- ABC-123')).toBeTruthy();
    fireEvent.keyDown(field, { key: 'Enter' });
    expect((await screen.findByRole('alert')).textContent).toBe('"x" is not a branch in this repo. Pick an existing branch.');
    expect(sent.find((m) => m.cmd === 'import_external')!.args).toEqual({
      sourceSystem: 'linear',
      sourceId: 'ABC-123',
      sourceUrl: null,
      externalTitle: null,
      taskType: 'task',
      baseBranchOverride: null,
    });
  });

  it('keeps what the builder typed when the opener hands a fresh copy of the same backlog item', () => {
    const item = { id: 'b1', rawText: 'r', title: 'From backlog', type: 'bug' as const, labels: [], dependsOn: [], groomingStatus: 'completed' as const, size: 'l' };
    installIpc({});
    const { rerender } = render(<CreateTaskModal open onClose={() => undefined} backlogItem={item} />);
    expect((screen.getByLabelText('Task title') as HTMLTextAreaElement).value).toBe('From backlog');
    expect(screen.getByRole('radio', { name: 'Hard' }).getAttribute('aria-checked')).toBe('true');
    fireEvent.change(screen.getByLabelText('Task title'), { target: { value: 'Edited title' } });
    rerender(<CreateTaskModal open onClose={() => undefined} backlogItem={{ ...item, groomingStatus: 'running' }} />);
    expect((screen.getByLabelText('Task title') as HTMLTextAreaElement).value).toBe('Edited title');
    rerender(<CreateTaskModal open onClose={() => undefined} backlogItem={{ ...item, id: 'b2', title: 'Other' }} />);
    expect((screen.getByLabelText('Task title') as HTMLTextAreaElement).value).toBe('Other');
  });

  // The groomer or a colleague renames and retypes the item while the dialog is open on it.
  it.each([
    ['left alone', null],
    ['edited before the item changed', 'Edited title'],
  ])('starting the scoping of an item changed meanwhile, its title %s, does not put the old title and type back', async (_case, typed) => {
    const item = { id: 'b1', rawText: 'r', title: 'Old title', type: 'bug' as const, labels: [], dependsOn: [], groomingStatus: 'completed' as const };
    const fresh = { ...item, title: 'Newer title', type: 'improvement' as const };
    const { sent, rerender } = setup({ promote_backlog_item: { value: created }, update_backlog_item: { value: fresh } }, { backlogItem: item });
    if (typed) fireEvent.change(screen.getByLabelText('Task title'), { target: { value: typed } });
    rerender(<CreateTaskModal open onClose={() => undefined} backlogItem={fresh} />);
    expect((screen.getByLabelText('Task title') as HTMLTextAreaElement).value).toBe('Newer title');
    fireEvent.click(screen.getByRole('button', { name: 'Start scoping' }));
    await waitFor(() => expect(sent.some((m) => m.cmd === 'promote_backlog_item')).toBe(true));
    expect(sent.filter((m) => m.cmd === 'update_backlog_item')).toEqual([]);
  });
});
