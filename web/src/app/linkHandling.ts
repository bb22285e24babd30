// Page-wide link and copy handling: web links open in the builder's browser, any other link in
// rendered content does nothing (the page never navigates away); copy buttons copy their source.
import { useEffect } from 'react';

import { openExternal, isWebLink } from './hostWindow';

export const COPIED_MS = 1500;

export function handleDocumentClick(event: MouseEvent): void {
  const target = event.target as Element | null;
  if (!target?.closest) return;
  const copy = target.closest<HTMLElement>('[data-copy]');
  if (copy) {
    event.preventDefault();
    const source =
      copy.dataset.source ?? copy.closest<HTMLElement>('.code-block')?.dataset.source ?? copy.querySelector('code')?.textContent ?? '';
    navigator.clipboard?.writeText(source).catch(() => undefined);
    copy.dataset.state = 'copied';
    setTimeout(() => {
      if (copy.dataset.state === 'copied') delete copy.dataset.state;
    }, COPIED_MS);
    return;
  }
  const anchor = target.closest<HTMLAnchorElement>('a[href]');
  if (!anchor) return;
  const href = anchor.getAttribute('href') ?? '';
  if (href.startsWith('#')) return;
  event.preventDefault();
  if (isWebLink(href)) openExternal(href).catch(() => undefined);
}

export function useLinkHandling(): void {
  useEffect(() => {
    document.addEventListener('click', handleDocumentClick);
    return () => document.removeEventListener('click', handleDocumentClick);
  }, []);
}
