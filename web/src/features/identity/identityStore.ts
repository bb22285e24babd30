// Who the local builder is, and the builder's GitHub handle.
import { create } from 'zustand';

import { reportError } from '../../app/observability/crashReporter';
import { useAppStore } from '../../app/stores/appStore';
import { latestRefresh } from '../../app/stores/latestRefresh';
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
  loadGithubHandle: (options) => (options?.afterChange ? handleRead() : handleRead.join()),
  reset: () => set({ ...INITIAL }),
}));

// The handle can be pinned per project: an answer for a project left meanwhile is dropped and the
// open project's handle read instead.
async function readGithubHandle(): Promise<void> {
  const { setState: set } = useIdentityStore;
  set({ githubLoading: true });
  for (;;) {
    const project = useAppStore.getState().projectPath;
    try {
      const handle = await resolveGithubIdentity();
      if (useAppStore.getState().projectPath === project) set({ githubHandle: handle });
    } catch (error) {
      reportError({ category: 'identity.githubHandle' }, error);
    }
    if (useAppStore.getState().projectPath === project) break;
  }
  set({ githubLoading: false, githubLoaded: true });
}

// One read at a time; a read asked after a change follows the one resolving (see latestRefresh).
const handleRead = latestRefresh(readGithubHandle);
