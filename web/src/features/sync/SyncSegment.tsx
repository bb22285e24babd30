// The status bar's sync segment: the base branch with a chip for the sync state, and a menu of the
// actions that fit that state.
import { useLayoutEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';

import { useAppStore } from '../../app/stores/appStore';
import { useToastStore } from '../../app/stores/toastStore';
import {
  cancelSync,
  createTask,
  runReadinessProbes,
  setOfflineMode,
  snoozePushNudge,
  triggerPull,
  triggerPush,
  triggerSync,
} from '../../ipc/commands';
import { errorText } from '../../ipc/errors';
import { moveMenuFocus } from '../../ui/ContextMenu';
import { Icon } from '../../ui/Icon';
import { usePopoverDismiss } from '../../ui/usePopoverDismiss';
import { startAgentWithNotice } from '../agent/stageActions';
import { summaryFromRecord, useTaskStore } from '../tasks/taskStore';
import {
  deriveSyncState,
  fixTaskInput,
  menuHeader,
  menuItems,
  segmentLook,
  useSyncStatusStore,
  type MenuAction,
  type MenuItem,
  type SyncSnapshot,
} from './syncStatus';

const MARGIN = 8;

// Above the anchor, kept 8 px inside the window.
export function placeAbove(anchor: DOMRect, menu: { width: number; height: number }, viewportWidth: number): { left: number; top: number } {
  const top = Math.max(MARGIN, anchor.top - menu.height - MARGIN);
  const left = Math.max(MARGIN, Math.min(anchor.left, viewportWidth - MARGIN - menu.width));
  return { left, top };
}

const COMMANDS = {
  trigger_pull: triggerPull,
  trigger_push: triggerPush,
  trigger_sync: triggerSync,
  cancel_sync: cancelSync,
  run_readiness_probes: runReadinessProbes,
} as const;

async function runAction(action: MenuAction, snapshot: SyncSnapshot): Promise<void> {
  switch (action.kind) {
    case 'command': {
      // Some commands answer what they did, which may be less than was asked (a cancel leaves a
      // running pull or push to finish): that answer is the builder's to read.
      const said = await COMMANDS[action.command]();
      if (typeof said === 'string' && said.trim() !== '') useToastStore.getState().addToast(said, 'info');
      return;
    }
    case 'goOnline':
      await setOfflineMode(false);
      return;
    case 'snooze':
      await snoozePushNudge(3600);
      return;
    case 'fix': {
      const record = await createTask(fixTaskInput(action.fix, snapshot));
      useTaskStore.getState().setTask(summaryFromRecord(record));
      useAppStore.getState().openTab({ id: record.id, title: record.title, type: 'task' });
      await startAgentWithNotice(record.id, 'scope');
      return;
    }
    case 'onboarding': {
      const report = useSyncStatusStore.getState().readiness;
      if (report) useSyncStatusStore.getState().setOnboardingPending(report);
      return;
    }
    case 'settings':
      useAppStore.getState().openSettings({ section: 'sync', openSyncLog: action.syncLog });
      return;
    case 'none':
      return;
  }
}

function SyncMenu({
  anchor,
  header,
  items,
  state,
  onPick,
  onClose,
  trigger,
}: {
  anchor: DOMRect;
  header: string | null;
  items: MenuItem[];
  state: string;
  onPick: (item: MenuItem) => void;
  onClose: () => void;
  trigger: React.RefObject<HTMLButtonElement | null>;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState({ left: anchor.left, top: anchor.top });
  usePopoverDismiss(true, ref, trigger, onClose);

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const rect = el.getBoundingClientRect();
    setPlace(placeAbove(anchor, { width: rect.width, height: rect.height }, window.innerWidth));
    el.querySelector<HTMLButtonElement>('[role="menuitem"]:not(:disabled)')?.focus();
  }, [anchor]);

  return createPortal(
    <div
      ref={ref}
      className="context-menu sync-menu"
      role="menu"
      aria-label="Sync actions"
      data-state={state}
      style={{ left: place.left, top: place.top }}
      onKeyDown={(event) => {
        if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
          event.preventDefault();
          moveMenuFocus(ref.current, event.key === 'ArrowDown' ? 1 : -1);
        }
      }}
    >
      {header && <p className="sync-menu__header">{header}</p>}
      {items.map((item) => (
        <div key={item.label}>
          {item.separatorBefore && <div className="context-menu__separator" role="separator" />}
          <button
            type="button"
            role="menuitem"
            tabIndex={-1}
            className="context-menu__item"
            data-dominant={item.dominant || undefined}
            disabled={item.disabled}
            aria-disabled={item.disabled || undefined}
            onClick={() => onPick(item)}
          >
            {item.label}
          </button>
        </div>
      ))}
    </div>,
    document.body,
  );
}

export function SyncSegment({ branch }: { branch: string | null }) {
  const snapshot = useSyncStatusStore();
  const [anchor, setAnchor] = useState<DOMRect | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  if (!branch) return null;

  const derived = deriveSyncState(snapshot);
  const menuState = snapshot.syncing ? 'syncing' : derived;
  const look = segmentLook(derived, snapshot, branch);

  const pick = (item: MenuItem) => {
    if (item.disabled) return;
    setAnchor(null);
    runAction(item.action, snapshot).catch((error: unknown) => {
      if (item.failurePrefix) useToastStore.getState().addToast(`${item.failurePrefix}: ${errorText(error)}`, 'error');
    });
  };

  return (
    <>
      <button
        ref={button}
        type="button"
        className="status-bar__segment sync-segment"
        data-sync-state={derived}
        aria-haspopup="menu"
        aria-expanded={anchor !== null}
        aria-label={look.tooltip}
        title={look.tooltip}
        onClick={() => setAnchor(anchor ? null : (button.current?.getBoundingClientRect() ?? null))}
      >
        <Icon name="branch" size="sm" color={look.icon} />
        <span className="sync-segment__branch">{branch}</span>
        {look.chip && (
          <span className="sync-chip" data-style={look.chipStyle} data-shimmer={snapshot.syncing || undefined}>
            {look.chip}
          </span>
        )}
      </button>
      {anchor && (
        <SyncMenu
          anchor={anchor}
          header={snapshot.syncing ? null : menuHeader(derived, snapshot, branch)}
          items={menuItems(menuState, snapshot)}
          state={menuState}
          onPick={pick}
          onClose={() => setAnchor(null)}
          trigger={button}
        />
      )}
    </>
  );
}
