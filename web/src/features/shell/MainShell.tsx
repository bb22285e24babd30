// The main screen: sidebar, resize handle, tab strip and tab area, status bar slot and toasts.
import { lazy, Suspense, useEffect, useRef } from 'react';

import {
  clampSidebarWidth,
  DEFAULT_SIDEBAR_WIDTH,
  MAX_SIDEBAR_WIDTH,
  MIN_SIDEBAR_WIDTH,
  useAppStore,
} from '../../app/stores/appStore';
import { useToastStore } from '../../app/stores/toastStore';
import { focusHome } from '../../ui/Modal';
import { ToastList } from '../../ui/ToastList';
import { useAutoApprover } from '../autonomy/autoApprover';
import { StatusBar } from '../sync/StatusBar';
import { SetupSummaryDialog } from '../onboarding/SetupSummaryDialog';
import { SettingsDialog } from '../settings/SettingsDialog';
import { newSessionButton } from './NewSessionButton';
import { useShortcuts } from './shortcuts';
import { Sidebar } from './Sidebar';
import { TabArea } from './TabArea';
import { TabStrip } from './TabStrip';
import { useWindowTitle } from './windowTitle';

const CreateTaskModal = lazy(() => import('../tasks/create/CreateTaskModal'));

const DRAG_THRESHOLD = 3;

// The new-task dialog is opened from the New session chooser, whose option is gone with the
// chooser by the time the dialog closes. The keyboard then goes into the open tab (the new task's,
// once created), else back to New session: with no tab open (a first project's empty board) it
// fell to the page's body.
export function newTaskReturnFocus(): HTMLElement | null {
  return focusHome() ?? newSessionButton();
}

function ResizeHandle({ shell }: { shell: React.RefObject<HTMLDivElement | null> }) {
  const width = useAppStore((s) => s.sidebarWidth);
  const setSidebarWidth = useAppStore((s) => s.setSidebarWidth);
  const handle = useRef<HTMLDivElement>(null);

  const onMouseDown = (event: React.MouseEvent) => {
    event.preventDefault();
    const el = shell.current;
    if (!el) return;
    const startX = event.clientX;
    const startWidth = width;
    let dragged = false;
    el.dataset.resizing = '';
    if (handle.current) handle.current.dataset.dragging = '';
    const previousCursor = document.body.style.cursor;
    const previousSelect = document.body.style.userSelect;
    document.body.style.cursor = 'col-resize';
    document.body.style.userSelect = 'none';
    const onMove = (move: MouseEvent) => {
      const dx = move.clientX - startX;
      if (!dragged && Math.abs(dx) < DRAG_THRESHOLD) return;
      dragged = true;
      el.style.setProperty('--sidebar-width', `${clampSidebarWidth(startWidth + dx)}px`);
    };
    const onUp = () => {
      document.removeEventListener('mousemove', onMove);
      document.removeEventListener('mouseup', onUp);
      document.body.style.cursor = previousCursor;
      document.body.style.userSelect = previousSelect;
      delete el.dataset.resizing;
      if (handle.current) delete handle.current.dataset.dragging;
      if (dragged) setSidebarWidth(Number.parseInt(el.style.getPropertyValue('--sidebar-width'), 10));
    };
    document.addEventListener('mousemove', onMove);
    document.addEventListener('mouseup', onUp);
  };

  return (
    <div
      ref={handle}
      className="sidebar-resize"
      role="separator"
      aria-orientation="vertical"
      aria-label="Resize sidebar"
      aria-valuenow={width}
      aria-valuemin={MIN_SIDEBAR_WIDTH}
      aria-valuemax={MAX_SIDEBAR_WIDTH}
      onMouseDown={onMouseDown}
      onDoubleClick={() => setSidebarWidth(DEFAULT_SIDEBAR_WIDTH)}
    />
  );
}

export default function MainShell() {
  const collapsed = useAppStore((s) => s.sidebarCollapsed);
  const width = useAppStore((s) => s.sidebarWidth);
  const toasts = useToastStore((s) => s.toasts);
  const dismissToast = useToastStore((s) => s.dismissToast);
  const shell = useRef<HTMLDivElement>(null);
  const newTaskOpen = useAppStore((s) => s.newTaskDialogOpen);
  const setNewTaskOpen = useAppStore((s) => s.setNewTaskDialogOpen);
  useShortcuts();
  useWindowTitle();
  useAutoApprover();


  useEffect(() => {
    const el = shell.current;
    if (el && el.dataset.resizing === undefined) el.style.setProperty('--sidebar-width', `${width}px`);
  }, [width]);

  return (
    <div className="shell" ref={shell} data-sidebar-collapsed={collapsed || undefined}>
      <aside className="shell__sidebar">
        <Sidebar />
      </aside>
      {!collapsed && <ResizeHandle shell={shell} />}
      <main className="shell__main">
        <TabStrip />
        <TabArea />
      </main>
      <div className="shell__status">
        <StatusBar />
      </div>
      <ToastList toasts={toasts} onDismiss={dismissToast} />
      <SetupSummaryDialog />
      <SettingsDialog />
      {newTaskOpen && (
        <Suspense fallback={null}>
          <CreateTaskModal open onClose={() => setNewTaskOpen(false)} defaultType="task" returnFocus={newTaskReturnFocus} />
        </Suspense>
      )}
    </div>
  );
}
