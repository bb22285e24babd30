// A repository without quorvel's state directory: initialise it, then continue to the project.
import { useState } from 'react';

import { decideView, loadProjectData, onboardingPendingKey, resetStoresForSwitch } from '../../app/projectFlow';
import { useAppStore } from '../../app/stores/appStore';
import { removeStorage } from '../../app/stores/storage';
import { initQuorvel, openProject } from '../../ipc/commands';
import { errorText } from '../../ipc/errors';
import { Button } from '../../ui/Button';
import { BuildFooter } from './BuildFooter';

export function SetupScreen() {
  const projectPath = useAppStore((s) => s.projectPath);
  const repoInfo = useAppStore((s) => s.repoInfo);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const proceed = async () => {
    if (!projectPath || busy) return;
    setBusy(true);
    setError(null);
    try {
      if (!repoInfo?.hasQuorvel) await initQuorvel(projectPath);
      removeStorage(onboardingPendingKey(projectPath));
      const info = await openProject(projectPath);
      useAppStore.getState().setRepoInfo(info);
      await decideView(info, projectPath, loadProjectData);
    } catch (failure) {
      console.warn('[setup] initialise failed:', errorText(failure));
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="screen screen--center start-screen">
      <div className="start-screen__card">
        <h1 className="start-screen__title">Set up this project</h1>
        <p className="start-screen__lede" data-recording-block="">
          {projectPath}
        </p>
        <p className="muted">
          {repoInfo?.hasQuorvel
            ? 'This project is ready.'
            : 'quorvel keeps its tasks and settings in a .quorvel folder inside the repository.'}
        </p>
        <Button variant="accent" size="lg" loading={busy} onClick={() => void proceed()}>
          {repoInfo?.hasQuorvel ? 'Continue' : 'Initialise and continue'}
        </Button>
        {error && (
          <p className="field__error" role="alert">
            {error}
          </p>
        )}
        <Button
          variant="ghost"
          onClick={() => {
            resetStoresForSwitch();
            useAppStore.getState().setView('open-project');
          }}
        >
          Change repository
        </Button>
      </div>
      <BuildFooter />
    </div>
  );
}
