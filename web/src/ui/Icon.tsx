// The page's line icons on a 20 x 20 grid: round caps and joins, a stone stroke, and on a few an
// amber accent stroke.
import type { CSSProperties } from 'react';

export const ICON_NAMES = [
  'home', 'search', 'dashboard', 'sidebar', 'menu', 'chevron-r', 'chevron-l', 'chevron-up', 'chevron-dn',
  'arrow-r', 'arrow-l', 'expand', 'file', 'file-code', 'folder', 'folder-open', 'code', 'terminal', 'branch',
  'commit', 'edit', 'diff', 'layers', 'list', 'run', 'stop', 'add', 'remove', 'download', 'upload', 'rename',
  'fullscreen', 'copy', 'save', 'bookmark', 'external', 'check', 'success', 'close', 'error', 'warning', 'info',
  'pending', 'quick', 'refresh', 'more', 'notify', 'star', 'settings', 'user', 'lock', 'unlock', 'view', 'hide',
  'scan', 'deploy', 'trash', 'options', 'filters', 'mail', 'chat', 'brain',
] as const;
export type IconName = (typeof ICON_NAMES)[number];

// [stone paths, amber accent paths]
const PATHS: Record<IconName, [string, string?]> = {
  home: ['M3 9l7-6 7 6v8H3z', 'M8 17v-5h4v5'],
  search: ['M9 3a6 6 0 1 1 0 12A6 6 0 0 1 9 3z', 'M13.5 13.5L17 17'],
  dashboard: ['M3 3h6v8H3zM11 3h6v4h-6zM11 9h6v8h-6zM3 13h6v4H3z'],
  sidebar: ['M3 4h14v12H3z', 'M8 4v12'],
  menu: ['M3 5h14M3 10h14M3 15h14'],
  'chevron-r': ['M8 5l5 5-5 5'],
  'chevron-l': ['M12 5l-5 5 5 5'],
  'chevron-up': ['M5 12l5-5 5 5'],
  'chevron-dn': ['M5 8l5 5 5-5'],
  'arrow-r': ['M3 10h13M11 5l5 5-5 5'],
  'arrow-l': ['M17 10H4M9 5l-5 5 5 5'],
  expand: ['M4 8V4h4M16 12v4h-4M4 4l5 5M16 16l-5-5'],
  file: ['M5 2h7l4 4v12H5z', 'M12 2v4h4'],
  'file-code': ['M5 2h7l4 4v12H5z', 'M9 10l-2 2 2 2M12 10l2 2-2 2'],
  folder: ['M2 5h6l2 2h8v9H2z'],
  'folder-open': ['M2 5h6l2 2h6v2M2 5v11h13l3-7H5l-3 7'],
  code: ['M7 6l-4 4 4 4M13 6l4 4-4 4'],
  terminal: ['M2 4h16v12H2z', 'M5 8l3 2-3 2M10 13h4'],
  branch: ['M6 3v10M6 13a2 2 0 1 0 0 4 2 2 0 0 0 0-4zM14 3a2 2 0 1 0 0 4 2 2 0 0 0 0-4zM14 7c0 4-8 3-8 6'],
  commit: ['M10 7a3 3 0 1 1 0 6 3 3 0 0 1 0-6zM2 10h5M13 10h5'],
  edit: ['M13 3l4 4-9 9H4v-4z'],
  diff: ['M6 3v8M2 7h8M2 15h8', 'M14 3v14'],
  layers: ['M10 2l8 4-8 4-8-4zM2 10l8 4 8-4M2 14l8 4 8-4'],
  list: ['M7 5h10M7 10h10M7 15h10', 'M3 5h1M3 10h1M3 15h1'],
  run: ['M6 4l10 6-10 6z'],
  stop: ['M5 5h10v10H5z'],
  add: ['M10 4v12M4 10h12'],
  remove: ['M4 10h12'],
  download: ['M10 3v10M6 9l4 4 4-4M3 17h14'],
  upload: ['M10 13V3M6 7l4-4 4 4M3 17h14'],
  rename: ['M3 14h4l9-9-4-4-9 9z', 'M11 17h6'],
  fullscreen: ['M3 7V3h4M13 3h4v4M17 13v4h-4M7 17H3v-4'],
  copy: ['M7 7h10v10H7z', 'M3 13V3h10'],
  save: ['M3 3h11l3 3v11H3z', 'M6 3v5h7V3M6 17v-5h8v5'],
  bookmark: ['M5 3h10v14l-5-4-5 4z'],
  external: ['M11 3h6v6M17 3l-8 8', 'M15 12v5H3V5h5'],
  check: ['M4 10l4 4 8-8'],
  success: ['M10 2a8 8 0 1 1 0 16 8 8 0 0 1 0-16z', 'M6 10l3 3 5-6'],
  close: ['M5 5l10 10M15 5L5 15'],
  error: ['M10 2a8 8 0 1 1 0 16 8 8 0 0 1 0-16z', 'M7 7l6 6M13 7l-6 6'],
  warning: ['M10 2l8 15H2z', 'M10 8v4M10 14.5v.5'],
  info: ['M10 2a8 8 0 1 1 0 16 8 8 0 0 1 0-16z', 'M10 9v5M10 6v.5'],
  pending: ['M10 2a8 8 0 1 1 0 16 8 8 0 0 1 0-16z', 'M10 5v5l3 2'],
  quick: ['M11 2L4 11h6l-1 7 7-9h-6z'],
  refresh: ['M16 10a6 6 0 1 1-2-4.5M16 3v4h-4'],
  more: ['M4 10h.5M10 10h.5M16 10h.5'],
  notify: ['M5 14V9a5 5 0 0 1 10 0v5l2 2H3z', 'M8 18h4'],
  star: ['M10 2l2.5 5 5.5.8-4 3.9 1 5.5-5-2.7-5 2.7 1-5.5-4-3.9 5.5-.8z'],
  settings: ['M10 7a3 3 0 1 1 0 6 3 3 0 0 1 0-6zM10 1v3M10 16v3M1 10h3M16 10h3M3.6 3.6l2.1 2.1M14.3 14.3l2.1 2.1M3.6 16.4l2.1-2.1M14.3 5.7l2.1-2.1'],
  user: ['M10 3a4 4 0 1 1 0 8 4 4 0 0 1 0-8zM3 18c1-4 4-5 7-5s6 1 7 5'],
  lock: ['M4 9h12v9H4z', 'M7 9V6a3 3 0 0 1 6 0v3'],
  unlock: ['M4 9h12v9H4z', 'M7 9V6a3 3 0 0 1 6 0'],
  view: ['M1 10s3-6 9-6 9 6 9 6-3 6-9 6-9-6-9-6z', 'M10 7a3 3 0 1 1 0 6 3 3 0 0 1 0-6z'],
  hide: ['M1 10s3-6 9-6 9 6 9 6-3 6-9 6-9-6-9-6z', 'M3 3l14 14'],
  scan: ['M3 7V3h4M13 3h4v4M17 13v4h-4M7 17H3v-4', 'M3 10h14'],
  deploy: ['M10 2c3 2 5 6 4 10H6C5 8 7 4 10 2z', 'M7 15l-2 3M13 15l2 3'],
  trash: ['M3 5h14M8 5V3h4v2M5 5l1 12h8l1-12'],
  options: ['M3 6h14M3 14h14', 'M7 4v4M13 12v4'],
  filters: ['M2 4h16l-6 7v6l-4-2v-4z'],
  mail: ['M2 4h16v12H2z', 'M2 4l8 7 8-7'],
  chat: ['M3 4h14v10H8l-4 3v-3H3z'],
  brain: ['M7 3a3 3 0 0 0-3 3 3 3 0 0 0-1 5 3 3 0 0 0 3 5 3 3 0 0 0 4 1V4a3 3 0 0 0-3-1zM13 3a3 3 0 0 1 3 3 3 3 0 0 1 1 5 3 3 0 0 1-3 5 3 3 0 0 1-4 1'],
};

export type IconColor = 'default' | 'active' | 'hover' | 'inherit' | 'success' | 'warning' | 'error' | 'info';

const COLOR: Record<IconColor, string> = {
  default: 'var(--icon-color-default)',
  active: 'var(--icon-color-active)',
  hover: 'var(--icon-color-hover)',
  inherit: 'currentColor',
  success: 'var(--success)',
  warning: 'var(--warning)',
  error: 'var(--error)',
  info: 'var(--info)',
};

export interface IconProps {
  name: IconName;
  size?: 'sm' | 'md' | 'lg';
  color?: IconColor;
  label?: string;
  className?: string;
}

export function Icon({ name, size = 'md', color = 'default', label, className }: IconProps) {
  const [main, accent] = PATHS[name];
  const style: CSSProperties = { width: `var(--icon-${size})`, height: `var(--icon-${size})`, flex: 'none' };
  const stroke = COLOR[color];
  return (
    <svg
      className={className ? `icon ${className}` : 'icon'}
      viewBox="0 0 20 20"
      fill="none"
      strokeWidth="1.5"
      strokeLinecap="round"
      strokeLinejoin="round"
      style={style}
      data-icon={name}
      {...(label ? { role: 'img', 'aria-label': label } : { 'aria-hidden': true })}
    >
      <path d={main} stroke={stroke} />
      {accent && <path d={accent} stroke={color === 'default' ? 'var(--amber-400)' : stroke} />}
    </svg>
  );
}
