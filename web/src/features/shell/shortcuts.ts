// The main screen's keyboard shortcuts. The primary modifier is Command on a Mac and Control
// elsewhere; while a terminal has the focus, Control+W/P/N/E/[ belong to the terminal.
import { useEffect } from 'react';

import { useAppStore } from '../../app/stores/appStore';
import { telemetryTrack } from '../../ipc/commands';

export const IS_MAC = typeof navigator !== 'undefined' && /Mac/.test(navigator.platform ?? '');

export type ShortcutGroup = 'Global' | 'Tabs' | 'Navigation';
export const SHORTCUT_GROUPS: ShortcutGroup[] = ['Global', 'Tabs', 'Navigation'];

export interface Shortcut {
  id: string;
  key: string;
  primary?: boolean;
  shift?: boolean;
  label: string;
  group: ShortcutGroup;
  displayKey: string;
  allowInInput?: boolean;
  showInHelp?: boolean;
  action: () => void;
}

function display(keys: string): string {
  return IS_MAC ? keys : keys.replace('⌘', 'Ctrl+').replace('⇧', 'Shift+');
}

const TERMINAL_KEYS = new Set(['w', 'p', 'n', 'e', '[']);

function tabsAction(pick: (index: number, count: number) => number | null): () => void {
  return () => {
    const { openTabs, activeTabId, setActiveTab } = useAppStore.getState();
    if (openTabs.length === 0) return;
    const next = pick(openTabs.findIndex((t) => t.id === activeTabId), openTabs.length);
    if (next !== null && openTabs[next]) setActiveTab(openTabs[next].id);
  };
}

export function shortcutTable(): Shortcut[] {
  const app = () => useAppStore.getState();
  const table: Shortcut[] = [
    { id: 'show-shortcuts', key: '?', primary: true, shift: true, label: 'Keyboard shortcuts', group: 'Global', displayKey: display('⌘?'), action: () => app().toggleShortcutsModal() },
    { id: 'toggle-settings', key: ',', primary: true, label: 'Settings', group: 'Global', displayKey: display('⌘,'), action: () => app().toggleSettings() },
    { id: 'new-session', key: 'n', primary: true, label: 'New session', group: 'Global', displayKey: display('⌘N'), action: () => app().toggleNewSessionPopover() },
    {
      id: 'close-overlay',
      key: 'Escape',
      label: 'Close overlay',
      group: 'Global',
      displayKey: 'Esc',
      allowInInput: true,
      action: () => undefined,
    },
    {
      id: 'close-tab',
      key: 'w',
      primary: true,
      label: 'Close tab',
      group: 'Tabs',
      displayKey: display('⌘W'),
      allowInInput: true,
      action: () => {
        const { activeTabId, closeTab } = app();
        if (activeTabId) closeTab(activeTabId);
      },
    },
  ];
  for (let digit = 1; digit <= 9; digit += 1) {
    table.push({
      id: `switch-tab-${digit}`,
      key: String(digit),
      primary: true,
      label: digit === 1 ? 'Switch to tab by number' : digit === 9 ? 'Switch to last tab' : `Switch to tab ${digit}`,
      group: 'Tabs',
      showInHelp: digit === 1 || digit === 9,
      displayKey: digit === 1 ? display('⌘1–8') : display(`⌘${digit}`),
      action: tabsAction((_i, n) => (digit === 9 ? n - 1 : digit - 1 < n ? digit - 1 : null)),
    });
  }
  table.push(
    { id: 'quick-open', key: 'p', primary: true, label: 'Quick open', group: 'Navigation', displayKey: display('⌘P'), action: () => app().toggleQuickOpen() },
    { id: 'velocity-panel', key: 'v', primary: true, shift: true, label: 'Velocity panel', group: 'Navigation', displayKey: display('⇧⌘V'), action: () => app().toggleVelocityPanel() },
    { id: 'toggle-files', key: 'e', primary: true, label: 'Toggle file explorer', group: 'Navigation', displayKey: display('⌘E'), action: () => app().toggleFilesSection() },
    { id: 'prev-tab', key: '[', primary: true, label: 'Previous tab', group: 'Navigation', displayKey: display('⌘['), action: tabsAction((i, n) => (i <= 0 ? n - 1 : i - 1)) },
    { id: 'next-tab', key: ']', primary: true, label: 'Next tab', group: 'Navigation', displayKey: display('⌘]'), action: tabsAction((i, n) => (i < 0 || i === n - 1 ? 0 : i + 1)) },
  );
  return table;
}

function closeOverlay(event: KeyboardEvent): void {
  if (document.querySelector('dialog[open]')) return;
  const app = useAppStore.getState();
  if (app.shortcutsModalOpen) app.closeShortcutsModal();
  else if (app.newSessionPopoverOpen) app.closeNewSessionPopover();
  else if (app.settingsOpen) app.closeSettings();
  else return;
  event.preventDefault();
}

function inTextField(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || !el.tagName) return false;
  return el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.getAttribute?.('contenteditable') === 'true';
}

function inTerminal(target: EventTarget | null): boolean {
  return Boolean((target as HTMLElement | null)?.closest?.('[data-quorvel-pooled-terminal]'));
}

export function handleShortcut(event: KeyboardEvent, table: Shortcut[] = shortcutTable(), mac = IS_MAC): boolean {
  const primaryDown = mac ? event.metaKey : event.ctrlKey;
  const otherDown = mac ? event.ctrlKey : event.metaKey;
  for (const shortcut of table) {
    if (event.key.toLowerCase() !== shortcut.key.toLowerCase()) continue;
    if (Boolean(shortcut.primary) !== primaryDown || otherDown) continue;
    if (Boolean(shortcut.shift) !== event.shiftKey || event.altKey) continue;
    if (!shortcut.allowInInput && inTextField(event.target) && !inTerminal(event.target)) continue;
    if (!mac && shortcut.primary && inTerminal(event.target) && TERMINAL_KEYS.has(shortcut.key)) return false;
    telemetryTrack('shortcut.used', { shortcut_id: shortcut.id }).catch(() => undefined);
    if (shortcut.id === 'close-overlay') closeOverlay(event);
    else {
      event.preventDefault();
      shortcut.action();
    }
    return true;
  }
  return false;
}

export function useShortcuts(): void {
  useEffect(() => {
    const table = shortcutTable();
    const onKey = (event: KeyboardEvent) => {
      handleShortcut(event, table);
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);
}

// The help's sections: the table's entries in order, per group, leaving out hidden entries and
// empty groups.
export function helpSections(table: Shortcut[]): { group: ShortcutGroup; entries: Shortcut[] }[] {
  return SHORTCUT_GROUPS.map((group) => ({
    group,
    entries: table.filter((s) => s.group === group && s.showInHelp !== false),
  })).filter((section) => section.entries.length > 0);
}

export function keyCaps(displayKey: string): string[] {
  if (!IS_MAC && displayKey.includes('+')) return displayKey.split('+').filter(Boolean);
  const caps: string[] = [];
  let run = '';
  for (const ch of displayKey) {
    if (ch === '⌘' || ch === '⇧' || ch === '⌥') {
      if (run) caps.push(run);
      run = '';
      caps.push(ch);
    } else run += ch;
  }
  if (run) caps.push(run);
  return caps;
}
