// Over any screen of an open project: its folder was moved or deleted while it was open. The
// backend writes nothing more there (and never makes the folder again); the builder opens the
// folder where it is now, or another project.
import { useEffect, useRef } from 'react';
import { create } from 'zustand';

import { resetStoresForSwitch, stripTrailingSlash } from '../../app/projectFlow';
import { useAppStore } from '../../app/stores/appStore';
import { Button } from '../../ui/Button';
import { Modal } from '../../ui/Modal';

interface MissingFolderState {
  // The project path the backend reported gone, without a trailing "/".
  path: string | null;
}

export const useMissingFolderStore = create<MissingFolderState>(() => ({ path: null }));

// The backend's "quorvel:project-folder-missing": kept only for the project this page has open.
export function noteProjectFolderMissing(payload: { path?: string } | null): void {
  const path = stripTrailingSlash(payload?.path ?? '');
  const current = useAppStore.getState().projectPath;
  if (path && current && stripTrailingSlash(current) === path) useMissingFolderStore.setState({ path });
}

export function ProjectFolderGone({ onOpenFolder }: { onOpenFolder: () => Promise<void> }) {
  const missing = useMissingFolderStore((s) => s.path);
  const projectPath = useAppStore((s) => s.projectPath);
  const view = useAppStore((s) => s.view);
  const open = Boolean(missing && projectPath && stripTrailingSlash(projectPath) === missing && view !== 'open-project' && view !== 'loading');
  const first = useRef<HTMLButtonElement>(null);

  // Another project opened: the notice is over.
  useEffect(() => {
    if (missing && (!projectPath || stripTrailingSlash(projectPath) !== missing)) useMissingFolderStore.setState({ path: null });
  }, [missing, projectPath]);

  useEffect(() => {
    if (!open) return undefined;
    const timer = setTimeout(() => first.current?.focus(), 50);
    return () => clearTimeout(timer);
  }, [open]);

  const showStartScreen = () => {
    resetStoresForSwitch();
    useAppStore.getState().setView('open-project');
  };

  return (
    <Modal open={open} onClose={() => undefined} dismissible={false} label="Project folder gone">
      <h2 className="modal__title">This project&apos;s folder is gone</h2>
      <p>
        <code data-recording-block="">{missing}</code> was moved or deleted while quorvel had it open. quorvel writes nothing
        more there, so no empty copy of the project appears at the old place.
      </p>
      <p>Open the folder where it is now, or another project.</p>
      <div className="modal__actions">
        <Button variant="secondary" onClick={showStartScreen}>
          Recent projects
        </Button>
        <Button ref={first} variant="accent" onClick={() => void onOpenFolder()}>
          Open a folder…
        </Button>
      </div>
    </Modal>
  );
}
