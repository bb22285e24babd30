// A completed task's summary: what was shipped and how it reached the base branch, the recap, the
// scope changes made in flight, its figures, and related backlog items to pick up next.
import { lazy, Suspense, useMemo, useState } from 'react';

import type { BacklogItem, TaskFull } from '../../ipc/types';
import { Button } from '../../ui/Button';
import { Badge } from '../../ui/controls';
import { Icon } from '../../ui/Icon';
import { useBacklogStore } from '../backlog/backlogStore';
import { CaptureIdeaModal } from '../backlog/CaptureIdeaModal';
import { Markdown } from '../markdown/Markdown';
import { TaskDialogs, type TaskDialogTarget } from '../tasks/dialogs/TaskDialogs';
import './stagePanel.css';
import {
  completionDuration,
  completionFigures,
  completionSubline,
  countText,
  excerpt,
  hasRecap,
  highlightsLabel,
  mergeMilestone,
  pullRequestMilestone,
  recap,
  relativeTime,
  remoteCleanup,
  suggestions,
  taskTags,
} from './completionModel';
import { actorText, scopeAmendments } from './frameModel';

const CreateTaskModal = lazy(() => import('../tasks/create/CreateTaskModal').then((m) => ({ default: m.CreateTaskModal })));

export function CompletionView({ task }: { task: TaskFull }) {
  const [dialog, setDialog] = useState<TaskDialogTarget | null>(null);
  const [promoting, setPromoting] = useState<BacklogItem | null>(null);
  const [capturing, setCapturing] = useState(false);
  const backlog = useBacklogStore((s) => s.items);
  const figures = completionFigures(task);
  const template = (task.workflow as { template?: string } | undefined)?.template ?? null;
  const subline = completionSubline(template, figures);
  const merge = mergeMilestone(task);
  const pr = pullRequestMilestone(task);
  const cleanup = remoteCleanup(task);
  const summary = recap(task);
  const highlights = highlightsLabel(summary);
  const changes = scopeAmendments(task.events);
  const body = typeof task.body === 'string' ? task.body : '';
  const next = useMemo(() => suggestions(taskTags(body), Object.values(backlog)), [body, backlog]);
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
        {pr && (
          <a
            href={pr.url}
            target="_blank"
            rel="noopener noreferrer"
            data-testid="pull-request-milestone"
            title={`Open the pull request on ${pr.host}`}
            aria-label={`Pull request opened on ${pr.host} ${relativeTime(pr.timestamp)}`}
          >
            <Icon name="commit" size="sm" /> Pull request opened · {pr.host} <Icon name="external" size="sm" />
          </a>
        )}
        {cleanup?.kind === 'deleted' && (
          <p data-testid="remote-branch-cleanup-deleted">
            <Icon name="check" size="sm" color="success" /> Remote branch removed <code>{cleanup.branch}</code>
          </p>
        )}
        {cleanup?.kind === 'failed' && (
          <p data-testid="remote-branch-cleanup-failed" role="status">
            <Icon name="warning" size="sm" color="warning" /> Could not remove the remote branch {cleanup.branch}. {cleanup.reason ?? ''} You can
            delete it manually from your git host.
          </p>
        )}
        <Button variant="secondary" size="sm" data-testid="reopen-task-button" onClick={() => setDialog({ kind: 'reopen', taskId: task.id, taskTitle: task.title })}>
          <Icon name="refresh" size="sm" color="inherit" /> Re-open
        </Button>
      </header>
      {hasRecap(summary) && (
        <section className="completion__section" aria-label="Recap">
          <h2 className="preview__heading">Recap</h2>
          {summary.lead && (
            <div>
              <h3 className="completion__subheading">What we built</h3>
              <Markdown text={summary.lead} compact />
            </div>
          )}
          {summary.expectedOutcome.length > 0 && (
            <div>
              <h3 className="completion__subheading">What changed for users</h3>
              <ul data-recording-block="">
                {summary.expectedOutcome.map((item, i) => (
                  <li key={i}>{item}</li>
                ))}
              </ul>
            </div>
          )}
          {highlights && (
            <details className="completion__details">
              <summary>{highlights}</summary>
              {summary.acceptedCriteria.length > 0 && (
                <>
                  <h3 className="completion__subheading">Accepted criteria</h3>
                  <ul data-recording-block="">
                    {summary.acceptedCriteria.map((item, i) => (
                      <li key={i}>{item}</li>
                    ))}
                  </ul>
                </>
              )}
              {summary.decisions.length > 0 && (
                <>
                  <h3 className="completion__subheading">Key decisions</h3>
                  <ul data-recording-block="">
                    {summary.decisions.map((d, i) => (
                      <li key={i}>
                        {d.decision}
                        {d.rationale && <div className="muted">{d.rationale}</div>}
                      </li>
                    ))}
                  </ul>
                </>
              )}
            </details>
          )}
          {summary.releaseNotes && (
            <details className="completion__details">
              <summary>Release notes</summary>
              <Markdown text={summary.releaseNotes} />
            </details>
          )}
        </section>
      )}
      {changes.length > 0 && (
        <section className="completion__section" aria-label="Mid-Flight Scope Changes">
          <h2 className="preview__heading">Mid-Flight Scope Changes</h2>
          <ul>
            {changes.map((c) => (
              <li key={`${c.timestamp}-${c.revision}`}>
                {actorText(c.actor)} changed scope {relativeTime(c.timestamp)}
                {c.stageAtAmendment && ` during ${c.stageAtAmendment}`}
                {c.changeSummary && <div className="muted">{c.changeSummary}</div>}
              </li>
            ))}
          </ul>
        </section>
      )}
      <section aria-label="KPIs" className="completion__kpis">
        {kpis.map(([label, value, accent]) => (
          <div key={label} className="completion__kpi" data-accent={accent || undefined}>
            <div className="muted">{label}</div>
            <strong>{value}</strong>
          </div>
        ))}
      </section>
      <section className="completion__section" aria-label="What's next">
        <h2 className="preview__heading">What's next</h2>
        {next.length === 0 ? (
          <p className="muted">
            No adjacent items in the backlog yet.{' '}
            <button type="button" className="link-button" onClick={() => setCapturing(true)}>
              Capture an idea
            </button>{' '}
            to populate this section.
          </p>
        ) : (
          next.map((item) => (
            <div key={item.id} className="card completion__suggestion">
              <strong>{item.title || item.rawText}</strong>
              <span>
                {typeof item.epic === 'string' && item.epic && <Badge>{item.epic}</Badge>} {typeof item.module === 'string' && item.module && <Badge>{item.module}</Badge>}
              </span>
              {excerpt(item.rawText) && <span className="muted">{excerpt(item.rawText)}</span>}
              <div>
                <Button size="sm" variant="secondary" onClick={() => setPromoting(item)}>
                  <Icon name="arrow-r" size="sm" color="inherit" /> Promote to task
                </Button>
              </div>
            </div>
          ))
        )}
      </section>
      <TaskDialogs target={dialog} onChange={setDialog} />
      <CaptureIdeaModal open={capturing} onClose={() => setCapturing(false)} />
      {promoting && (
        <Suspense fallback={null}>
          <CreateTaskModal open onClose={() => setPromoting(null)} backlogItem={promoting as never} />
        </Suspense>
      )}
    </div>
  );
}
