// Other instances working on this repository, as the presence files report them.
import { useMemo } from 'react';
import { create } from 'zustand';

import type { PeerPresence } from '../shell/sidebarModel';

interface PeersState {
  peers: PeerPresence[];
  setPeers: (peers: PeerPresence[]) => void;
  reset: () => void;
}

export const usePeersStore = create<PeersState>((set) => ({
  peers: [],
  setPeers: (peers) => set({ peers: Array.isArray(peers) ? peers : [] }),
  reset: () => set({ peers: [] }),
}));

// An agent another instance (a second window on this repository) has at work on a task, or on a
// chat: the task's worktree and record, or the chat's conversation, are the ones that agent works in.
export interface PeerAtWork {
  displayName: string;
  stage: string | null;
}

export type AtWork = 'task' | 'chat';

export function peerAtWorkOn(peers: PeerPresence[], id: string, kind: AtWork = 'task'): PeerAtWork | null {
  for (const peer of peers) {
    const displayName = peer.builder?.displayName ?? '';
    if (kind === 'chat') {
      if (Array.isArray(peer.activeChats) && peer.activeChats.includes(id)) return { displayName, stage: null };
      continue;
    }
    const active = (Array.isArray(peer.activeTasks) ? peer.activeTasks : []).find((t) => t.taskId === id);
    if (active) return { displayName, stage: active.stage ?? null };
  }
  return null;
}

export function usePeerAtWork(id: string, kind: AtWork = 'task'): PeerAtWork | null {
  const peers = usePeersStore((s) => s.peers);
  return useMemo(() => peerAtWorkOn(peers, id, kind), [peers, id, kind]);
}
