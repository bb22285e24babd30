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

// An agent another instance (a second window on this repository) has at work on a task: the task's
// worktree and record are the ones that agent works in.
export interface PeerAtWork {
  displayName: string;
  stage: string | null;
}

export function peerAtWorkOn(peers: PeerPresence[], taskId: string): PeerAtWork | null {
  for (const peer of peers) {
    const active = (Array.isArray(peer.activeTasks) ? peer.activeTasks : []).find((t) => t.taskId === taskId);
    if (active) return { displayName: peer.builder?.displayName ?? '', stage: active.stage ?? null };
  }
  return null;
}

export function usePeerAtWork(taskId: string): PeerAtWork | null {
  const peers = usePeersStore((s) => s.peers);
  return useMemo(() => peerAtWorkOn(peers, taskId), [peers, taskId]);
}
