// Marks the page idle while the window is hidden or in the background, so the style sheet can
// pause every animation instead of burning frames nobody sees.
import { useEffect } from 'react';

import { invokeCommand } from '../ipc/invoke';

export const IDLE_ATTRIBUTE = 'data-app-idle';

export function useIdleMarker(): void {
  useEffect(() => {
    const root = document.documentElement;
    let focused = !document.hidden;
    let live = true;
    const apply = () => {
      if (document.hidden || !focused) root.setAttribute(IDLE_ATTRIBUTE, '');
      else root.removeAttribute(IDLE_ATTRIBUTE);
    };
    const onFocus = () => {
      focused = true;
      apply();
    };
    const onBlur = () => {
      focused = false;
      apply();
    };
    apply();
    document.addEventListener('visibilitychange', apply);
    // The web view follows its window's focus with the page's own focus events.
    window.addEventListener('focus', onFocus);
    window.addEventListener('blur', onBlur);
    invokeCommand<boolean>('plugin:window|is_focused').then(
      (value) => {
        if (!live) return;
        focused = Boolean(value);
        apply();
      },
      () => undefined,
    );
    return () => {
      live = false;
      document.removeEventListener('visibilitychange', apply);
      window.removeEventListener('focus', onFocus);
      window.removeEventListener('blur', onBlur);
      root.removeAttribute(IDLE_ATTRIBUTE);
    };
  }, []);
}
