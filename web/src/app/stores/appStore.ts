// Which screen is shown, the open project, the open tabs, the sidebar and the page-wide overlays.
import { create } from 'zustand';

import type { RepoInfo } from '../../ipc/types';
import { peekStartupAnswer } from '../../ipc/startup';
import { useStageExecutionStore } from '../../features/agent/stageExecutionStore';
import { useTabUiStore } from './tabUiStore';
import { readFlag, readStorage, removeStorage, writeFlag, writeStorage } from './storage';

export type View = 'loading' | 'open-project' | 'setting-up' | 'starter-picker' | 'main';
export type TabType = 'task' | 'chat' | 'build' | 'file' | 'backlog' | 'speed' | 'memory' | 'changelog';

export interface Tab {
  id: string;
  title: string;
  type: TabType;
  sessionId?: string;
}

export const BACKLOG_TAB_ID = 'backlog';
export const SPEED_TAB_ID = 'speed';
export const MEMORY_TAB_ID = 'memory';
export const CHANGELOG_TAB_ID = 'changelog';
export const MIN_SIDEBAR_WIDTH = 220;
export const DEFAULT_SIDEBAR_WIDTH = 220;
export const MAX_SIDEBAR_WIDTH = 400;
export const SIDEBAR_WIDTH_KEY = 'quorvel:sidebarWidth';
export const SIDEBAR_COLLAPSED_KEY = 'quorvel:sidebarCollapsed';
export const STORAGE_KEY = 'quorvel:lastProjectPath';

export function clampSidebarWidth(width: number): number {
  return Math.min(MAX_SIDEBAR_WIDTH, Math.max(MIN_SIDEBAR_WIDTH, width));
}

export function readSidebarWidth(): number {
  const stored = readStorage(SIDEBAR_WIDTH_KEY);
  if (stored === null) return DEFAULT_SIDEBAR_WIDTH;
  const parsed = Number.parseInt(stored, 10);
  if (!Number.isFinite(parsed) || parsed < MIN_SIDEBAR_WIDTH || parsed > MAX_SIDEBAR_WIDTH) return DEFAULT_SIDEBAR_WIDTH;
  return parsed;
}

export interface SettingsTarget {
  section?: string;
  openSyncLog?: boolean;
}

interface AppState {
  view: View;
  projectPath: string | null;
  repoInfo: RepoInfo | null;
  openTabs: Tab[];
  activeTabId: string | null;
  sidebarCollapsed: boolean;
  sidebarWidth: number;
  settingsOpen: boolean;
  settingsInitialTarget: SettingsTarget | null;
  shortcutsModalOpen: boolean;
  newSessionPopoverOpen: boolean;
  filesOpen: boolean;
  quickOpenOpen: boolean;
  velocityPanelOpen: boolean;
  revealPath: string | null;
  revealTaskId: string | null;
  newTaskDialogOpen: boolean;

  setView: (view: View) => void;
  setRepoInfo: (info: RepoInfo | null) => void;
  setProjectPath: (path: string | null) => void;
  openTab: (tab: Tab) => void;
  setActiveTab: (id: string | null) => void;
  closeTab: (id: string) => void;
  setTabTitle: (id: string, title: string) => void;
  reorderTabs: (from: number, to: number) => void;
  toggleSidebar: () => void;
  setSidebarWidth: (width: number) => void;
  openSettings: (target?: SettingsTarget) => void;
  closeSettings: () => void;
  toggleSettings: () => void;
  clearSettingsInitialTarget: () => void;
  toggleShortcutsModal: () => void;
  closeShortcutsModal: () => void;
  openNewSessionPopover: () => void;
  closeNewSessionPopover: () => void;
  toggleNewSessionPopover: () => void;
  toggleFilesSection: () => void;
  toggleQuickOpen: () => void;
  closeQuickOpen: () => void;
  revealInFiles: (taskId: string) => void;
  clearRevealPath: () => void;
  openFileInQuorvel: (path: string, title: string) => void;
  revealTask: (taskId: string) => void;
  clearRevealTaskId: () => void;
  toggleVelocityPanel: () => void;
  openMemory: () => void;
  openChangelog: () => void;
  setNewTaskDialogOpen: (open: boolean) => void;
  resetForProjectSwitch: () => void;
}

function withTab(tabs: Tab[], tab: Tab): Tab[] {
  return tabs.some((t) => t.id === tab.id) ? tabs : [...tabs, tab];
}

// A task's terminal output is dropped with its tab only when no agent of it still runs.
function releaseTaskTerminal(taskId: string): void {
  const exec = useStageExecutionStore.getState();
  const record = exec.activeStages[taskId];
  const ended = !record || record.status === 'completed' || record.status === 'failed' || record.status === 'aborted';
  if (ended) {
    exec.clearPtyBuffer(taskId);
    const sessionId = exec.getPtySession(taskId);
    if (sessionId) {
      exec.clearSessionBuffer(sessionId);
      exec.removePtySession(taskId);
    }
  }
  useTabUiStore.getState().clearTabUiState(taskId);
}

// Started without a project to open (the handed-in answer to the start-up's first question), the
// first frame is already the start screen rather than a spinner.
function firstView(): View {
  const initialPath = peekStartupAnswer<string | null>('get_initial_path');
  return initialPath && initialPath.value === null ? 'open-project' : 'loading';
}

export const useAppStore = create<AppState>((set, get) => ({
  view: firstView(),
  projectPath: null,
  repoInfo: null,
  openTabs: [],
  activeTabId: null,
  sidebarCollapsed: readFlag(SIDEBAR_COLLAPSED_KEY, false),
  sidebarWidth: readSidebarWidth(),
  settingsOpen: false,
  settingsInitialTarget: null,
  shortcutsModalOpen: false,
  newSessionPopoverOpen: false,
  filesOpen: false,
  quickOpenOpen: false,
  velocityPanelOpen: false,
  revealPath: null,
  revealTaskId: null,
  newTaskDialogOpen: false,

  setView: (view) => set({ view }),
  setRepoInfo: (repoInfo) => set({ repoInfo }),
  setProjectPath: (projectPath) => {
    if (projectPath === null) removeStorage(STORAGE_KEY);
    else writeStorage(STORAGE_KEY, projectPath);
    set({ projectPath });
  },
  openTab: (tab) => set((s) => ({ openTabs: withTab(s.openTabs, tab), activeTabId: tab.id })),
  setActiveTab: (activeTabId) => set({ activeTabId }),
  closeTab: (id) => {
    const { openTabs, activeTabId } = get();
    const index = openTabs.findIndex((t) => t.id === id);
    if (index < 0) return;
    const tab = openTabs[index];
    const remaining = openTabs.filter((t) => t.id !== id);
    let nextActive = activeTabId;
    if (activeTabId === id) nextActive = remaining.length === 0 ? null : remaining[Math.min(index, remaining.length - 1)].id;
    set({
      openTabs: remaining,
      activeTabId: nextActive,
      ...(tab.type === 'speed' ? { velocityPanelOpen: false } : {}),
    });
    if (tab.type === 'task') releaseTaskTerminal(id);
  },
  setTabTitle: (id, title) => set((s) => ({ openTabs: s.openTabs.map((t) => (t.id === id ? { ...t, title } : t)) })),
  reorderTabs: (from, to) =>
    set((s) => {
      const n = s.openTabs.length;
      if (from === to || from < 0 || to < 0 || from >= n || to >= n) return {};
      const tabs = [...s.openTabs];
      const [moved] = tabs.splice(from, 1);
      tabs.splice(to, 0, moved);
      return { openTabs: tabs };
    }),
  toggleSidebar: () => {
    const next = !get().sidebarCollapsed;
    writeFlag(SIDEBAR_COLLAPSED_KEY, next);
    set({ sidebarCollapsed: next });
  },
  setSidebarWidth: (width) => {
    const clamped = clampSidebarWidth(width);
    writeStorage(SIDEBAR_WIDTH_KEY, String(clamped));
    set({ sidebarWidth: clamped });
  },
  openSettings: (target) => set({ settingsOpen: true, settingsInitialTarget: target ?? null }),
  closeSettings: () => set({ settingsOpen: false }),
  toggleSettings: () => set((s) => ({ settingsOpen: !s.settingsOpen })),
  clearSettingsInitialTarget: () => set({ settingsInitialTarget: null }),
  toggleShortcutsModal: () => set((s) => ({ shortcutsModalOpen: !s.shortcutsModalOpen })),
  closeShortcutsModal: () => set({ shortcutsModalOpen: false }),
  openNewSessionPopover: () => set({ newSessionPopoverOpen: true }),
  closeNewSessionPopover: () => set({ newSessionPopoverOpen: false }),
  toggleNewSessionPopover: () => set((s) => ({ newSessionPopoverOpen: !s.newSessionPopoverOpen })),
  toggleFilesSection: () => set((s) => ({ filesOpen: !s.filesOpen })),
  toggleQuickOpen: () => set((s) => ({ quickOpenOpen: !s.quickOpenOpen })),
  closeQuickOpen: () => set({ quickOpenOpen: false }),
  revealInFiles: (taskId) => {
    if (get().sidebarCollapsed) get().toggleSidebar();
    set({ filesOpen: true, revealPath: `.quorvel/tasks/${taskId}` });
  },
  clearRevealPath: () => set({ revealPath: null }),
  openFileInQuorvel: (path, title) => {
    if (get().sidebarCollapsed) get().toggleSidebar();
    set((s) => ({
      settingsOpen: false,
      filesOpen: true,
      revealPath: path,
      openTabs: withTab(s.openTabs, { id: path, title, type: 'file' }),
      activeTabId: path,
    }));
  },
  revealTask: (revealTaskId) => set({ revealTaskId }),
  clearRevealTaskId: () => set({ revealTaskId: null }),
  toggleVelocityPanel: () => {
    const { openTabs, activeTabId } = get();
    if (activeTabId === SPEED_TAB_ID && openTabs.some((t) => t.id === SPEED_TAB_ID)) {
      get().closeTab(SPEED_TAB_ID);
      set({ velocityPanelOpen: false });
      return;
    }
    set((s) => ({
      openTabs: withTab(s.openTabs, { id: SPEED_TAB_ID, title: 'Speed', type: 'speed' }),
      activeTabId: SPEED_TAB_ID,
      velocityPanelOpen: true,
    }));
  },
  openMemory: () =>
    set((s) => ({ openTabs: withTab(s.openTabs, { id: MEMORY_TAB_ID, title: 'Memory', type: 'memory' }), activeTabId: MEMORY_TAB_ID })),
  openChangelog: () =>
    set((s) => ({
      openTabs: withTab(s.openTabs, { id: CHANGELOG_TAB_ID, title: 'Changelog', type: 'changelog' }),
      activeTabId: CHANGELOG_TAB_ID,
    })),
  setNewTaskDialogOpen: (newTaskDialogOpen) => set({ newTaskDialogOpen }),
  resetForProjectSwitch: () =>
    set({ openTabs: [], activeTabId: null, repoInfo: null, projectPath: null, view: 'loading', settingsOpen: false }),
}));
