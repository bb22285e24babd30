// Other instances working on this repository, as the presence files report them.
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
