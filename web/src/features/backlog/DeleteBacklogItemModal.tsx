// Confirmation before one backlog item is deleted.
import { useEffect, useRef, useState } from 'react';

import { useToastStore } from '../../app/stores/toastStore';
import { deleteBacklogItem } from '../../ipc/commands';
import { errorText } from '../../ipc/errors';
import { Button } from '../../ui/Button';
import { Icon } from '../../ui/Icon';
import { Modal } from '../../ui/Modal';
import { useBacklogStore } from './backlogStore';
import { itemName, type ViewItem } from './backlogModel';

export const FOCUS_DELAY_MS = 50;

// Focuses the element 50 ms after the dialog opens.
export function useDelayedFocus(open: boolean) {
  const ref = useRef<HTMLButtonElement & HTMLTextAreaElement>(null);
  useEffect(() => {
    if (!open) return undefined;
    const timer = setTimeout(() => ref.current?.focus(), FOCUS_DELAY_MS);
    return () => clearTimeout(timer);
  }, [open]);
  return ref;
}

export function DeleteBacklogItemModal({ open, item, onClose }: { open: boolean; item: ViewItem | null; onClose: () => void }) {
  const [deleting, setDeleting] = useState(false);
  const cancel = useDelayedFocus(open);
  if (!item) return null;

  const remove = async () => {
    if (deleting) return;
    setDeleting(true);
    try {
      await deleteBacklogItem(item.id);
      useBacklogStore.getState().removeItem(item.id);
      useToastStore.getState().addToast('Backlog item deleted', 'success');
      onClose();
    } catch (error) {
      useToastStore.getState().addToast(errorText(error), 'error');
    } finally {
      setDeleting(false);
    }
  };

  return (
    <Modal open={open} onClose={onClose} label="Delete backlog item">
      <h2 className="modal__title">Delete backlog item</h2>
      <p data-recording-block="">{itemName(item)}</p>
      <p role="alert" id="delete-backlog-warning" className="backlog-alert">
        <Icon name="error" color="error" /> This will remove the item from the backlog. The original idea text is not recoverable.
      </p>
      {item.promotedTaskId && <p className="muted">The scoped task {item.promotedTaskId} is not affected.</p>}
      <div className="modal__actions">
        <Button ref={cancel} variant="secondary" disabled={deleting} onClick={onClose}>
          Cancel
        </Button>
        <Button variant="danger" aria-describedby="delete-backlog-warning" disabled={deleting} onClick={() => void remove()}>
          {deleting ? 'Deleting…' : 'Delete'}
        </Button>
      </div>
    </Modal>
  );
}
