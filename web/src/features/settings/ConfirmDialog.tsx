// A small question before a step that replaces or removes something: a title, what will happen,
// Cancel and the step itself. Cancel has the keyboard first, so Enter never confirms by accident.
import { useRef, type ReactNode } from 'react';

import { Button } from '../../ui/Button';
import { useFocusOnOpen } from '../../ui/focusOnOpen';
import { Modal } from '../../ui/Modal';

export interface ConfirmDialogProps {
  open: boolean;
  title: string;
  confirmLabel: string;
  danger?: boolean;
  busy?: boolean;
  confirmDisabled?: boolean;
  onConfirm: () => void;
  onCancel: () => void;
  children: ReactNode;
}

export function ConfirmDialog(props: ConfirmDialogProps) {
  return (
    <Modal open={props.open} label={props.title} onClose={props.onCancel}>
      <OpenConfirm {...props} />
    </Modal>
  );
}

function OpenConfirm({ title, confirmLabel, danger, busy, confirmDisabled, onConfirm, onCancel, children }: ConfirmDialogProps) {
  const cancel = useRef<HTMLButtonElement>(null);
  useFocusOnOpen(true, cancel);
  return (
    <>
      <h2 className="modal__title">{title}</h2>
      {children}
      <div className="modal__actions">
        <Button ref={cancel} variant="ghost" onClick={onCancel}>
          Cancel
        </Button>
        <Button variant={danger ? 'danger' : 'primary'} disabled={confirmDisabled || busy} onClick={onConfirm}>
          {confirmLabel}
        </Button>
      </div>
    </>
  );
}
