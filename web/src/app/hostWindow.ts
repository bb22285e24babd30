// The window shell's own commands the page uses: the folder picker and opening web links.
import { invokeCommand } from '../ipc/invoke';

export async function pickFolder(title: string): Promise<string | null> {
  const picked = await invokeCommand<string | string[] | null>('plugin:dialog|open', {
    options: { directory: true, multiple: false, title },
  });
  if (Array.isArray(picked)) return picked[0] ?? null;
  return picked ?? null;
}

// Only web links leave the page; anything else does nothing.
export function isWebLink(href: string): boolean {
  return /^https?:\/\//i.test(href.trim());
}

export async function openExternal(url: string): Promise<void> {
  if (!isWebLink(url)) return;
  await invokeCommand('plugin:shell|open', { path: url });
}
