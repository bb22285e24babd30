// The bar along the bottom of the main view while a project is open: the project, the sync state
// of its branch, a note while the project is set up in the background, the active task and, on the
// right, its agent and change size and the agent CLI's and the application's versions.
import { useCallback, useEffect, useState } from 'react';

import { useAppStore } from '../../app/stores/appStore';
import { getEngineVersion, getRepoHeadBranch } from '../../ipc/commands';
import { useBackendEvent } from '../../ipc/events';
import type { EngineVersion } from '../../ipc/types';
import { Icon } from '../../ui/Icon';
import { useDesignExtractionStore, useProfileExtractionStore } from '../onboarding/extractionStores';
import { useSyncStatusStore } from './syncStatus';
import { SyncSegment } from './SyncSegment';
import { ActiveTaskSegments } from './TaskSegments';
import './sync.css';

export function lastSegment(path: string): string {
  const parts = path.split('/').filter((p) => p.length > 0);
  return parts.length > 0 ? parts[parts.length - 1] : path;
}

// Whether a repository change can have moved the checked-out branch.
export function touchesHead(paths: string[]): boolean {
  return paths.some((p) => p.endsWith('/.git/HEAD') || p.includes('/.git/refs/'));
}

function useHeadBranch(projectPath: string | null): string | null {
  const [head, setHead] = useState<string | null>(null);
  const read = useCallback(() => {
    getRepoHeadBranch().then(
      (branch) => setHead(branch || null),
      () => setHead(null),
    );
  }, []);
  useEffect(() => {
    if (projectPath) read();
  }, [projectPath, read]);
  useBackendEvent<{ paths?: string[] }>('fs:repo-changed', (payload) => {
    if (touchesHead(payload?.paths ?? [])) read();
  });
  return head;
}

function Versions() {
  const [versions, setVersions] = useState<EngineVersion | null>(null);
  useEffect(() => {
    getEngineVersion().then(setVersions, () => setVersions(null));
  }, []);
  if (!versions) return null;
  const tip =
    'Claude Code CLI version that quorvel spawns for every agent run. quorvel is the desktop app version.';
  return (
    <span className="status-bar__segment status-bar__versions" title={tip} aria-label={tip}>
      <Icon name="terminal" size="sm" />
      {versions.claudeCode ? `claude ${versions.claudeCode}` : 'claude (not found)'} · quorvel {versions.quorvel}
    </span>
  );
}

function SetupNote() {
  const running = useProfileExtractionStore((s) => s.status.status === 'running');
  const designRunning = useDesignExtractionStore((s) => s.status.status === 'running');
  if (!running && !designRunning) return null;
  const tip = 'quorvel is setting up your project in the background. You can keep working.';
  return (
    <span className="status-bar__segment status-bar__setup" title={tip} aria-label={tip}>
      <span className="status-bar__dot" data-dot="running" aria-hidden="true" />
      Setting up your project
    </span>
  );
}

export function StatusBar() {
  const projectPath = useAppStore((s) => s.projectPath);
  const inMain = useAppStore((s) => s.view === 'main');
  const activeTaskId = useAppStore((s) => {
    const tab = s.openTabs.find((t) => t.id === s.activeTabId);
    return tab?.type === 'task' ? tab.id : null;
  });
  const repoInfo = useAppStore((s) => s.repoInfo);
  const openSettings = useAppStore((s) => s.openSettings);
  const baseBranch = useSyncStatusStore((s) => s.baseBranch);
  const head = useHeadBranch(projectPath);
  if (!projectPath) return null;

  const root = repoInfo?.path || projectPath;
  const projectTip = `Project root: ${root}. Click to open project settings.`;
  // The scan's branch stands in while the head branch cannot be read.
  const branch = baseBranch ?? head ?? repoInfo?.gitBranch ?? null;
  return (
    <div className="status-bar" role="status" aria-label="Project status">
      <button type="button" className="status-bar__segment" title={projectTip} aria-label={projectTip} onClick={() => openSettings()}>
        <Icon name="folder" size="sm" />
        {lastSegment(root)}
      </button>
      <SyncSegment branch={branch} />
      {inMain && <SetupNote />}
      {activeTaskId ? <ActiveTaskSegments key={activeTaskId} taskId={activeTaskId} /> : <span className="status-bar__spacer" />}
      <Versions />
    </div>
  );
}
