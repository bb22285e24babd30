// Four dialogs that act on an existing task: a follow-up of a completed task, re-opening an archived
// one, cancelling, and deleting for good. Each resets on opening, focuses one control, and keeps
// its buttons disabled while its command runs.
import { useEffect, useRef, useState, type FormEvent, type KeyboardEvent, type ReactNode } from 'react';

import { useAppStore } from '../../../app/stores/appStore';
import { useToastStore } from '../../../app/stores/toastStore';
import { cancelTask, checkTaskReopen, createFollowupTask, deleteTask, type CancelReason } from '../../../ipc/commands';
import { errorText } from '../../../ipc/errors';
import type { ReopenCheck } from '../../../ipc/types';
import { Button } from '../../../ui/Button';
import { Badge, SegmentedControl } from '../../../ui/controls';
import { useFocusOnOpen } from '../../../ui/focusOnOpen';
import { Icon } from '../../../ui/Icon';
import { Modal } from '../../../ui/Modal';
import { startAgentWithNotice } from '../../agent/stageActions';
import { teardownRunTerminal } from '../../run/runFlow';
import { IS_MAC } from '../../shell/shortcuts';
import { terminalPool } from '../../terminal/terminalPool';
import { summaryFromRecord, useTaskStore } from '../taskStore';

export const FOLLOWUP_PREFIX = 'ERR_FOLLOWUP_INVALID_PARENT:';
export const BRANCH_GONE_PREFIX = 'ERR_REOPEN_BRANCH_GONE:';

// The message without its machine prefix, or null when it does not carry that prefix.
export function withoutPrefix(message: string, prefix: string): string | null {
  return message.startsWith(prefix) ? message.slice(prefix.length).trim() : null;
}

const PRIORITIES = [
  { value: 'low', label: 'Low' },
  { value: 'normal', label: 'Normal' },
  { value: 'high', label: 'High' },
] as const;

export const CANCEL_REASONS = [
  { value: 'duplicate', label: 'Duplicate' },
  { value: 'not_needed', label: 'Not needed' },
  { value: 'superseded', label: 'Superseded' },
  { value: 'mistake', label: 'Mistake' },
] as const;

const submitHint = (what: string) => `${IS_MAC ? '⌘' : 'Ctrl+'}Enter to ${what}`;

function submitOnModEnter(submit: () => void) {
  return (event: KeyboardEvent) => {
    if (event.key === 'Enter' && (event.metaKey || event.ctrlKey)) {
      event.preventDefault();
      submit();
    }
  };
}

// A text area that grows with what is typed.
function GrowingTextArea(props: React.TextareaHTMLAttributes<HTMLTextAreaElement> & { ref?: React.Ref<HTMLTextAreaElement> }) {
  return (
    <textarea
      {...props}
      className="field__input dialog-textarea"
      rows={4}
      onInput={(event) => {
        const el = event.currentTarget;
        el.style.height = 'auto';
        el.style.height = `${el.scrollHeight}px`;
      }}
    />
  );
}

function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <p className="dialog-row">
      <span className="muted">{label}</span> {children}
    </p>
  );
}

export function FollowupTaskModal({ open, onClose, parentTaskId, parentTitle }: { open: boolean; onClose: () => void; parentTaskId: string; parentTitle: string }) {
  const [title, setTitle] = useState('');
  const [brief, setBrief] = useState('');
  const [priority, setPriority] = useState<string>('normal');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const briefRef = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    if (!open) return;
    setTitle(`Follow-up: ${parentTitle}`);
    setBrief('');
    setPriority('normal');
    setBusy(false);
    setError(null);
  }, [open, parentTitle]);
  useFocusOnOpen(open, briefRef);
  const ready = title.trim() !== '' && brief.trim() !== '' && !busy;

  const create = async () => {
    if (!ready) return;
    setBusy(true);
    setError(null);
    try {
      const task = await createFollowupTask({ parentTaskId, title: title.trim(), initialContext: brief.trim(), priority });
      useTaskStore.getState().setTask(summaryFromRecord(task));
      useAppStore.getState().openTab({ id: task.id, title: task.title, type: 'task' });
      onClose();
      void startAgentWithNotice(task.id, 'scope');
    } catch (failure) {
      const message = errorText(failure);
      setError(withoutPrefix(message, FOLLOWUP_PREFIX) ?? message);
    } finally {
      setBusy(false);
    }
  };

  return (
    <Modal open={open} onClose={onClose} label="Create follow-up task">
      <form
        className="dialog-form"
        onSubmit={(event: FormEvent) => {
          event.preventDefault();
          void create();
        }}
        onKeyDown={submitOnModEnter(() => void create())}
      >
        <h2 className="modal__title">Create follow-up task</h2>
        <Row label="Follows from">
          <Badge>{parentTitle}</Badge>
        </Row>
        <label className="form-label" htmlFor="followup-title">
          Title
        </label>
        <input id="followup-title" className="field__input" placeholder="Follow-up title" value={title} onChange={(e) => setTitle(e.target.value)} />
        <label className="form-label" htmlFor="followup-brief">
          Story Brief
        </label>
        <GrowingTextArea ref={briefRef} id="followup-brief" placeholder="What needs to happen in this follow-up?" value={brief} onChange={(e) => setBrief(e.target.value)} />
        <span className="muted">{submitHint('create')}</span>
        <span className="form-label">Priority</span>
        <SegmentedControl label="Priority" options={PRIORITIES} value={priority} onChange={setPriority} />
        {error && (
          <p className="field__error" role="alert">
            {error}
          </p>
        )}
        <div className="modal__actions">
          <Button variant="secondary" disabled={busy} onClick={onClose}>
            Cancel
          </Button>
          <Button type="submit" disabled={!ready}>
            {busy ? 'Creating...' : 'Create'}
          </Button>
        </div>
      </form>
    </Modal>
  );
}

export function ReopenTaskModal({
  open,
  onClose,
  taskId,
  taskTitle,
  onFollowup,
}: {
  open: boolean;
  onClose: () => void;
  taskId: string;
  taskTitle: string;
  onFollowup?: () => void;
}) {
  const [instructions, setInstructions] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [blocked, setBlocked] = useState<string | null>(null);
  // Where the task's branch is, asked as the dialog opens: a re-open that cannot work is said
  // before the builder asks for it.
  const [check, setCheck] = useState<ReopenCheck | 'checking' | null>(null);
  const area = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    if (!open) return undefined;
    setInstructions('');
    setBusy(false);
    setError(null);
    setBlocked(null);
    setCheck('checking');
    let current = true;
    checkTaskReopen(taskId).then(
      (found) => {
        if (!current) return;
        setCheck(found);
        if (found.blocked) setBlocked(found.blocked);
      },
      (failure) => {
        if (current) setCheck({ branch: '', foundOn: null, blocked: null, checkError: errorText(failure) });
      },
    );
    return () => {
      current = false;
    };
  }, [open, taskId]);
  useFocusOnOpen(open, area);
  const checking = check === 'checking';
  const checked = check !== 'checking' ? check : null;

  const reopen = async () => {
    if (busy || checking) return;
    setBusy(true);
    setError(null);
    setBlocked(null);
    try {
      // The task service restarts the implementer itself.
      await useTaskStore.getState().reopenTask(taskId, instructions.trim() || null);
      useAppStore.getState().openTab({ id: taskId, title: taskTitle, type: 'task' });
      onClose();
    } catch (failure) {
      const message = errorText(failure);
      const gone = withoutPrefix(message, BRANCH_GONE_PREFIX);
      if (gone !== null) setBlocked(gone);
      else setError(message);
    } finally {
      setBusy(false);
    }
  };

  return (
    <Modal open={open} onClose={onClose} label="Re-open task">
      <h2 className="modal__title">Re-open task</h2>
      <Row label="Continues from">
        <Badge>{taskTitle}</Badge>
      </Row>
      {blocked !== null ? (
        <>
          <p role="alert">{blocked}</p>
          <div className="modal__actions">
            <Button variant="secondary" onClick={onClose}>
              Cancel
            </Button>
            {onFollowup && (
              <Button
                onClick={() => {
                  onClose();
                  onFollowup();
                }}
              >
                Create follow-up task
              </Button>
            )}
          </div>
        </>
      ) : (
        <form
          className="dialog-form"
          onSubmit={(event: FormEvent) => {
            event.preventDefault();
            void reopen();
          }}
          onKeyDown={submitOnModEnter(() => void reopen())}
        >
          <p>quorvel will restore this task's workspace and branch and send it back to the build stage.</p>
          {checking && (
            <p className="muted" role="status">
              Looking for the task's branch...
            </p>
          )}
          {checked?.foundOn === 'origin' && (
            <p className="muted" role="status">
              The branch {checked.branch} is on origin: quorvel fetches it first.
            </p>
          )}
          {checked?.checkError && (
            <p className="field__error" role="alert">
              Could not check for the task's branch: {checked.checkError}
            </p>
          )}
          <label className="form-label" htmlFor="reopen-instructions">
            New instructions (optional)
          </label>
          <GrowingTextArea
            ref={area}
            id="reopen-instructions"
            placeholder="Anything to change or add for this next round?"
            value={instructions}
            onChange={(e) => setInstructions(e.target.value)}
          />
          <span className="muted">{submitHint('re-open')}</span>
          {error && (
            <p className="field__error" role="alert">
              {error}
            </p>
          )}
          <div className="modal__actions">
            <Button variant="secondary" disabled={busy} onClick={onClose}>
              Cancel
            </Button>
            <Button type="submit" disabled={busy || checking}>
              {busy ? 'Re-opening...' : 'Re-open'}
            </Button>
          </div>
        </form>
      )}
    </Modal>
  );
}

// "Cancel" (focused first, as for every destructive confirmation) and the destructive button.
function DestructiveActions({
  cancelRef,
  busy,
  disabled = false,
  label,
  busyLabel,
  describedBy,
  onCancel,
  onConfirm,
}: {
  cancelRef: React.RefObject<HTMLButtonElement | null>;
  busy: boolean;
  disabled?: boolean;
  label: string;
  busyLabel: string;
  describedBy?: string;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  return (
    <div className="modal__actions">
      <Button ref={cancelRef} variant="secondary" disabled={busy} onClick={onCancel}>
        Cancel
      </Button>
      <Button variant="danger" aria-describedby={describedBy} disabled={disabled || busy} onClick={onConfirm}>
        {busy ? busyLabel : label}
      </Button>
    </div>
  );
}

export function CancelTaskModal({ open, onClose, taskId, taskTitle }: { open: boolean; onClose: () => void; taskId: string; taskTitle: string }) {
  const [reason, setReason] = useState<CancelReason | null>(null);
  const [reference, setReference] = useState('');
  const [busy, setBusy] = useState(false);
  const cancelButton = useRef<HTMLButtonElement>(null);
  const referenceField = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (!open) return;
    setReason(null);
    setReference('');
    setBusy(false);
  }, [open]);
  useFocusOnOpen(open, cancelButton);
  useEffect(() => {
    if (reason !== 'duplicate' && reason !== 'superseded') return undefined;
    const timer = setTimeout(() => referenceField.current?.focus(), 50);
    return () => clearTimeout(timer);
  }, [reason]);

  const confirm = async () => {
    if (!reason || busy) return;
    setBusy(true);
    try {
      // Only a duplicate names the task it duplicates; the backend keeps no "superseded by".
      const duplicateOf = reason === 'duplicate' && reference.trim() !== '' ? reference.trim() : null;
      await cancelTask(taskId, reason, duplicateOf);
      teardownRunTerminal(taskId);
      await useTaskStore.getState().refresh();
      useToastStore.getState().addToast('Task cancelled', 'success');
      onClose();
    } catch (failure) {
      useToastStore.getState().addToast(errorText(failure), 'error');
    } finally {
      setBusy(false);
    }
  };

  return (
    <Modal open={open} onClose={onClose} label="Cancel task">
      <h2 className="modal__title">Cancel task</h2>
      <p data-recording-block="">{taskTitle}</p>
      <span className="form-label">Reason</span>
      <SegmentedControl<CancelReason>
        label="Cancellation reason"
        options={CANCEL_REASONS}
        value={reason ?? ('' as CancelReason)}
        onChange={(value) => {
          setReason(value);
          setReference('');
        }}
      />
      <div aria-live="polite">
        {(reason === 'duplicate' || reason === 'superseded') && (
          <>
            <label className="form-label" htmlFor="cancel-reference">
              {reason === 'duplicate' ? 'Duplicate of' : 'Superseded by'}
            </label>
            <input
              ref={referenceField}
              id="cancel-reference"
              className="field__input"
              placeholder="Enter task ID or name"
              value={reference}
              onChange={(e) => setReference(e.target.value)}
            />
          </>
        )}
      </div>
      <DestructiveActions cancelRef={cancelButton} busy={busy} disabled={!reason} label="Confirm cancel" busyLabel="Cancelling..." onCancel={onClose} onConfirm={() => void confirm()} />
    </Modal>
  );
}

export function DeleteTaskModal({ open, onClose, taskId, taskTitle }: { open: boolean; onClose: () => void; taskId: string; taskTitle: string }) {
  const [busy, setBusy] = useState(false);
  const cancelButton = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (open) setBusy(false);
  }, [open]);
  useFocusOnOpen(open, cancelButton);

  const remove = async () => {
    if (busy) return;
    setBusy(true);
    try {
      await deleteTask(taskId);
      useTaskStore.getState().removeTask(taskId);
      useAppStore.getState().closeTab(taskId);
      terminalPool()?.destroy(taskId);
      teardownRunTerminal(taskId);
      useToastStore.getState().addToast('Task deleted', 'success');
      onClose();
    } catch (failure) {
      useToastStore.getState().addToast(errorText(failure), 'error');
    } finally {
      setBusy(false);
    }
  };

  return (
    <Modal open={open} onClose={onClose} label="Delete task">
      <h2 className="modal__title">Delete task</h2>
      <p data-recording-block="">{taskTitle}</p>
      <p id="delete-task-warning" role="alert" className="dialog-warning">
        <Icon name="error" size="sm" color="error" /> This is permanent. Git history is the safety net.
      </p>
      <DestructiveActions
        cancelRef={cancelButton}
        busy={busy}
        label="Delete task"
        busyLabel="Deleting..."
        describedBy="delete-task-warning"
        onCancel={onClose}
        onConfirm={() => void remove()}
      />
    </Modal>
  );
}

export type TaskDialogKind = 'followup' | 'reopen' | 'cancel' | 'delete';
export interface TaskDialogTarget {
  kind: TaskDialogKind;
  taskId: string;
  taskTitle: string;
}

// The one dialog a menu or a panel has chosen for a task; a re-open whose branch is gone hands
// over to the follow-up dialog for the same task. It names the task as it is now; a re-open,
// cancel or delete dialog goes when the task does (deleted in another window or by a pull), as
// there is nothing left to act on (judged, as for tabs, once the task list has been read). A
// follow-up stays: its text is the builder's.
export function TaskDialogs({ target, onChange }: { target: TaskDialogTarget | null; onChange: (target: TaskDialogTarget | null) => void }) {
  const task = useTaskStore((s) => (target ? s.tasks[target.taskId] : undefined));
  const loaded = useTaskStore((s) => s.hasLoadedOnce);
  const gone = loaded && target !== null && target.kind !== 'followup' && task === undefined;
  useEffect(() => {
    if (gone) onChange(null);
  }, [gone, onChange]);
  if (!target || gone) return null;
  const { kind, taskId } = target;
  const taskTitle = task?.title ?? target.taskTitle;
  const close = () => onChange(null);
  return (
    <>
      <FollowupTaskModal open={kind === 'followup'} onClose={close} parentTaskId={taskId} parentTitle={taskTitle} />
      <ReopenTaskModal open={kind === 'reopen'} onClose={close} taskId={taskId} taskTitle={taskTitle} onFollowup={() => onChange({ ...target, kind: 'followup' })} />
      <CancelTaskModal open={kind === 'cancel'} onClose={close} taskId={taskId} taskTitle={taskTitle} />
      <DeleteTaskModal open={kind === 'delete'} onClose={close} taskId={taskId} taskTitle={taskTitle} />
    </>
  );
}
