// Keyboard activation of an element that acts as a button without being one: Enter or Space.
import type { KeyboardEvent } from 'react';

export function onActivateKey(run: () => void) {
  return (event: KeyboardEvent) => {
    if (event.key !== 'Enter' && event.key !== ' ') return;
    event.preventDefault();
    run();
  };
}
