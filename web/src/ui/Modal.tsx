// Modal dialog on the platform's dialog element: focus comes back to where it was on close; Escape
// and a backdrop click close it only when it is dismissible.
import { useEffect, useRef, type ReactNode, type RefObject } from 'react';

export interface ModalProps {
  open: boolean;
  onClose: () => void;
  label: string;
  size?: 'default' | 'wide' | 'full';
  dismissible?: boolean;
  children: ReactNode;
}

// Shows a dialog element modally while mounted; on unmount it closes and focus goes back to the
// element that had it before.
export function useModalDialog(ref: RefObject<HTMLDialogElement | null>, onShown?: () => void): void {
  const shown = useRef(onShown);
  shown.current = onShown;
  useEffect(() => {
    const dialog = ref.current;
    const previous = document.activeElement as HTMLElement | null;
    if (dialog) {
      try {
        if (typeof dialog.showModal === 'function') dialog.showModal();
        else dialog.setAttribute('open', '');
      } catch {
        dialog.setAttribute('open', '');
      }
    }
    shown.current?.();
    return () => {
      try {
        dialog?.close?.();
      } catch {
        // already closed
      }
      previous?.focus?.();
    };
  }, [ref]);
}

export function Modal(props: ModalProps) {
  if (!props.open) return null;
  return <OpenModal {...props} />;
}

function OpenModal({ onClose, label, size = 'default', dismissible = true, children }: ModalProps) {
  const ref = useRef<HTMLDialogElement>(null);
  const pressedOnBackdrop = useRef(false);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  useModalDialog(ref);

  return (
    <dialog
      ref={ref}
      className="modal"
      data-size={size}
      aria-label={label}
      onCancel={(event) => {
        event.preventDefault();
        if (dismissible) closeRef.current();
      }}
      onKeyDown={(event) => {
        if (event.key !== 'Escape') return;
        event.preventDefault();
        event.stopPropagation();
        if (dismissible) closeRef.current();
      }}
      onMouseDown={(event) => {
        pressedOnBackdrop.current = event.target === ref.current;
      }}
      onMouseUp={(event) => {
        const onBackdrop = pressedOnBackdrop.current && event.target === ref.current;
        pressedOnBackdrop.current = false;
        if (onBackdrop && dismissible) closeRef.current();
      }}
    >
      <div className="modal__content">{children}</div>
    </dialog>
  );
}
