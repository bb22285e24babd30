// While a project is open, keeps the failed consolidation runs and the memory files edited outside
// the program current, so the sidebar can flag them before the memory tab is opened.
import { useEffect } from 'react';

import { touchesRecord } from '../../app/recordPaths';
import { useAppStore } from '../../app/stores/appStore';
import { listenBackendEvents } from '../../ipc/events';
import { debounce } from '../../app/keyed';
import { useMemoryStore } from './memoryStore';

export function isRenderedMemoryFile(path: string): boolean {
  // A path inside the folder names the file; the folder itself (or `.quorvel`) may stand for any.
  return path.includes('/.quorvel/memory/') ? path.endsWith('.md') : touchesRecord([path], 'memory');
}

// The files the memory view's list and health are read from. They change without a memory event
// too: a pull brings a collaborator's entries, the usage sweep folds reads into the counters.
export function isMemoryRecordFile(path: string): boolean {
  return touchesRecord([path], 'memory/entries.jsonl') || touchesRecord([path], 'memory/project.json');
}

export function useMemoryAlerts(): void {
  const projectPath = useAppStore((s) => s.projectPath);
  useEffect(() => {
    if (!projectPath) return;
    const store = useMemoryStore.getState;
    void store().refreshFailures();
    void store().refreshPendingExternalEdits();
    return listenBackendEvents({
      'memory:consolidation-failed': () => void store().refreshFailures(),
      'fs:quorvel-changed': (payload: { paths?: string[] } | null) => {
        const paths = payload?.paths ?? [];
        if (paths.some(isRenderedMemoryFile)) debounce('memory-external-edits', () => void store().refreshPendingExternalEdits());
        // The failed runs are kept in the project's memory record, which a pull or another window
        // changes without a memory event.
        if (paths.some(isMemoryRecordFile)) debounce('memory-failures', () => void store().refreshFailures());
      },
    });
  }, [projectPath]);
}
