// Who the local builder is, and the builder's GitHub handle.
import { create } from 'zustand';

import { reportError } from '../../app/observability/crashReporter';
import { useAppStore } from '../../app/stores/appStore';
import { getBuilderIdentity, resolveGithubIdentity } from '../../ipc/commands';
import { peekStartupAnswer } from '../../ipc/startup';
import type { BuilderIdentity, GitHubIdentity } from '../../ipc/types';

export type IdentityOrigin = 'event' | 'command';

interface IdentityState {
  identity: BuilderIdentity | null;
  // Where the shown identity came from: the start-up announcement or the cached record.
  origin: IdentityOrigin | null;
  loading: boolean;
  githubHandle: GitHubIdentity | null;
  githubLoading: boolean;
  githubLoaded: boolean;
  load: () => Promise<void>;
  setFromEvent: (identity: BuilderIdentity) => void;
  // `afterChange`: asked because the handle may have changed (saved, or the configuration changed
  // on disk); a read already resolving may have begun before the change, so one more follows it.
  loadGithubHandle: (options?: { afterChange?: boolean }) => Promise<void>;
  reset: () => void;
}

const INITIAL = {
  identity: null,
  origin: null,
  loading: false,
  githubHandle: null,
  githubLoading: false,
  githubLoaded: false,
};

// The cached record handed in with the page shows from the first frame; load() reads it again.
function handedInIdentity(): Pick<IdentityState, 'identity' | 'origin'> {
  const identity = peekStartupAnswer<BuilderIdentity | null>('get_builder_identity')?.value ?? null;
  return { identity, origin: identity ? 'command' : null };
}

// The handle read resolving now, and the one asked to follow it.
let handleRead: Promise<void> | null = null;
let handleReadAfter: Promise<void> | null = null;

export const useIdentityStore = create<IdentityState>((set, get) => ({
  ...INITIAL,
  ...handedInIdentity(),
  load: async () => {
    if (get().loading) return;
    set({ loading: true });
    try {
      const identity = await getBuilderIdentity();
      // The start-up announcement may already have arrived; it wins over the cached record.
      if (get().origin !== 'event') set({ identity: identity ?? null, origin: identity ? 'command' : null });
    } catch (error) {
      reportError({ category: 'identity.load' }, error);
    } finally {
      set({ loading: false });
    }
  },
  setFromEvent: (identity) => set({ identity, origin: 'event' }),
  loadGithubHandle: (options) => {
    if (handleRead) {
      if (!options?.afterChange) return handleRead;
      handleReadAfter ??= handleRead.then(() => {
        handleReadAfter = null;
        return get().loadGithubHandle();
      });
      return handleReadAfter;
    }
    const read = readGithubHandle(set, get).finally(() => {
      if (handleRead === read) handleRead = null;
    });
    handleRead = read;
    return read;
  },
  reset: () => set({ ...INITIAL }),
}));

async function readGithubHandle(set: (partial: Partial<IdentityState>) => void, get: () => IdentityState): Promise<void> {
  set({ githubLoading: true });
  // The handle can be pinned per project: an answer for a project left meanwhile is dropped and
  // the open project's handle read instead.
  const project = useAppStore.getState().projectPath;
  const sameProject = () => useAppStore.getState().projectPath === project;
  try {
    const handle = await resolveGithubIdentity();
    if (sameProject()) set({ githubHandle: handle });
  } catch (error) {
    reportError({ category: 'identity.githubHandle' }, error);
  } finally {
    set({ githubLoading: false, githubLoaded: true });
  }
  if (!sameProject()) {
    handleRead = null;
    await get().loadGithubHandle();
  }
}
