// Right-click menu: placed inside the window, focused, closed by any outside activity.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';

import { Icon, type IconName } from './Icon';
import { focusCyclic } from './keys';

export interface ContextMenuItem {
  label: string;
  icon: IconName;
  onClick: () => void;
  variant?: 'danger';
  separatorBefore?: boolean;
}

const MARGIN = 8;

export function placeMenu(
  position: { x: number; y: number },
  size: { width: number; height: number },
  viewport: { width: number; height: number },
): { left: number; top: number } {
  let top = position.y;
  let left = position.x;
  if (top + size.height > viewport.height - MARGIN) top = position.y - size.height;
  if (left + size.width > viewport.width - MARGIN) left = position.x - size.width;
  return { left: Math.max(MARGIN, left), top: Math.max(MARGIN, top) };
}

// Moves the focus among a menu's enabled items, cyclically.
export function moveMenuFocus(menu: HTMLElement | null, delta: 1 | -1): void {
  const buttons = [...(menu?.querySelectorAll<HTMLButtonElement>('[role="menuitem"]:not(:disabled)') ?? [])];
  focusCyclic(buttons, document.activeElement, delta);
}

export function ContextMenu({
  items,
  position,
  onClose,
}: {
  items: ContextMenuItem[];
  position: { x: number; y: number };
  onClose: () => void;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState({ left: position.x, top: position.y });
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  // Placed and focused when it opens at a point, not on every redraw of its owner (which passes a
  // new position object each time): the builder's place among the items stays.
  const { x, y } = position;
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const rect = el.getBoundingClientRect();
    setPlace(placeMenu({ x, y }, { width: rect.width, height: rect.height }, { width: window.innerWidth, height: window.innerHeight }));
    el.querySelector<HTMLButtonElement>('[role="menuitem"]')?.focus();
  }, [x, y]);

  useEffect(() => {
    const close = () => closeRef.current();
    const onDown = (event: MouseEvent) => {
      if (!ref.current?.contains(event.target as Node)) close();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') close();
    };
    document.addEventListener('mousedown', onDown);
    document.addEventListener('keydown', onKey);
    document.addEventListener('scroll', close, true);
    window.addEventListener('resize', close);
    return () => {
      document.removeEventListener('mousedown', onDown);
      document.removeEventListener('keydown', onKey);
      document.removeEventListener('scroll', close, true);
      window.removeEventListener('resize', close);
    };
  }, []);

  const move = (delta: 1 | -1) => moveMenuFocus(ref.current, delta);

  return createPortal(
    <div
      ref={ref}
      className="context-menu"
      role="menu"
      style={{ left: place.left, top: place.top }}
      onKeyDown={(event) => {
        if (event.key === 'ArrowDown') {
          event.preventDefault();
          move(1);
        } else if (event.key === 'ArrowUp') {
          event.preventDefault();
          move(-1);
        }
      }}
    >
      {items.map((item) => (
        <div key={item.label}>
          {item.separatorBefore && <div className="context-menu__separator" role="separator" />}
          <button
            type="button"
            role="menuitem"
            tabIndex={-1}
            className="context-menu__item"
            data-variant={item.variant}
            aria-label={item.variant === 'danger' ? `${item.label} (destructive)` : undefined}
            onClick={() => {
              item.onClick();
              closeRef.current();
            }}
          >
            <Icon name={item.icon} size="sm" color={item.variant === 'danger' ? 'error' : 'default'} />
            {item.label}
          </button>
        </div>
      ))}
    </div>,
    document.body,
  );
}

// A menu opened on a record (a task, a chat, an item) keeps only its id and point: it is made from
// the record as it is now (changed elsewhere meanwhile, it follows), and goes when the record does,
// staying closed should it come back.
export function useRecordMenu<R>(recordOf: (id: string) => R | undefined) {
  const [menu, setMenu] = useState<{ id: string; x: number; y: number } | null>(null);
  const record = menu ? recordOf(menu.id) : undefined;
  const gone = menu !== null && record === undefined;
  useEffect(() => {
    if (gone) setMenu(null);
  }, [gone]);
  return { menu: menu && record !== undefined ? { ...menu, record } : null, setMenu };
}
