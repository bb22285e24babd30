// A builder's picture, or their initials.
export function initials(displayName: string): string {
  const name = displayName.trim();
  if (name === '') return '?';
  const words = name.split(/\s+/);
  if (words.length >= 2) return (words[0][0] + words[1][0]).toUpperCase();
  return name.slice(0, 2).toUpperCase();
}

export interface AvatarProps {
  displayName: string;
  avatarUrl?: string | null;
  size?: 'sm' | 'md';
  title?: string;
  onError?: () => void;
}

export function Avatar({ displayName, avatarUrl, size = 'sm', title, onError }: AvatarProps) {
  const hover = title ?? displayName;
  if (avatarUrl) {
    return (
      <img
        className="avatar"
        data-size={size}
        src={avatarUrl}
        alt=""
        title={hover}
        aria-label={displayName}
        loading="lazy"
        onError={onError}
      />
    );
  }
  return (
    <span className="avatar avatar--fallback" data-size={size} role="img" title={hover} aria-label={displayName}>
      {initials(displayName)}
    </span>
  );
}
