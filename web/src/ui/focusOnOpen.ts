// Dialogs put the keyboard on one control a moment after they open, once the dialog has painted.
import { useEffect, type RefObject } from 'react';

export const FOCUS_DELAY_MS = 50;

export function useFocusOnOpen(open: boolean, target: RefObject<HTMLElement | null>): void {
  useEffect(() => {
    if (!open) return undefined;
    const timer = setTimeout(() => target.current?.focus(), FOCUS_DELAY_MS);
    return () => clearTimeout(timer);
  }, [open, target]);
}
