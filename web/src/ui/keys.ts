// Keyboard activation of an element that acts as a button without being one: Enter or Space.
import type { KeyboardEvent } from 'react';

export function onActivateKey(run: () => void) {
  return (event: KeyboardEvent) => {
    if (event.key !== 'Enter' && event.key !== ' ') return;
    event.preventDefault();
    run();
  };
}

// Focuses the element `delta` places from `current` among `items`, wrapping at both ends (from an
// element not among them, as if it stood just before the first). Returns the element focused, or
// null when there are none.
export function focusCyclic<T extends HTMLElement>(items: T[], current: Element | null, delta: 1 | -1): T | null {
  if (items.length === 0) return null;
  const next = items[(items.indexOf(current as T) + delta + items.length) % items.length];
  next.focus();
  return next;
}

// ArrowRight / ArrowLeft on a tab: the focus moves to the next / previous enabled tab of the same
// tab list, wrapping at both ends. Returns the index of that tab among the list's tabs (for the
// caller to choose it), or null when the key is not an arrow or there is nowhere to go.
export function moveTabFocus(event: KeyboardEvent<HTMLElement>): number | null {
  if (event.key !== 'ArrowRight' && event.key !== 'ArrowLeft') return null;
  const list = event.currentTarget.closest('[role="tablist"]');
  if (!list) return null;
  const tabs = [...list.children].filter((el): el is HTMLElement => el instanceof HTMLElement && el.getAttribute('role') === 'tab');
  const enabled = tabs.filter((tab) => !(tab as HTMLButtonElement).disabled);
  if (enabled.length === 0) return null;
  event.preventDefault();
  const next = focusCyclic(enabled, event.currentTarget, event.key === 'ArrowRight' ? 1 : -1);
  return next ? tabs.indexOf(next) : null;
}
