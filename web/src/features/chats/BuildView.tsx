// One build's tab: its terminal beside the build insights panel.
import { useAppStore } from '../../app/stores/appStore';
import { startBuildSession } from '../../ipc/commands';
import { AgentSessionView, type SessionKind } from './AgentSessionView';
import { useBuildStore } from './buildStore';
import './chats.css';

const BUILD: SessionKind = {
  noun: 'build',
  icon: 'run',
  start: (id, resume) => startBuildSession(id, resume),
  noResumeText: 'No prior Claude Code session id captured — cannot resume. Start a new build.',
};

function BuildInsightsPanel({ buildId }: { buildId: string }) {
  return (
    <aside className="session-side" aria-label="Build insights" data-build-id={buildId} data-recording-allow>
      <header className="session-side__head">INSIGHTS</header>
      <div className="session-side__scroll">
        <section aria-label="Insight stream" className="insight-group">
          <h4>Stream</h4>
          <p className="session-side__note">Insights will appear here as the build works.</p>
        </section>
        <section aria-label="Files touched and patterns" className="insight-group">
          <h4>Files and patterns</h4>
          <p className="session-side__note">Touched files and patterns will be listed here.</p>
        </section>
      </div>
    </aside>
  );
}

export default function BuildView({ buildId }: { buildId: string }) {
  const build = useBuildStore((s) => s.builds[buildId]);
  const live = useBuildStore((s) => Boolean(s.activeBuilds[buildId]));
  if (!build) return null;
  const store = useBuildStore.getState;
  return (
    <AgentSessionView
      kind={BUILD}
      id={buildId}
      record={build}
      live={live}
      getClaudeSessionId={() => store().getClaudeSessionId(buildId)}
      setClaudeSessionId={(id) => store().setClaudeSessionId(buildId, id)}
      clearPendingResume={() => store().clearPendingResume(buildId)}
      onRename={(title) => {
        const renamed = store().setBuildTitle(buildId, title, { userRenamed: true });
        useAppStore.getState().setTabTitle(build.tabId, title);
        // A refused name is put back in the store: the tab follows it.
        return renamed.catch((failure) => {
          useAppStore.getState().setTabTitle(build.tabId, store().builds[buildId]?.title ?? build.title);
          throw failure;
        });
      }}
      side={<BuildInsightsPanel buildId={buildId} />}
    />
  );
}
