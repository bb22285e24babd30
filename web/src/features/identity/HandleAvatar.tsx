// A GitHub user's picture by handle, from the configured avatar host only; initials otherwise.
import { useEffect, useState } from 'react';

import { Avatar } from '../../ui/Avatar';

// The host serving avatar images. Only images from here are loaded.
export const AVATAR_HOST = 'https://github.com';
const HANDLE = /^[A-Za-z0-9](?:-?[A-Za-z0-9]){0,38}$/;

export function isValidHandle(handle: string): boolean {
  return HANDLE.test(handle);
}

export function avatarUrlFor(handle: string, size: 'sm' | 'md', host = AVATAR_HOST): string | null {
  if (!isValidHandle(handle)) return null;
  return `${host}/${encodeURIComponent(handle)}.png?size=${size === 'md' ? 256 : 128}`;
}

// A peer's own avatar address is used only when it points at the configured host.
export function trustedAvatarUrl(url: string | null | undefined, host = AVATAR_HOST): string | null {
  if (!url) return null;
  try {
    const parsed = new URL(url);
    const allowed = new URL(host);
    return parsed.protocol === 'https:' && parsed.host === allowed.host ? parsed.toString() : null;
  } catch {
    return null;
  }
}

export function HandleAvatar({ handle, size = 'sm', title }: { handle?: string | null; size?: 'sm' | 'md'; title?: string }) {
  const [failed, setFailed] = useState(false);
  useEffect(() => setFailed(false), [handle]);
  if (!handle) return <Avatar displayName="?" size={size} title={title} />;
  const url = failed ? null : avatarUrlFor(handle, size);
  return <Avatar displayName={handle} avatarUrl={url} size={size} title={title} onError={() => setFailed(true)} />;
}
