// Modal dialog on the platform's dialog element: focus comes back to where it was on close (or, when
// that is gone, to a stand-in); Escape and a backdrop click close it only when it is dismissible.
import { useEffect, useRef, type ReactNode, type RefObject } from 'react';

export interface ModalProps {
  open: boolean;
  onClose: () => void;
  label: string;
  size?: 'default' | 'wide' | 'full';
  dismissible?: boolean;
  // Where the keyboard goes on close when the element it came from is gone; by default the
  // page's focus home.
  returnFocus?: () => HTMLElement | null;
  children: ReactNode;
}

// The element marked as the page's focus home (the open tab's content): where the keyboard goes
// when a dialog closes and the control it was opened from is no longer there, so it never falls
// to the page's body.
export const FOCUS_HOME_ATTRIBUTE = 'data-focus-home';

export function focusHome(): HTMLElement | null {
  return document.querySelector<HTMLElement>(`[${FOCUS_HOME_ATTRIBUTE}]`);
}

// The element that had the keyboard when the dialog opened, if it still stands in the page.
function stillThere(element: HTMLElement | null): HTMLElement | null {
  if (!element || element === document.body || element === document.documentElement || !element.isConnected) return null;
  return element;
}

// Shows a dialog element modally while mounted; on unmount it closes and focus goes back to the
// element that had it before, or, when that is gone (its view was replaced) or was nothing, to
// `returnFocus` (by default the page's focus home).
export function useModalDialog(
  ref: RefObject<HTMLDialogElement | null>,
  onShown?: () => void,
  returnFocus: () => HTMLElement | null = focusHome,
): void {
  const shown = useRef(onShown);
  shown.current = onShown;
  const fallback = useRef(returnFocus);
  fallback.current = returnFocus;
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
      (stillThere(previous) ?? stillThere(fallback.current()))?.focus?.();
    };
  }, [ref]);
}

export function Modal(props: ModalProps) {
  if (!props.open) return null;
  return <OpenModal {...props} />;
}

function OpenModal({ onClose, label, size = 'default', dismissible = true, returnFocus, children }: ModalProps) {
  const ref = useRef<HTMLDialogElement>(null);
  const pressedOnBackdrop = useRef(false);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  useModalDialog(ref, undefined, returnFocus);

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
