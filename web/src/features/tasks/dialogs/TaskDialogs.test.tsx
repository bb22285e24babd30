import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';

import { resetStoresForSwitch } from '../../../app/projectFlow';
import { useAppStore } from '../../../app/stores/appStore';
import { useToastStore } from '../../../app/stores/toastStore';
import { installIpc } from '../../../testing/fakeHost';
import { useTaskStore } from '../taskStore';
import { CancelTaskModal, DeleteTaskModal, FollowupTaskModal, ReopenTaskModal, TaskDialogs, withoutPrefix, type TaskDialogKind, type TaskDialogTarget } from './TaskDialogs';

const task = { id: 't1', title: 'Dark mode', stage: 'release', status: 'archived', type: 'task', createdAt: 'c', updatedAt: 'u', phase: 1, totalPhases: 1 };
const args = (sent: { cmd: string; args?: unknown }[], cmd: string) => sent.filter((m) => m.cmd === cmd).map((m) => m.args);

describe('task dialogs', () => {
  afterEach(() => {
    resetStoresForSwitch();
    useToastStore.setState({ toasts: [] });
  });

  it.each([
    ['ERR_FOLLOWUP_INVALID_PARENT:parent must be completed (was active)', 'ERR_FOLLOWUP_INVALID_PARENT:', 'parent must be completed (was active)'],
    ['ERR_REOPEN_BRANCH_GONE: gone ', 'ERR_REOPEN_BRANCH_GONE:', 'gone'],
    ['Only archived tasks can be re-opened', 'ERR_REOPEN_BRANCH_GONE:', null],
  ])('%j without %j', (message, prefix, rest) => {
    expect(withoutPrefix(message, prefix)).toBe(rest);
  });

  it('creates a follow-up only with a title and a brief, and shows a refusal without its prefix', async () => {
    const { sent } = installIpc({ create_followup_task: { error: 'ERR_FOLLOWUP_INVALID_PARENT:parent must be completed (was active)' } });
    render(<FollowupTaskModal open onClose={() => undefined} parentTaskId="t1" parentTitle="Dark mode" />);
    const create = screen.getByRole('button', { name: 'Create' }) as HTMLButtonElement;
    expect((screen.getByLabelText('Title') as HTMLInputElement).value).toBe('Follow-up: Dark mode');
    expect(create.disabled).toBe(true);
    fireEvent.change(screen.getByLabelText('Story Brief'), { target: { value: ' Animate it ' } });
    fireEvent.change(screen.getByLabelText('Title'), { target: { value: '  ' } });
    expect(create.disabled).toBe(true);
    fireEvent.change(screen.getByLabelText('Title'), { target: { value: ' Animate ' } });
    fireEvent.click(create);
    expect((await screen.findByRole('alert')).textContent).toBe('parent must be completed (was active)');
    expect(args(sent, 'create_followup_task')).toEqual([{ parentTaskId: 't1', title: 'Animate', initialContext: 'Animate it', priority: 'normal' }]);
  });

  const here = { branch: 'feature/t1', foundOn: 'here', blocked: null, checkError: null };

  it('turns a gone branch into the blocked view, which hands over to the follow-up', async () => {
    // The branch was there when the dialog looked and gone by the time of the click.
    installIpc({ check_task_reopen: { value: here }, reopen_task: { error: 'ERR_REOPEN_BRANCH_GONE:The branch feature/t1 no longer exists on origin.' } });
    let followup = 0;
    let closed = 0;
    const view = render(<ReopenTaskModal open onClose={() => (closed += 1)} taskId="t1" taskTitle="Dark mode" onFollowup={() => (followup += 1)} />);
    await waitFor(() => expect((screen.getByRole('button', { name: 'Re-open' }) as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(screen.getByRole('button', { name: 'Re-open' }));
    expect((await screen.findByRole('alert')).textContent).toBe('The branch feature/t1 no longer exists on origin.');
    fireEvent.click(screen.getByRole('button', { name: 'Create follow-up task' }));
    expect([closed, followup]).toEqual([1, 1]);
    // Opened again, the dialog is back to its normal view.
    view.rerender(<ReopenTaskModal open={false} onClose={() => undefined} taskId="t1" taskTitle="Dark mode" />);
    view.rerender(<ReopenTaskModal open onClose={() => undefined} taskId="t1" taskTitle="Dark mode" />);
    expect(screen.getByRole('button', { name: 'Re-open' })).toBeTruthy();
  });

  it('says before the click when there is no branch to re-open, and offers the follow-up instead', async () => {
    const blocked = 'The branch feature/t1 no longer exists in this repository, and origin does not have it either, so there is nothing to re-open.';
    const { sent } = installIpc({ check_task_reopen: { value: { ...here, foundOn: null, blocked } } });
    let followup = 0;
    render(<ReopenTaskModal open onClose={() => undefined} taskId="t1" taskTitle="Dark mode" onFollowup={() => (followup += 1)} />);
    expect((await screen.findByRole('alert')).textContent).toBe(blocked);
    expect(screen.queryByRole('button', { name: 'Re-open' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Create follow-up task' }));
    expect(followup).toBe(1);
    expect(args(sent, 'reopen_task')).toEqual([]);
    expect(args(sent, 'check_task_reopen')).toEqual([{ id: 't1' }]);
  });

  it('re-opens a branch found only on origin, and lets the builder try when origin could not be asked', async () => {
    const { sent } = installIpc({ check_task_reopen: { value: { ...here, foundOn: 'origin' } }, reopen_task: { value: { ...task, status: 'active' } } });
    let closed = 0;
    const view = render(<ReopenTaskModal open onClose={() => (closed += 1)} taskId="t1" taskTitle="Dark mode" />);
    await screen.findByText('The branch feature/t1 is on origin: quorvel fetches it first.');
    fireEvent.click(screen.getByRole('button', { name: 'Re-open' }));
    await waitFor(() => expect(closed).toBe(1));
    expect(args(sent, 'reopen_task')).toEqual([{ id: 't1', instructions: null }]);

    installIpc({ check_task_reopen: { error: 'Failed to check the remote branch feature/t1: could not read from remote' } });
    view.rerender(<ReopenTaskModal open={false} onClose={() => undefined} taskId="t1" taskTitle="Dark mode" />);
    view.rerender(<ReopenTaskModal open onClose={() => undefined} taskId="t1" taskTitle="Dark mode" />);
    expect((await screen.findByRole('alert')).textContent).toContain('could not read from remote');
    expect((screen.getByRole('button', { name: 'Re-open' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('cancels with a reason and sends a duplicate reference only for duplicates', async () => {
    const { sent } = installIpc({ cancel_task: { value: null }, list_tasks: { value: [] } });
    render(<CancelTaskModal open onClose={() => undefined} taskId="t1" taskTitle="Dark mode" />);
    expect((screen.getByRole('button', { name: 'Confirm cancel' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole('radio', { name: 'Superseded' }));
    expect(screen.getByLabelText('Superseded by')).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Superseded by'), { target: { value: 't2' } });
    fireEvent.click(screen.getByRole('button', { name: 'Confirm cancel' }));
    await waitFor(() => expect(useToastStore.getState().toasts.map((t) => t.message)).toContain('Task cancelled'));
    fireEvent.click(screen.getByRole('radio', { name: 'Duplicate' }));
    fireEvent.change(screen.getByLabelText('Duplicate of'), { target: { value: '   ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Confirm cancel' }));
    await waitFor(() => expect(args(sent, 'cancel_task').length).toBe(2));
    expect(args(sent, 'cancel_task')).toEqual([
      { id: 't1', reason: 'superseded', duplicateOf: null },
      { id: 't1', reason: 'duplicate', duplicateOf: null },
    ]);
  });

  it('deletes a task and closes its tab; a refused delete leaves both', async () => {
    useTaskStore.setState({ tasks: { t1: task as never } });
    useAppStore.getState().openTab({ id: 't1', title: 'Dark mode', type: 'task' });
    let refuse = true;
    installIpc({ delete_task: () => (refuse ? { error: 'Task directory not found: t1' } : { value: null }) });
    render(<DeleteTaskModal open onClose={() => undefined} taskId="t1" taskTitle="Dark mode" />);
    fireEvent.click(screen.getByRole('button', { name: 'Delete task' }));
    await waitFor(() => expect(useToastStore.getState().toasts.map((t) => t.message)).toContain('Task directory not found: t1'));
    expect(useAppStore.getState().openTabs.map((t) => t.id)).toEqual(['t1']);
    refuse = false;
    fireEvent.click(screen.getByRole('button', { name: 'Delete task' }));
    await waitFor(() => expect(useAppStore.getState().openTabs).toEqual([]));
    expect(useTaskStore.getState().tasks.t1).toBeUndefined();
  });

  // The task renamed, then deleted, in another window while a dialog for it is open.
  it.each([
    ['reopen', 'Re-open task', true],
    ['cancel', 'Cancel task', true],
    ['delete', 'Delete task', true],
    ['followup', 'Create follow-up task', false],
  ] as [TaskDialogKind, string, boolean][])('a %s dialog names the task as it is now; it closes when the task goes: %s', (kind, label, closes) => {
    useTaskStore.setState({ tasks: { t1: task as never }, hasLoadedOnce: true });
    installIpc({ check_task_reopen: { value: { branchExists: true, remoteOnly: false, originUnreachable: false } } });
    let target: TaskDialogTarget | null = { kind, taskId: 't1', taskTitle: 'Dark mode' };
    const onChange = (next: TaskDialogTarget | null) => {
      target = next;
    };
    const { rerender } = render(<TaskDialogs target={target} onChange={onChange} />);
    const dialog = () => screen.queryByRole('dialog', { name: label });
    expect(dialog()?.textContent).toContain('Dark mode');

    act(() => useTaskStore.setState({ tasks: { t1: { ...task, title: 'Night theme' } as never } }));
    if (kind !== 'followup') expect(dialog()?.textContent).toContain('Night theme');

    act(() => useTaskStore.setState({ tasks: {} }));
    rerender(<TaskDialogs target={target} onChange={onChange} />);
    expect(dialog() === null).toBe(closes);
    expect(target === null).toBe(closes);
  });
});
