// The notices in the corner: errors in an assertive live region, the rest in a polite one.
import { useEffect, useRef, useState, type RefObject } from 'react';

import type { Toast } from '../app/stores/toastStore';

const EXIT_MS = 300;

function prefersReducedMotion(): boolean {
  try {
    return window.matchMedia?.('(prefers-reduced-motion: reduce)').matches ?? false;
  } catch {
    return false;
  }
}

function ToastItem({ toast, onDismiss }: { toast: Toast; onDismiss: (id: string) => void }) {
  const [leaving, setLeaving] = useState(false);
  const dismiss = () => setLeaving(true);

  useEffect(() => {
    if (!leaving) return undefined;
    const timer = setTimeout(() => onDismiss(toast.id), prefersReducedMotion() ? 10 : EXIT_MS);
    return () => clearTimeout(timer);
  }, [leaving, onDismiss, toast.id]);

  useEffect(() => {
    if (toast.persistent) return undefined;
    const timer = setTimeout(() => setLeaving(true), toast.duration || 4000);
    return () => clearTimeout(timer);
  }, [toast.persistent, toast.duration]);

  return (
    <div
      className="toast"
      data-variant={toast.variant}
      data-leaving={leaving || undefined}
      role={toast.variant === 'error' ? 'alert' : 'status'}
      onClick={(event) => {
        if (toast.persistent && !(event.target as HTMLElement).closest('button')) dismiss();
      }}
    >
      <span className="toast__message">{toast.message}</span>
      {toast.action && (
        <button
          type="button"
          className="toast__action"
          onClick={(event) => {
            event.stopPropagation();
            toast.action?.onClick();
            dismiss();
          }}
        >
          {toast.action.label}
        </button>
      )}
      <button
        type="button"
        className="toast__dismiss"
        aria-label="Dismiss notification"
        onClick={(event) => {
          event.stopPropagation();
          dismiss();
        }}
      >
        ×
      </button>
    </div>
  );
}

// A modal dialog sits in the page's top layer, above everything else: a notice raised while one is
// open (a refused save in Settings) would be drawn under its backdrop. The list therefore joins the
// top layer as a manual popover and is raised again whenever its notices change.
function useAboveDialogs(list: RefObject<HTMLElement | null>, toasts: Toast[]): void {
  useEffect(() => {
    const el = list.current as (HTMLElement & { showPopover?: () => void; hidePopover?: () => void }) | null;
    if (!el || typeof el.showPopover !== 'function' || typeof el.hidePopover !== 'function') return;
    if (!el.hasAttribute('popover')) el.setAttribute('popover', 'manual');
    try {
      if (el.matches(':popover-open')) el.hidePopover();
      if (toasts.length > 0) el.showPopover();
    } catch {
      // a list that cannot join the top layer still shows in the page
    }
  }, [list, toasts]);
}

export function ToastList({ toasts, onDismiss }: { toasts: Toast[]; onDismiss: (id: string) => void }) {
  const errors = toasts.filter((t) => t.variant === 'error');
  const others = toasts.filter((t) => t.variant !== 'error');
  const list = useRef<HTMLElement>(null);
  useAboveDialogs(list, toasts);
  return (
    <section ref={list} className="toasts" aria-label="Notifications">
      <div aria-live="assertive" aria-atomic="false">
        {errors.map((t) => (
          <ToastItem key={t.id} toast={t} onDismiss={onDismiss} />
        ))}
      </div>
      <div aria-live="polite" aria-atomic="false">
        {others.map((t) => (
          <ToastItem key={t.id} toast={t} onDismiss={onDismiss} />
        ))}
      </div>
    </section>
  );
}
