// The header's "New session" chooser: a task, a chat, and a build while builds are switched on.
import { useEffect, useRef } from 'react';

import { useAppStore } from '../../app/stores/appStore';
import { Icon } from '../../ui/Icon';
import { focusCyclic } from '../../ui/keys';
import { BUILDS_ENABLED } from '../chats/buildStore';
import { startNewBuild, startNewChat } from '../chats/newSession';

interface SessionKind {
  id: 'task' | 'build' | 'chat';
  label: string;
  hint: string;
  key: string;
  choose: () => void;
}

const ALL_KINDS: SessionKind[] = [
  {
    id: 'task',
    label: 'Task',
    hint: 'Structured pipeline for complex work',
    key: 'T',
    choose: () => useAppStore.getState().setNewTaskDialogOpen(true),
  },
  {
    id: 'build',
    label: 'Build',
    hint: 'Build without ceremony',
    key: 'B',
    choose: startNewBuild,
  },
  {
    id: 'chat',
    label: 'Chat',
    hint: 'Ask anything with full project context',
    key: 'C',
    choose: startNewChat,
  },
];

const KINDS = ALL_KINDS.filter((kind) => kind.id !== 'build' || BUILDS_ENABLED);

// Marks the chooser's button, for a dialog opened from it to find the way back.
const BUTTON_ATTRIBUTE = 'data-new-session-button';

// The "New session" button, while the sidebar shows it.
export function newSessionButton(): HTMLElement | null {
  return document.querySelector<HTMLElement>(`[${BUTTON_ATTRIBUTE}]`);
}

export function NewSessionButton() {
  const open = useAppStore((s) => s.newSessionPopoverOpen);
  const toggle = useAppStore((s) => s.toggleNewSessionPopover);
  const close = useAppStore((s) => s.closeNewSessionPopover);
  const button = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return undefined;
    menu.current?.querySelector<HTMLButtonElement>('[role="menuitem"]')?.focus();
    const onDown = (event: MouseEvent) => {
      const target = event.target as Node;
      if (!menu.current?.contains(target) && !button.current?.contains(target)) {
        close();
        button.current?.focus();
      }
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [open, close]);

  const pick = (kind: SessionKind) => {
    close();
    kind.choose();
  };

  return (
    <div className="new-session">
      <button
        ref={button}
        type="button"
        className="btn btn--secondary btn--md"
        style={{ width: '100%' }}
        aria-expanded={open}
        onClick={toggle}
        {...{ [BUTTON_ATTRIBUTE]: '' }}
      >
        <Icon name="add" size="sm" color="inherit" /> New session
      </button>
      {open && (
        <div
          ref={menu}
          className="chooser"
          role="menu"
          aria-label="New session"
          onKeyDown={(event) => {
            const items = [...(menu.current?.querySelectorAll<HTMLButtonElement>('[role="menuitem"]') ?? [])];
            const index = items.indexOf(document.activeElement as HTMLButtonElement);
            if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
              event.preventDefault();
              focusCyclic(items, document.activeElement, event.key === 'ArrowDown' ? 1 : -1);
            } else if ((event.key === 'Enter' || event.key === ' ') && index >= 0) {
              event.preventDefault();
              pick(KINDS[index]);
            } else if (event.key === 'Escape') {
              event.preventDefault();
              close();
              button.current?.focus();
            } else {
              const kind = KINDS.find((k) => k.key.toLowerCase() === event.key.toLowerCase());
              if (kind) {
                event.preventDefault();
                pick(kind);
              }
            }
          }}
        >
          <div className="chooser__head">
            <div>New session</div>
            <div className="chooser__subtitle">Pick how you want to start</div>
          </div>
          {KINDS.map((kind) => (
            <button key={kind.id} type="button" role="menuitem" className="chooser__option" onClick={() => pick(kind)}>
              <span>{kind.label}</span>
              <small>{kind.hint}</small>
              <span className="chooser__key">{kind.key}</span>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
