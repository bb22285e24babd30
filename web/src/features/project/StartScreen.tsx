// The screen shown without an open project: open a repository folder or a recent one.
import { useEffect, useState } from 'react';

import { pickFolder } from '../../app/hostWindow';
import { getRecentProjects } from '../../ipc/commands';
import { errorText } from '../../ipc/errors';
import { peekStartupAnswer } from '../../ipc/startup';
import type { RecentProject } from '../../ipc/types';
import { Button } from '../../ui/Button';
import { Icon } from '../../ui/Icon';
import { Wordmark } from '../../ui/Wordmark';
import { BuildFooter } from './BuildFooter';
import { openProjectAt } from './openFlow';

export function StartScreen() {
  // The handed-in list draws with the first frame; the call below then answers the same list.
  const [recent, setRecent] = useState<RecentProject[]>(() => peekStartupAnswer<RecentProject[]>('get_recent_projects')?.value ?? []);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    getRecentProjects().then(setRecent, () => setRecent([]));
  }, []);

  const open = async (path: string | null) => {
    if (!path || busy) return;
    setBusy(true);
    setError(null);
    try {
      await openProjectAt(path);
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  };

  const choose = async () => {
    try {
      await open(await pickFolder('Select repository folder'));
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  return (
    <div className="screen screen--center start-screen">
      <div className="start-screen__card">
        <h1 className="start-screen__title">
          <Wordmark className="wordmark--hero" />
        </h1>
        <p className="start-screen__lede">Open a repository to get started</p>
        <Button variant="accent" size="lg" loading={busy} onClick={() => void choose()}>
          {!busy && <Icon name="folder-open" color="inherit" />} {busy ? 'Opening...' : 'Open repository'}
        </Button>
        {error && (
          <p className="field__error" role="alert">
            {error}
          </p>
        )}
        {recent.length > 0 && (
          <section className="recent" aria-label="Recent projects">
            <h2 className="section-title">Recent</h2>
            <ul>
              {recent.map((project) => (
                <li key={project.path}>
                  <button
                    type="button"
                    className="recent__item"
                    aria-label={`${project.name} — ${project.path}`}
                    onClick={() => void open(project.path)}
                    disabled={busy}
                  >
                    <Icon name="folder" size="sm" />
                    <span className="recent__name">{project.name}</span>
                    <span className="recent__path" data-recording-block="">
                      {project.path}
                    </span>
                  </button>
                </li>
              ))}
            </ul>
          </section>
        )}
      </div>
      <BuildFooter />
    </div>
  );
}
