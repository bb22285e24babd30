// Acting on the ticked items of the backlog view: delete them or start them as tasks, strictly one
// item after the other; the ids that failed come back as the new selection.
import { useState } from 'react';

import { useAppStore } from '../../app/stores/appStore';
import { useToastStore } from '../../app/stores/toastStore';
import { deleteBacklogItem, promoteBacklogItem } from '../../ipc/commands';
import type { TaskFull } from '../../ipc/types';
import { Button } from '../../ui/Button';
import { Icon } from '../../ui/Icon';
import { Modal } from '../../ui/Modal';
import { startAgentWithNotice } from '../agent/stageActions';
import { summaryFromRecord, useTaskStore } from '../tasks/taskStore';
import { useBacklogStore } from './backlogStore';
import { plural, type ViewItem } from './backlogModel';
import { useDelayedFocus } from './DeleteBacklogItemModal';

export const START_LIMIT = 10;
export const LIMIT_TEXT = `Start is limited to ${START_LIMIT} items at a time.`;

export function BulkActionBar({
  count,
  onClear,
  onDelete,
  onStart,
}: {
  count: number;
  onClear: () => void;
  onDelete: () => void;
  onStart: () => void;
}) {
  const overLimit = count > START_LIMIT;
  return (
    <div role="region" aria-label="Bulk actions" className="backlog-bulk">
      <span>{count} selected</span>
      <Button size="sm" variant="ghost" onClick={onClear}>
        Clear selection
      </Button>
      {overLimit && (
        <span role="alert" className="backlog-bulk__limit">
          {LIMIT_TEXT}
        </span>
      )}
      <span className="backlog-bulk__spacer" />
      <Button size="sm" variant="danger" onClick={onDelete}>
        Delete
      </Button>
      <Button size="sm" variant="primary" disabled={overLimit} title={overLimit ? LIMIT_TEXT : undefined} onClick={onStart}>
        Start
      </Button>
    </div>
  );
}

// Runs `step` on each item in order, the next only after the previous answered; the failed ids.
export async function oneAfterAnother(items: ViewItem[], step: (item: ViewItem) => Promise<void>): Promise<string[]> {
  const failed: string[] = [];
  for (const item of items) {
    try {
      await step(item);
    } catch {
      failed.push(item.id);
    }
  }
  return failed;
}

interface BulkModalProps {
  open: boolean;
  items: ViewItem[];
  onClose: () => void;
  onDone: (failed: string[]) => void;
}

export function BulkDeleteBacklogModal({ open, items, onClose, onDone }: BulkModalProps) {
  const [busy, setBusy] = useState(false);
  const cancel = useDelayedFocus(open);
  const n = items.length;
  const noun = n === 1 ? 'item' : 'items';

  const run = async () => {
    if (busy || n === 0) return;
    setBusy(true);
    const failed = await oneAfterAnother(items, async (item) => {
      await deleteBacklogItem(item.id);
      useBacklogStore.getState().removeItem(item.id);
    });
    const done = n - failed.length;
    if (failed.length === 0) useToastStore.getState().addToast(`Deleted ${plural(done, 'backlog item', 'backlog items')}`, 'success');
    else useToastStore.getState().addToast(`Deleted ${done} of ${n}; ${failed.length} could not be deleted`, 'error');
    setBusy(false);
    onDone(failed);
    onClose();
  };

  return (
    <Modal open={open} onClose={onClose} label="Delete backlog items">
      <h2 className="modal__title">
        Delete {n} backlog {noun}
      </h2>
      <p role="alert" id="bulk-delete-backlog-warning" className="backlog-alert">
        <Icon name="error" color="error" /> This removes {n} {noun} from the backlog. The original idea text is not recoverable.
      </p>
      <div className="modal__actions">
        <Button ref={cancel} variant="secondary" disabled={busy} onClick={onClose}>
          Cancel
        </Button>
        <Button variant="danger" disabled={busy || n === 0} aria-describedby="bulk-delete-backlog-warning" onClick={() => void run()}>
          {busy ? 'Deleting…' : 'Delete'}
        </Button>
      </div>
    </Modal>
  );
}

export function BulkStartBacklogModal({ open, items, onClose, onDone }: BulkModalProps) {
  const [busy, setBusy] = useState(false);
  const cancel = useDelayedFocus(open);
  const startable = items.filter((i) => !i.promotedTaskId);
  const skipped = items.length - startable.length;
  const n = startable.length;

  const run = async () => {
    if (busy || n === 0) return;
    setBusy(true);
    const failed = await oneAfterAnother(startable, async (item) => {
      const record = (await promoteBacklogItem(item.id)) as unknown as TaskFull;
      useTaskStore.getState().setTask(summaryFromRecord(record));
      useAppStore.getState().openTab({ id: record.id, title: record.title, type: 'task' });
      void startAgentWithNotice(record.id, 'scope');
    });
    const done = n - failed.length;
    if (failed.length === 0) useToastStore.getState().addToast(`Started ${plural(done, 'task', 'tasks')}`, 'success');
    else useToastStore.getState().addToast(`Started ${done} of ${n}; ${failed.length} could not be started`, 'error');
    setBusy(false);
    onDone(failed);
    onClose();
  };

  return (
    <Modal open={open} onClose={onClose} label="Start items as tasks">
      <h2 className="modal__title">{n === 0 ? 'No items to start' : n === 1 ? 'Start 1 item as a task' : `Start ${n} items as tasks`}</h2>
      {n === 0 ? (
        <p>Every selected item already has a scoped task, so there is nothing to start. Close this dialog and adjust your selection.</p>
      ) : (
        <p>Each item becomes a real task and starts the scope agent. Items are started one at a time. Original backlog items are kept.</p>
      )}
      {n > 0 && skipped > 0 && <p className="muted">Note: {plural(skipped, 'already-scoped item', 'already-scoped items')} will be skipped.</p>}
      <div className="modal__actions">
        <Button ref={cancel} variant="secondary" disabled={busy} onClick={onClose}>
          Cancel
        </Button>
        <Button variant="primary" disabled={busy || n === 0} onClick={() => void run()}>
          {busy ? 'Starting…' : 'Start'}
        </Button>
      </div>
    </Modal>
  );
}
