import { create } from 'zustand';

import { errorText } from '../../ipc/errors';

export type ToastVariant = 'success' | 'info' | 'warning' | 'error';

export interface Toast {
  id: string;
  message: string;
  variant: ToastVariant;
  duration: number;
  persistent?: boolean;
  action?: { label: string; onClick: () => void };
}

export const TOAST_DURATIONS: Record<ToastVariant, number> = { success: 4000, info: 4000, warning: 6000, error: 8000 };
export const MAX_TOASTS = 3;

interface ToastState {
  toasts: Toast[];
  addToast: (message: string, variant?: ToastVariant, duration?: number) => string;
  addPersistentToast: (toast: { message: string; variant?: ToastVariant; action?: Toast['action'] }) => string;
  dismissToast: (id: string) => void;
}

export function newId(): string {
  try {
    return crypto.randomUUID();
  } catch {
    return `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
  }
}

function keepNewest(toasts: Toast[]): Toast[] {
  return toasts.length > MAX_TOASTS ? toasts.slice(toasts.length - MAX_TOASTS) : toasts;
}

export const useToastStore = create<ToastState>((set) => ({
  toasts: [],
  addToast: (message, variant = 'success', duration) => {
    const id = newId();
    const toast: Toast = { id, message, variant, duration: duration ?? TOAST_DURATIONS[variant] };
    set((state) => ({ toasts: keepNewest([...state.toasts, toast]) }));
    return id;
  },
  addPersistentToast: ({ message, variant = 'error', action }) => {
    const id = newId();
    const toast: Toast = { id, message, variant, duration: 0, persistent: true, action };
    set((state) => ({ toasts: keepNewest([...state.toasts, toast]) }));
    return id;
  },
  dismissToast: (id) => set((state) => ({ toasts: state.toasts.filter((t) => t.id !== id) })),
}));

// Shorthand for the many places that show a failure to the builder.
export function toastError(message: string): void {
  useToastStore.getState().addToast(message, 'error');
}

// Runs one of the builder's actions: a toast when it lands (if there is something to say), the
// backend's text in an error toast when it does not. Whether it landed.
export async function withToast(action: () => Promise<unknown>, success?: string, variant: ToastVariant = 'success'): Promise<boolean> {
  try {
    await action();
    if (success) useToastStore.getState().addToast(success, variant);
    return true;
  } catch (error) {
    toastError(errorText(error));
    return false;
  }
}
