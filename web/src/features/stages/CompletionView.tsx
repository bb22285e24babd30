// A completed task's summary: what was shipped, how it reached the base branch, and its figures.
import type { TaskFull } from '../../ipc/types';
import { Badge } from '../../ui/controls';
import { Icon } from '../../ui/Icon';
import { Markdown } from '../markdown/Markdown';
import './stagePanel.css';
import {
  completionDuration,
  completionFigures,
  completionSubline,
  countText,
  mergeMilestone,
  relativeTime,
  remoteCleanup,
} from './completionModel';

export function CompletionView({ task }: { task: TaskFull }) {
  const figures = completionFigures(task);
  const template = (task.workflow as { template?: string } | undefined)?.template ?? null;
  const subline = completionSubline(template, figures);
  const merge = mergeMilestone(task);
  const cleanup = remoteCleanup(task);
  const notes = ((task.stageContent as Record<string, unknown> | undefined)?.release as string | undefined)?.trim();
  const kpis: [string, string, boolean?][] = [
    ['Time', completionDuration(figures.timeMs)],
    ['Phases', countText(figures.phases)],
    ['Revisions', countText(figures.revisions)],
    ['Files', countText(figures.filesChanged)],
    ['Lines added', figures.linesAdded === null ? '—' : `+${countText(figures.linesAdded)}`, (figures.linesAdded ?? 0) > 0],
    ['Lines removed', figures.linesRemoved === null ? '—' : `-${countText(figures.linesRemoved)}`],
  ];
  return (
    <div className="completion" data-testid="completion-view">
      <header className="completion__hero">
        <Badge variant="success">
          <Icon name="chevron-r" size="sm" color="inherit" /> Task complete
        </Badge>
        <h1 data-recording-block="">{task.title}</h1>
        {subline && <p className="muted">{subline}</p>}
        {merge && (
          <p
            data-testid="merge-milestone"
            title={`quorvel auto-merged this task into ${merge.baseBranch}.`}
            aria-label={`Merged into ${merge.baseBranch} ${relativeTime(merge.timestamp)}`}
          >
            <Icon name="commit" size="sm" /> Merged into <strong>{merge.baseBranch}</strong> · {relativeTime(merge.timestamp)}
          </p>
        )}
        {cleanup?.kind === 'deleted' && (
          <p data-testid="remote-branch-cleanup-deleted">
            <Icon name="check" size="sm" color="success" /> Remote branch removed {cleanup.branch}
          </p>
        )}
        {cleanup?.kind === 'failed' && (
          <p data-testid="remote-branch-cleanup-failed" role="status">
            <Icon name="warning" size="sm" color="warning" /> Could not remove the remote branch {cleanup.branch}. {cleanup.reason ?? ''} You can
            delete it manually from your git host.
          </p>
        )}
      </header>
      {notes && (
        <details className="completion__notes">
          <summary>Release notes</summary>
          <Markdown text={notes} />
        </details>
      )}
      <section aria-label="KPIs" className="completion__kpis">
        {kpis.map(([label, value, accent]) => (
          <div key={label} className="completion__kpi" data-accent={accent || undefined}>
            <div className="muted">{label}</div>
            <strong>{value}</strong>
          </div>
        ))}
      </section>
    </div>
  );
}
