// The page's root: which screen shows, start-up, the native menu's project commands, the global
// subscriptions and the behaviours that live as long as the page.
import { Suspense, useEffect } from 'react';

import { useChatBuildEvents } from '../features/chats/chatBuildEvents';

import { useTerminalWiring } from '../features/agent/terminalWiring';
import { useBacklogStore, useProposalQueueStore, type ProposalRequest } from '../features/backlog/backlogStore';
import { useDiagramValidation } from '../features/markdown/diagramValidation';
import { ProposalReviewModal } from '../features/backlog/ProposalReviewModal';
import { identityFromEvent, type ResolvedIdentityPayload } from '../features/identity/identity';
import { useIdentityStore } from '../features/identity/identityStore';
import { useConsolidationStore } from '../features/memory/consolidationStore';
import { useMemoryStore } from '../features/memory/memoryStore';
import { useMemoryAlerts } from '../features/memory/useMemoryAlerts';
import { followMilestones } from '../features/onboarding/activationFunnel';
import { applyExtractionEvent } from '../features/onboarding/setupFlow';
import { StarterPicker } from '../features/onboarding/StarterPicker';
import { usePeersStore } from '../features/project/peersStore';
import { noteProjectFolderMissing, ProjectFolderGone } from '../features/project/ProjectFolderGone';
import { SetupScreen } from '../features/project/SetupScreen';
import { StartScreen } from '../features/project/StartScreen';
import { VersionGate } from '../features/project/VersionGate';
import { CollaborationSetupDialog } from '../features/sync/CollaborationSetupDialog';
import { QuickOpenDialog } from '../features/shell/QuickOpenDialog';
import { ShortcutsHelpModal } from '../features/shell/ShortcutsHelpModal';
import {
  FailureToastMemory,
  useSyncStatusStore,
  type ReadinessReport,
  type SyncSnapshot,
} from '../features/sync/syncStatus';
import { taskRefreshFor, useTaskStore } from '../features/tasks/taskStore';
import { setBeforeAgentStart } from '../ipc/agentStartGate';
import { getInitialPath, getSyncStatus, openInNewWindow, openProject, switchProject } from '../ipc/commands';
import { askConsentBeforeAgentStart, askConsentOnMainView, ConsentPrompt } from '../features/agent/ConsentPrompt';
import { errorText } from '../ipc/errors';
import { listenBackendEvent, type Release } from '../ipc/events';
import type { ExtractionStatus, RepoInfo } from '../ipc/types';
import { Spinner } from '../ui/Button';
import { loadable } from '../ui/loadable';
import { bootstrapTelemetry, identifyBuilder } from './observability/analytics';
import { touchesRecord } from './recordPaths';
import { useIdleMarker } from './idleMarker';
import { useLinkHandling } from './linkHandling';
import { pickFolder } from './hostWindow';
import { projectSwitchBegins } from './projectCaches';
import {
  baseBranchToast,
  decideView,
  folderName,
  loadAtStartup,
  loadProjectData,
  resetStoresForSwitch,
  stripTrailingSlash,
} from './projectFlow';
import { useAppStore, type View } from './stores/appStore';
import { useToastStore, type ToastVariant } from './stores/toastStore';
import { startUpdateChecks } from '../features/updater/updaterStore';

// The main screen is loaded once a project opens, keeping the first load small. Not through
// suspense: React holds a suspended part's reveal back until 300 ms after its fallback showed, and
// the task list waited that long after its code and its answers were in.
const mainShell = loadable(
  () => import('../features/shell/MainShell').then((m) => m.default),
  <div className="screen screen--center">
    <Spinner />
  </div>,
);
const MainShell = mainShell.Component;

function nextPaint(): Promise<void> {
  return new Promise((resolve) => {
    const run = () => setTimeout(resolve, 0);
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(run);
    else run();
  });
}

let folderDialogOpen = false;

// The collaboration setup the open project asked for is about that project only: it is set aside
// while the backend switches (the next project reports its own as its sync starts, possibly before
// the switch answers), and put back when the switch is refused and nothing newer came meanwhile.
async function switchProjectTo(path: string): Promise<RepoInfo> {
  const sync = useSyncStatusStore.getState();
  const pending = sync.onboardingPending;
  sync.setOnboardingPending(null);
  projectSwitchBegins();
  try {
    return await switchProject(path);
  } catch (error) {
    if (useSyncStatusStore.getState().onboardingPending === null) useSyncStatusStore.getState().setOnboardingPending(pending);
    throw error;
  }
}

// `reopen`: the open project's folder is gone, so picking its path (a folder put back there) opens
// it afresh rather than doing nothing.
export async function openProjectFromMenu(reopen = false): Promise<void> {
  if (folderDialogOpen) return;
  folderDialogOpen = true;
  try {
    const path = await pickFolder('Select repository folder');
    if (!path) return;
    const current = useAppStore.getState().projectPath;
    if (!reopen && current && stripTrailingSlash(current) === stripTrailingSlash(path)) return;
    // The stores are cleared only once the backend has switched: a refused switch leaves the open
    // project (and its running agents) in place, so the page keeps showing it.
    let info;
    try {
      info = await switchProjectTo(path);
    } catch (error) {
      console.warn('[quorvel] switch_project failed:', errorText(error));
      // A refusal has words for the builder (a home folder, a folder gone): they are shown.
      window.alert(`Could not open "${folderName(path)}":\n${errorText(error)}`);
      if (!current) useAppStore.getState().setView('open-project');
      return;
    }
    try {
      resetStoresForSwitch();
      await nextPaint();
      useAppStore.getState().setProjectPath(info.path || path);
      useAppStore.getState().setRepoInfo(info);
      await decideView(info, path, loadProjectData);
    } catch (error) {
      console.warn('[quorvel] opening the switched project failed:', errorText(error));
      window.alert(`Could not open "${folderName(path)}":\n${errorText(error)}`);
      useAppStore.getState().setView('open-project');
    }
  } catch (error) {
    console.warn('[quorvel] folder picker failed:', errorText(error));
  } finally {
    folderDialogOpen = false;
  }
}

export async function openRecentFromMenu(path: string): Promise<void> {
  const current = useAppStore.getState().projectPath;
  if (current && stripTrailingSlash(current) === stripTrailingSlash(path)) return;
  let info;
  try {
    info = await switchProjectTo(path);
  } catch (error) {
    window.alert(`Could not open "${folderName(path)}":\n${errorText(error)}`);
    return;
  }
  try {
    resetStoresForSwitch();
    useAppStore.getState().setProjectPath(info.path || path);
    useAppStore.getState().setRepoInfo(info);
    await decideView(info, path, loadProjectData);
  } catch (error) {
    window.alert(`Could not open "${folderName(path)}":\n${errorText(error)}`);
  }
}

async function openNewWindowFromMenu(): Promise<void> {
  if (folderDialogOpen) return;
  folderDialogOpen = true;
  try {
    const path = await pickFolder('Select repository folder for new window');
    if (path) await openInNewWindow(path);
  } catch (error) {
    useToastStore.getState().addToast(errorText(error), 'error');
  } finally {
    folderDialogOpen = false;
  }
}

async function startUp(): Promise<void> {
  try {
    const path = await getInitialPath();
    if (!path) {
      useAppStore.getState().setView('open-project');
      return;
    }
    // Most likely the main screen comes next: its code loads while the project opens.
    mainShell.preload().catch(() => undefined);
    const info = await openProject(path);
    useAppStore.getState().setProjectPath(info.path || path);
    useAppStore.getState().setRepoInfo(info);
    await decideView(info, info.path || path, loadAtStartup);
  } catch (error) {
    console.warn('[quorvel] start-up open failed:', errorText(error));
    useAppStore.getState().setView('open-project');
  }
}

function useGlobalSubscriptions(): void {
  useEffect(() => {
    const releases: Release[] = [];
    let gone = false;
    const on = <T,>(name: string, handler: (payload: T) => void) => {
      listenBackendEvent<T>(name, (event) => handler(event.payload)).then(
        (release) => {
          if (gone) release();
          else releases.push(release);
        },
        () => undefined,
      );
    };
    on<{ paths?: string[]; affectedTaskIds?: string[] }>('fs:quorvel-changed', (payload) => {
      const wanted = taskRefreshFor(payload);
      if (wanted === 'all') void useTaskStore.getState().refresh();
      else if (wanted) void useTaskStore.getState().refreshTasks(wanted);
      const paths = payload?.paths ?? [];
      if (touchesRecord(paths, 'backlog')) void useBacklogStore.getState().refresh();
      if (touchesRecord(paths, 'config.yaml')) void useIdentityStore.getState().loadGithubHandle({ afterChange: true });
    });
    on('quorvel:backlog-changed', () => void useBacklogStore.getState().refresh());
    on<ResolvedIdentityPayload>('quorvel:identity-resolved', (payload) => {
      const identity = identityFromEvent(payload);
      useIdentityStore.getState().setFromEvent(identity);
      identifyBuilder(identity);
    });
    on<ExtractionStatus>('quorvel:extraction-status-changed', (payload) => applyExtractionEvent('design', payload));
    on<ExtractionStatus>('quorvel:profile-extraction-status-changed', (payload) => applyExtractionEvent('profile', payload));
    on<{ taskId: string; sessionId: string }>('quorvel:consolidation-started', (p) =>
      useConsolidationStore.getState().setRunning(p.taskId, p.sessionId),
    );
    // Cleared here rather than in the memory view: the run may end while the view is closed.
    on('quorvel:consolidation-finished', () => {
      useConsolidationStore.getState().setFinished();
      useMemoryStore.setState({ consolidationPending: false });
    });
    on<SyncSnapshot>('quorvel:sync-status-changed', (p) => useSyncStatusStore.getState().applyStatus(p));
    on<ReadinessReport>('quorvel:sync-onboarding-needed', (p) => useSyncStatusStore.getState().setOnboardingPending(p));
    on<{ message: string; severity: ToastVariant }>('quorvel:sync-toast', (p) =>
      useToastStore.getState().addToast(p.message, p.severity),
    );
    on<{ status?: string; branch?: string; detail?: string | null }>('quorvel:base-branch-publish', baseBranchToast);
    on<ProposalRequest>('mcp:propose-backlog-items', (p) => useProposalQueueStore.getState().enqueue(p));
    on<{ peers: never[] }>('fs:peer-presence-changed', (payload) => usePeersStore.getState().setPeers(payload?.peers ?? []));
    on('fs:repo-changed', (payload) => console.debug('[quorvel] fs:repo-changed', payload));
    on<{ path?: string }>('quorvel:project-folder-missing', noteProjectFolderMissing);
    // The settings dialog belongs to an open project's main screen; elsewhere there is none.
    on('menu:settings', () => {
      if (useAppStore.getState().view === 'main') useAppStore.getState().openSettings();
    });
    on('menu:open-project', () => void openProjectFromMenu());
    on<string>('menu:open-recent', (path) => void openRecentFromMenu(path));
    on('menu:open-new-window', () => void openNewWindowFromMenu());
    on('menu:close-tab', () => {
      const { activeTabId, closeTab } = useAppStore.getState();
      if (activeTabId) closeTab(activeTabId);
    });
    return () => {
      gone = true;
      for (const release of releases) {
        try {
          release();
        } catch {
          // guarded
        }
      }
    };
  }, []);
}

// Persistent error toasts for sync failures recorded while this page is open.
function useSyncFailureToasts(): void {
  useEffect(() => {
    const memory = new FailureToastMemory(Date.now());
    const raise = (snapshot: SyncSnapshot) => {
      for (const message of memory.toasts(snapshot))
        useToastStore.getState().addPersistentToast({
          message,
          variant: 'error',
          action: {
            label: 'Open sync log',
            onClick: () => useAppStore.getState().openSettings({ section: 'sync', openSyncLog: true }),
          },
        });
    };
    raise(useSyncStatusStore.getState());
    return useSyncStatusStore.subscribe((state) => raise(state));
  }, []);
}

export function Root() {
  const view = useAppStore((s) => s.view);
  const projectPath = useAppStore((s) => s.projectPath);

  useGlobalSubscriptions();
  useTerminalWiring();
  useChatBuildEvents();
  useLinkHandling();
  useIdleMarker();
  useDiagramValidation();
  useEffect(() => setBeforeAgentStart(askConsentBeforeAgentStart), []);
  useEffect(() => {
    if (view === 'main') askConsentOnMainView();
  }, [view]);
  useMemoryAlerts();

  useEffect(() => {
    document.documentElement.dataset.ready = '1';
    // The first command calls come after every subscription above is in place.
    void bootstrapTelemetry();
    void startUp();
    void useIdentityStore.getState().load();
  }, []);

  // Updates: looked for 5 s after start, then every 6 hours.
  useEffect(() => startUpdateChecks(), []);

  useEffect(() => useTaskStore.subscribe((state, previous) => {
    if (state.tasks !== previous.tasks) followMilestones(state.tasks);
  }), []);

  useEffect(() => {
    if (!projectPath) return;
    getSyncStatus().then(
      (snapshot) => useSyncStatusStore.getState().applyStatus(snapshot as unknown as SyncSnapshot),
      () => undefined,
    );
    // The GitHub handle can be pinned per project.
    void useIdentityStore.getState().loadGithubHandle();
  }, [projectPath]);
  useSyncFailureToasts();

  return (
    <>
      {screenFor(view)}
      <ProposalReviewModal />
      {view === 'main' && <QuickOpenDialog />}
      <ShortcutsHelpModal />
      <CollaborationSetupDialog />
      <VersionGate />
      <ProjectFolderGone onOpenFolder={() => openProjectFromMenu(true)} />
    </>
  );
}

function screenFor(view: View) {
  switch (view) {
    case 'loading':
      return (
        <div className="screen screen--center" role="status">
          <Spinner />
          <p>Switching project</p>
        </div>
      );
    case 'open-project':
      return <StartScreen />;
    case 'setting-up':
      return <SetupScreen />;
    case 'starter-picker':
      return <StarterPicker />;
    case 'main':
      return (
        <Suspense
          fallback={
            <div className="screen screen--center">
              <Spinner />
            </div>
          }
        >
          <MainShell />
          <ConsentPrompt />
        </Suspense>
      );
    default:
      return null;
  }
}
