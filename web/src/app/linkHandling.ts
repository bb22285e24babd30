// Page-wide link and copy handling: web links open in the builder's browser, any other link in
// rendered content does nothing (the page never navigates away); copy buttons copy their source.
import { useEffect } from 'react';

import { copyText } from '../ui/clipboard';
import { openExternal, isWebLink } from './hostWindow';

export const COPIED_MS = 1500;

// Runs in the capture phase, so a web link opens in the browser before any handler inside the
// page can act on the click.
export function handleLinkClick(event: MouseEvent): void {
  const target = event.target as Element | null;
  const anchor = target?.closest?.<HTMLAnchorElement>('a[href]');
  if (!anchor) return;
  const href = anchor.getAttribute('href') ?? '';
  if (href.startsWith('#')) return;
  event.preventDefault();
  if (!isWebLink(href)) return;
  event.stopPropagation();
  openExternal(href).catch(() => undefined);
}

const copyTimers = new WeakMap<HTMLElement, ReturnType<typeof setTimeout>>();

export function copySource(button: HTMLElement): string {
  if (button.dataset.source !== undefined) return button.dataset.source;
  const block = button.closest<HTMLElement>('.code-block');
  if (!block) return '';
  return block.dataset.source ?? block.querySelector('code')?.textContent ?? '';
}

export function handleCopyClick(event: MouseEvent): void {
  const target = event.target as Element | null;
  const button = target?.closest?.<HTMLElement>('[data-copy]');
  if (!button) return;
  event.preventDefault();
  void copyText(copySource(button)).then((copied) => {
    if (!copied) return;
    button.dataset.state = 'copied';
    const previous = copyTimers.get(button);
    if (previous) clearTimeout(previous);
    copyTimers.set(
      button,
      setTimeout(() => {
        copyTimers.delete(button);
        delete button.dataset.state;
      }, COPIED_MS),
    );
  });
}

export function useLinkHandling(): void {
  useEffect(() => {
    document.addEventListener('click', handleLinkClick, true);
    document.addEventListener('click', handleCopyClick);
    return () => {
      document.removeEventListener('click', handleLinkClick, true);
      document.removeEventListener('click', handleCopyClick);
    };
  }, []);
}
