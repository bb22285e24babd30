// The project's builds: their records as kept on disk and the builds whose agent session runs now.
// The status follows the session: running while one is attached, idle when it ends, and whatever
// the agent reports in between.
import { create } from 'zustand';

import * as ipc from '../../ipc/commands';
import type { BuildRecord, BuildStatus } from '../../ipc/types';
import {
  forgetAgentSessionId,
  newRecordBase,
  removeOrRestore,
  sendInBackground,
  sendOrRestore,
  sharedRecordActions,
  storedForm,
  withActive,
  type ActiveSessions,
  type SessionRecordBase,
} from './sessionRecords';
import { withoutKey } from '../../app/keyed';

export const NEW_BUILD_TITLE = 'Build: New build';

// The New session chooser offers builds only with this switch on; it stays off in this version.
export const BUILDS_ENABLED = false;

export interface Build extends SessionRecordBase {
  buildId: string;
  status: BuildStatus;
  worktreeId: string | null;
  filesModified: string[];
}

interface BuildState {
  builds: Record<string, Build>;
  activeBuilds: ActiveSessions;
  createBuild: (buildId: string, tabId: string, title: string) => void;
  attachSession: (buildId: string, sessionId: string, startedAt?: string) => void;
  markSessionEnded: (buildId: string) => void;
  findBuildBySession: (sessionId: string) => string | null;
  // A refused title is put back, and the returned promise rejects.
  setBuildTitle: (buildId: string, title: string, options?: { userRenamed?: boolean }) => Promise<void>;
  setStatus: (buildId: string, status: BuildStatus) => void;
  requestResume: (buildId: string) => void;
  clearPendingResume: (buildId: string) => void;
  // Rejects, with the record back, when the backend refuses the deletion.
  removeBuild: (buildId: string) => Promise<void>;
  // Answers the tab ids of the records deleted on disk since the last read.
  hydrateFromDisk: (records: BuildRecord[]) => string[];
  setClaudeSessionId: (buildId: string, id: string) => void;
  getClaudeSessionId: (buildId: string) => string | null;
  reset: () => void;
}

const send = (name: string, call: () => Promise<unknown>) => sendInBackground('builds', name, call);

function fromRecord(record: BuildRecord): Build {
  return {
    buildId: record.buildId,
    tabId: record.tabId || record.buildId,
    lastSessionId: record.lastSessionId ?? null,
    claudeSessionId: record.claudeSessionId ?? null,
    title: record.title,
    createdAt: record.createdAt,
    status: record.status ?? 'idle',
    worktreeId: record.worktreeId ?? null,
    filesModified: record.filesModified ?? [],
    userRenamed: record.userRenamed ?? false,
    pendingResume: false,
  };
}

export const useBuildStore = create<BuildState>((set, get) => {
  const shared = sharedRecordActions<Build, BuildState>(
    'builds',
    get,
    set,
    { read: (s) => ({ records: s.builds, active: s.activeBuilds }), write: (m) => ({ ...(m.records && { builds: m.records }), ...(m.active && { activeBuilds: m.active }) }) },
    ipc.setBuildClaudeSessionId,
  );
  const update = shared.update;

  return {
    builds: {},
    activeBuilds: {},

    createBuild: (buildId, tabId, title) => {
      if (get().builds[buildId]) return;
      const build: Build = { ...newRecordBase(tabId, title), buildId, status: 'idle', worktreeId: null, filesModified: [] };
      set((s) => ({ builds: { ...s.builds, [buildId]: build } }));
      send('createBuild', () => ipc.createBuild(storedForm(build)));
    },

    attachSession: (buildId, sessionId, startedAt) => {
      const build = get().builds[buildId];
      set((s) => ({
        builds: build ? { ...s.builds, [buildId]: { ...build, lastSessionId: sessionId, status: 'running' } } : s.builds,
        activeBuilds: withActive(s.activeBuilds, buildId, sessionId, startedAt),
      }));
      if (!build) return;
      send('setBuildSession', () => ipc.setBuildSession(buildId, sessionId));
      if (build.status !== 'running') send('setBuildStatus', () => ipc.setBuildStatus(buildId, 'running'));
    },

    markSessionEnded: (buildId) => {
      if (!get().activeBuilds[buildId]) return;
      const build = get().builds[buildId];
      set((s) => ({ activeBuilds: withoutKey(s.activeBuilds, buildId) }));
      if (build && build.status !== 'idle') {
        update(buildId, { status: 'idle' });
        send('setBuildStatus', () => ipc.setBuildStatus(buildId, 'idle'));
      }
    },

    findBuildBySession: shared.findBySession,

    setBuildTitle: async (buildId, title, options) => {
      const build = get().builds[buildId];
      if (!build) return;
      const userRenamed = options?.userRenamed ?? build.userRenamed;
      update(buildId, { title, userRenamed });
      // A later title is left as it is.
      const restore = () => {
        if (get().builds[buildId]?.title === title) update(buildId, { title: build.title, userRenamed: build.userRenamed });
      };
      await sendOrRestore('builds', 'updateBuildTitle', () => ipc.updateBuildTitle(buildId, title, userRenamed), restore);
    },

    setStatus: (buildId, status) => {
      const build = get().builds[buildId];
      if (!build || build.status === status) return;
      update(buildId, { status });
      send('setBuildStatus', () => ipc.setBuildStatus(buildId, status));
    },

    requestResume: shared.requestResume,
    clearPendingResume: shared.clearPendingResume,

    removeBuild: async (buildId) => {
      const { builds, activeBuilds } = get();
      if (!builds[buildId] && !activeBuilds[buildId]) {
        forgetAgentSessionId('builds', buildId);
        return;
      }
      const removed = builds[buildId];
      set({ builds: withoutKey(builds, buildId), activeBuilds: withoutKey(activeBuilds, buildId) });
      await removeOrRestore('builds', 'removeBuild', buildId, () => ipc.removeBuild(buildId), () => {
        if (removed && !get().builds[buildId]) set((s) => ({ builds: { ...s.builds, [buildId]: removed } }));
      });
    },

    hydrateFromDisk: (records) => shared.hydrate(records, (r) => r.buildId, fromRecord),
    setClaudeSessionId: shared.setClaudeSessionId,
    getClaudeSessionId: shared.getClaudeSessionId,
    reset: shared.reset,
  };
});
