// The pieces every stage panel is built from.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';

import { useAppStore } from '../../app/stores/appStore';
import { useTabUiStore } from '../../app/stores/tabUiStore';
import { errorText } from '../../ipc/errors';
import type { TaskFull, TaskSummary } from '../../ipc/types';
import { Button } from '../../ui/Button';
import { Icon } from '../../ui/Icon';
import { Modal } from '../../ui/Modal';
import { InterjectControl } from '../agent/Interject';
import { GatePolicyEditor } from '../autonomy/GatePolicyEditor';
import { isClosedTask, stageLabel, stageProgress, workflowStages } from '../tasks/stages';
import { useTaskDetail } from '../tasks/taskDetail';
import { useTaskStore } from '../tasks/taskStore';
import {
  actorText,
  capitalise,
  DEFAULT_SPLIT,
  durationText,
  retryLine,
  scopeAmendments,
  sinceText,
  splitPercentAt,
  stoppedLabel,
} from './frameModel';
import { onActivateKey } from '../../ui/keys';

export function StageNav({
  taskId,
  currentStage,
  workflow,
  onStageClick,
  viewingStage,
  actions,
  lineage,
  title,
}: {
  taskId: string;
  currentStage: string;
  workflow?: readonly string[] | null;
  onStageClick?: (stage: string) => void;
  viewingStage?: string | null;
  actions?: ReactNode;
  lineage?: ReactNode;
  title?: string;
}) {
  const stages = workflowStages(workflow);
  // The record says which passed stages never ran (the advance skipped them): the same record the
  // panel shows, from the page-wide cache.
  const { task: record } = useTaskDetail(taskId);
  return (
    <nav className="stage-nav" aria-label="Stage navigation">
      {title && (
        <>
          <span className="stage-nav__title" data-recording-block="" title={title}>
            {title}
          </span>
          <span className="stage-nav__divider" />
        </>
      )}
      {lineage && (
        <>
          {lineage}
          <span className="stage-nav__divider" />
        </>
      )}
      <div className="stage-tabs" role="tablist" aria-label="Pipeline stages">
        {stages.map((stage, index) => {
          const state = stageProgress(stage, currentStage, stages);
          const skipped = state === 'done' && stageWasSkipped(record, stage);
          const clickable = state !== 'pending' && !skipped && Boolean(onStageClick);
          const viewing = viewingStage === stage;
          const word = skipped ? 'skipped' : state === 'done' ? 'completed' : state;
          return (
            <span key={stage} style={{ display: 'inline-flex', alignItems: 'center', gap: 4 }}>
              {index > 0 && (
                <span
                  className="stage-connector"
                  aria-hidden="true"
                  data-connector={stageProgress(stages[index - 1], currentStage, stages) === 'done' ? 'amber' : 'stone'}
                >
                  ›
                </span>
              )}
              <button
                type="button"
                role="tab"
                className="stage-tab"
                data-stage={stage}
                data-state={state}
                data-viewing={viewing || undefined}
                data-skipped={skipped || undefined}
                title={skipped ? `${stageLabel(stage)} was skipped` : undefined}
                aria-selected={state === 'active' || viewing}
                aria-label={`${stageLabel(stage)}, ${word}${clickable ? ' — view' : ''}`}
                tabIndex={clickable ? 0 : -1}
                disabled={state === 'pending' || skipped}
                onClick={() => clickable && onStageClick?.(stage)}
              >
                {stageLabel(stage)}
              </button>
            </span>
          );
        })}
      </div>
      <InterjectControl taskId={taskId} />
      <GatePolicyEditor taskId={taskId} />
      {actions && <div className="stage-nav__actions">{actions}</div>}
    </nav>
  );
}

function stageWasSkipped(record: TaskFull | null, stage: string): boolean {
  const stages = record?.stages as Record<string, { status?: unknown } | undefined> | undefined;
  return stages?.[stage]?.status === 'skipped';
}

// The lineage badge of a task, from its record (or its summary while the record loads).
export function TaskLineageBadge({ taskId, record, summary }: { taskId: string; record: TaskFull | null; summary?: Pick<TaskSummary, 'followsFrom'> }) {
  return (
    <LineageBadge
      followsFrom={(record?.followsFrom as string | undefined) ?? summary?.followsFrom}
      followedUpBy={(record?.followedUpBy as string[] | undefined) ?? null}
      taskId={taskId}
    />
  );
}

export function LineageBadge({ followsFrom, followedUpBy, taskId }: { followsFrom?: string | null; followedUpBy?: string[] | null; taskId: string }) {
  const tasks = useTaskStore((s) => s.tasks);
  const openTab = useAppStore((s) => s.openTab);
  if (followsFrom) {
    const parent = tasks[followsFrom];
    if (parent) {
      const text = `Follows from: ${parent.title}`;
      return (
        <button type="button" className="btn btn--ghost btn--sm" title={text} onClick={() => openTab({ id: parent.id, title: parent.title, type: 'task' })}>
          <Icon name="arrow-l" size="sm" color="inherit" />
          {text}
        </button>
      );
    }
    return (
      <span className="muted" aria-disabled="true" title={`Parent task ${followsFrom} no longer exists`}>
        Follows from {followsFrom} (parent deleted)
      </span>
    );
  }
  const children = followedUpBy
    ? followedUpBy.map((id) => tasks[id]).filter(Boolean)
    : Object.values(tasks)
        .filter((t) => t.followsFrom === taskId)
        .sort((a, b) => (a.createdAt < b.createdAt ? 1 : -1));
  if (children.length === 0) return null;
  return (
    <span style={{ display: 'inline-flex', gap: 4, alignItems: 'center' }}>
      <span className="muted">Followed up by:</span>
      {children.slice(0, 3).map((child) => (
        <button key={child.id} type="button" className="btn btn--ghost btn--sm" title={child.title} onClick={() => openTab({ id: child.id, title: child.title, type: 'task' })}>
          {child.title}
          <Icon name="chevron-r" size="sm" color="inherit" />
        </button>
      ))}
      {children.length > 3 && <span aria-label={`${children.length - 3} more follow-ups`}>+ {children.length - 3} more</span>}
    </span>
  );
}

export function AmendmentBanner({ events }: { events: unknown }) {
  const amendments = scopeAmendments(events);
  if (amendments.length === 0) return null;
  return (
    <div className="card" role="status" aria-live="polite">
      <div className="card__title">
        {amendments.length === 1 ? '1 mid-flight scope amendment' : `${amendments.length} mid-flight scope amendments`}
      </div>
      {amendments.map((a) => (
        <div key={`${a.timestamp}-${a.revision}`}>
          <time>{a.timestamp}</time> · {actorText(a.actor)} · {a.changeSummary || '(no change summary)'}
          {a.stageAtAmendment && ` · during ${a.stageAtAmendment}`}
        </div>
      ))}
    </div>
  );
}

// Keeps "--split-container-top" on the element at its top edge in pixels, so the divider's grip can
// sit at the window's vertical centre however the panel is scrolled or sized: measured again when
// the element is resized, the window resized or anything scrolled, at most once a frame, and
// written only when it changed.
function useTopEdgeProperty(ref: React.RefObject<HTMLDivElement | null>): void {
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return undefined;
    let frame = 0;
    let written = '';
    const measure = () => {
      frame = 0;
      const top = `${Math.round(el.getBoundingClientRect().top)}px`;
      if (top === written) return;
      written = top;
      el.style.setProperty('--split-container-top', top);
    };
    const schedule = () => {
      if (!frame) frame = requestAnimationFrame(measure);
    };
    measure();
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(schedule) : null;
    observer?.observe(el);
    window.addEventListener('resize', schedule);
    window.addEventListener('scroll', schedule, true);
    return () => {
      if (frame) cancelAnimationFrame(frame);
      observer?.disconnect();
      window.removeEventListener('resize', schedule);
      window.removeEventListener('scroll', schedule, true);
    };
  }, [ref]);
}

export function SplitContainer({
  taskId,
  stage,
  label,
  showTerminal,
  terminal,
  content,
}: {
  taskId: string;
  stage: string;
  label: string;
  showTerminal: boolean;
  terminal: ReactNode;
  content: ReactNode;
}) {
  const percent = useTabUiStore((s) => s.splitPercents[`${taskId}:${stage}`] ?? DEFAULT_SPLIT[stage] ?? 40);
  const container = useRef<HTMLDivElement>(null);
  useTopEdgeProperty(container);

  const onMouseDown = (event: React.MouseEvent) => {
    event.preventDefault();
    const el = container.current;
    if (!el) return;
    document.body.dataset.splitDragging = '';
    let frame = 0;
    let pending: number | null = null;
    const onMove = (move: MouseEvent) => {
      const rect = el.getBoundingClientRect();
      pending = splitPercentAt(move.clientX, rect.left, rect.width);
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        if (pending !== null) useTabUiStore.getState().setSplitPercent(taskId, stage, pending);
      });
    };
    const onUp = () => {
      if (frame) cancelAnimationFrame(frame);
      document.removeEventListener('mousemove', onMove);
      document.removeEventListener('mouseup', onUp);
      delete document.body.dataset.splitDragging;
    };
    document.addEventListener('mousemove', onMove);
    document.addEventListener('mouseup', onUp);
  };

  return (
    <div className="split" ref={container} style={{ ['--split-percent' as string]: `${percent}%` }}>
      <div className="split__terminal" hidden={!showTerminal}>
        {terminal}
      </div>
      {showTerminal && (
        <div
          className="split__divider"
          role="separator"
          aria-orientation="vertical"
          aria-label={label}
          aria-valuenow={Math.round(percent)}
          onMouseDown={onMouseDown}
        >
          <span className="split__grip" aria-hidden="true" />
        </div>
      )}
      <div className="split__content">{content}</div>
    </div>
  );
}

export function TerminalBar({ taskId, status, text }: { taskId: string; status: string; text: string }) {
  const expanded = useTabUiStore((s) => s.terminalExpanded[taskId] ?? true);
  const toggle = () => useTabUiStore.getState().setTerminalExpanded(taskId, !expanded);
  return (
    <div
      className="terminal-bar"
      role="button"
      tabIndex={0}
      aria-expanded={expanded}
      data-status={status}
      onClick={toggle}
      onKeyDown={onActivateKey(() => toggle())}
    >
      <Icon name="chevron-r" size="sm" color="inherit" />
      {text}
    </div>
  );
}

export function AgentFailedCard({
  stage,
  phase,
  exitCode,
  failedAt,
  retryAttempt,
  maxRetries,
  onRetry,
  onViewLogs,
  onAbortTask,
}: {
  stage: string;
  phase?: number;
  exitCode?: number | null;
  failedAt?: number;
  retryAttempt?: number;
  maxRetries?: number;
  onRetry: () => void;
  onViewLogs: () => void;
  onAbortTask?: () => void;
}) {
  const [shownAt] = useState(() => failedAt ?? Date.now());
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 30_000);
    return () => clearInterval(timer);
  }, []);
  const retry = retryLine(retryAttempt, maxRetries);
  return (
    <div className="card card--error" role="alert" aria-live="assertive">
      <div className="card__title">
        <Icon name="error" size="sm" color="error" /> {capitalise(stage)} {phase !== undefined ? `phase ${phase} failed` : 'agent failed'}
      </div>
      {retry && <div>{retry}</div>}
      <div>{exitCode === undefined || exitCode === null ? 'Aborted by user' : `Exited with code ${exitCode}`}</div>
      <div className="muted">{sinceText(now - shownAt)}</div>
      <div style={{ display: 'flex', gap: 8 }}>
        <Button size="sm" onClick={onRetry}>
          Retry Stage
        </Button>
        <Button size="sm" variant="ghost" onClick={onViewLogs}>
          View Logs
        </Button>
        {onAbortTask && (
          <Button size="sm" variant="danger" onClick={onAbortTask}>
            Abort Task
          </Button>
        )}
      </div>
    </div>
  );
}

export function StoppedBanner({ stage, onResume }: { stage: string; onResume: () => void }) {
  return (
    <div className="card" role="status" aria-live="polite">
      <div className="card__title">
        <Icon name="stop" size="sm" /> {stoppedLabel(stage)} stopped
      </div>
      <div>The session ended. Resume to continue where it left off.</div>
      <div>
        <Button size="sm" variant="ghost" onClick={onResume}>
          Resume
        </Button>
      </div>
    </div>
  );
}

export function AutonomousCard({ stage, elapsedMs, expectedMs, onAbort }: { stage: string; elapsedMs: number; expectedMs: number; onAbort: () => void }) {
  if (elapsedMs < 2 * expectedMs) return null;
  return (
    <div className="card" role="status" aria-live="polite">
      <div className="card__title">
        <Icon name="warning" size="sm" color="warning" /> Running for {durationText(elapsedMs)} — expected ~{durationText(expectedMs)}
      </div>
      <div>{capitalise(stage)} agent is taking longer than usual</div>
      <div>
        <Button size="sm" variant="secondary" onClick={onAbort}>
          Abort
        </Button>
      </div>
    </div>
  );
}

export function RequestChangesDialog({
  open,
  onClose,
  onSubmit,
  taskTitle,
  stage,
  title = 'Request changes',
  submitLabel = 'Send feedback',
  initialFeedback = '',
}: {
  open: boolean;
  onClose: () => void;
  onSubmit: (feedback: string) => Promise<unknown>;
  taskTitle: string;
  stage: string;
  title?: string;
  submitLabel?: string;
  initialFeedback?: string;
}) {
  const [text, setText] = useState(initialFeedback);
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const area = useRef<HTMLTextAreaElement>(null);

  useLayoutEffect(() => {
    if (!open) return undefined;
    setText(initialFeedback);
    setSending(false);
    setError(null);
    const timer = setTimeout(() => {
      const el = area.current;
      if (!el) return;
      el.focus();
      el.setSelectionRange(el.value.length, el.value.length);
    }, 50);
    return () => clearTimeout(timer);
  }, [open, initialFeedback]);

  const submit = async () => {
    const feedback = text.trim();
    if (!feedback || sending) return;
    setSending(true);
    setError(null);
    try {
      await onSubmit(feedback);
      onClose();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setSending(false);
    }
  };

  return (
    <Modal open={open} onClose={onClose} label={title}>
      <h2 className="modal__title">{title}</h2>
      <p className="muted" data-recording-block="">
        {stage} · {taskTitle}
      </p>
      <label className="form-label" htmlFor="request-changes-feedback">
        Feedback for the agent
      </label>
      <textarea
        ref={area}
        id="request-changes-feedback"
        className="field__input"
        rows={6}
        placeholder="What should the agent change?"
        value={text}
        disabled={sending}
        onChange={(event) => setText(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === 'Enter' && (event.metaKey || event.ctrlKey)) {
            event.preventDefault();
            void submit();
          }
        }}
      />
      {error && (
        <p className="field__error" role="alert">
          {error}
        </p>
      )}
      <div className="modal__actions">
        <Button variant="secondary" disabled={sending} onClick={onClose}>
          Cancel
        </Button>
        <Button disabled={text.trim() === '' || sending} onClick={() => void submit()}>
          {sending ? 'Sending...' : submitLabel}
        </Button>
      </div>
    </Modal>
  );
}

export function useStaleFlag(displayed: number, disk: number, intervalMs = 6000): boolean {
  const [stale, setStale] = useState(false);
  useEffect(() => {
    if (displayed >= disk) {
      setStale(false);
      return undefined;
    }
    const timer = setTimeout(() => setStale(true), intervalMs);
    return () => clearTimeout(timer);
  }, [displayed, disk, intervalMs]);
  return stale;
}

// Where a stage's draft will show: waiting for the agent's first one, or, once the task is closed
// (finished, archived or cancelled) with none written, saying so instead of waiting for nothing.
export function NoDraftYet({ taskId, className }: { taskId: string | undefined; className: string }) {
  const closed = useTaskStore((s) => {
    const task = taskId ? s.tasks[taskId] : undefined;
    return task ? isClosedTask(task) : false;
  });
  if (closed) return <div className={className}>No draft was written before the task was closed.</div>;
  return (
    <div className={className}>
      <span className="pulse-dot" /> Waiting for first draft...
    </div>
  );
}

export function StaleBadge({ stale }: { stale: boolean }) {
  return (
    <span className="stale-badge" role="status" aria-live="polite" aria-hidden={!stale}>
      Showing older content — refreshing
    </span>
  );
}

export function KpiCard({
  count,
  label,
  ariaLabel,
  severity = 'neutral',
  expanded,
  onToggle,
}: {
  count: number;
  label: string;
  ariaLabel?: string;
  severity?: 'neutral' | 'warning';
  expanded: boolean;
  onToggle: () => void;
}) {
  return (
    <button
      type="button"
      className="kpi"
      data-severity={severity}
      aria-expanded={expanded}
      aria-label={ariaLabel ?? `${count} ${label}`}
      onClick={onToggle}
    >
      <span className="kpi__count">{count}</span>
      <span className="kpi__label">{label}</span>
      <Icon name="chevron-dn" size="sm" />
    </button>
  );
}
