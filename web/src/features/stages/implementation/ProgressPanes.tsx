// The implementation stage's panes of what the builder checks before approving a phase: progress
// per phase with what each produced and decided, the latest automated test run against the phase's
// quality gate, and the manual test list the builder ticks off.
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';

import { useTabUiStore } from '../../../app/stores/tabUiStore';
import { TickBox } from '../../../ui/controls';
import { Icon } from '../../../ui/Icon';
import { moveTabFocus } from '../../../ui/keys';
import { useNow } from '../../../ui/useNow';
import { Markdown } from '../../markdown/Markdown';
import { renderInlineMarkdown } from '../../markdown/render';
import type { PhasePlanEntry } from '../../tasks/readers/plan';
import { StaleBadge } from '../Frame';
import { clockTime, drawnPhaseNumbers, senderText, type LoopBackEntry } from './implementationModel';
import {
  ageText,
  approvedPhaseNumbers,
  gateLine,
  loggedProgress,
  manualTestList,
  phaseContext,
  phaseDetail,
  recentRuns,
  testRuns,
  ticksOn,
  useManualTestChecks,
} from './progressModel';

function PhaseRow({
  number,
  label,
  state,
  stopped = false,
  pill,
  percent,
  description,
  expanded,
  onToggle,
  children,
}: {
  number: number;
  label: string;
  state: 'completed' | 'active' | 'pending';
  stopped?: boolean;
  pill?: ReactNode;
  percent: number;
  description?: string;
  expanded: boolean;
  onToggle: () => void;
  children?: ReactNode;
}) {
  return (
    <li className="phase-row" data-state={state}>
      <button type="button" className="phase-row__head" aria-expanded={expanded} aria-label={`Phase ${number}, ${label}, ${state}`} onClick={onToggle}>
        <span className="phase-row__mark" aria-hidden="true">
          {state === 'completed' ? <Icon name="check" size="sm" color="active" /> : state === 'active' && !stopped ? <span className="pulse-dot" /> : number}
        </span>
        <span className="phase-row__label" data-recording-block="">
          {label === `Phase ${number}` ? label : `Phase ${number} — ${label}`}
        </span>
        {pill}
        <span className="phase-row__percent">{state === 'active' && percent === 0 ? '—' : `${percent}%`}</span>
      </button>
      <div className="bar bar--small" role="progressbar" aria-label={`Phase ${number} progress`} aria-valuenow={percent} aria-valuemin={0} aria-valuemax={100}>
        <span style={{ width: `${percent}%` }} />
      </div>
      {state === 'active' && description && <div className="muted">{description}</div>}
      {expanded && <div className="phase-row__detail">{children}</div>}
    </li>
  );
}

const PHASE_PILLS: Record<string, string> = { awaiting_approval: 'awaiting', changes_requested: 'changes requested', approved: 'approved' };

// The phase under way: its status, or "running" while it is worked on; "stopped" where nothing can
// run on it any more (a closed task's read-only panel).
function phasePill(phaseStatus: string | undefined, stopped: boolean): ReactNode {
  const named = phaseStatus ? PHASE_PILLS[phaseStatus] : undefined;
  if (named) return <span className="pill" data-kind="neutral">{named}</span>;
  if (stopped) return <span className="pill" data-kind="neutral">stopped</span>;
  return <span className="pill" data-kind="running">running</span>;
}

export function ImplementationProgressPanel({
  taskId,
  completedPhases,
  totalPhases,
  events,
  livePhaseProgress,
  loopBackHistory,
  phaseOutcomes,
  phases,
  phaseStatus,
  isStale = false,
  stopped = false,
}: {
  taskId: string;
  completedPhases: number;
  totalPhases: number;
  events: unknown;
  livePhaseProgress?: Record<number, { percentage: number; description: string }>;
  loopBackHistory: unknown[];
  phaseOutcomes: Map<number, string>;
  phases: PhasePlanEntry[];
  phaseStatus?: string;
  isStale?: boolean;
  /** Nothing runs on the task any more: the phase or fix under way shows as stopped, not running. */
  stopped?: boolean;
}) {
  const E = completedPhases;
  const N = totalPhases > 0 ? totalPhases : 0;
  const percent = N > 0 ? Math.round((E / N) * 100) : 0;
  const activePhase = N > 0 && E < N ? E + 1 : null;
  const stored = useTabUiStore((s) => s.phaseExpanded[taskId]);
  const expandedSet = stored ?? (activePhase ? [activePhase] : []);
  const previous = useRef(E);
  const [openLoops, setOpenLoops] = useState<Set<number>>(new Set());

  // The phase just approved folds and the next one opens.
  useEffect(() => {
    if (E === previous.current + 1) {
      const ui = useTabUiStore.getState();
      const current = ui.getPhaseExpanded(taskId) ?? (E ? [E] : []);
      const next = current.filter((n) => n !== E);
      if (E < N) next.push(E + 1);
      ui.setPhaseExpandedSet(taskId, next);
    }
    previous.current = E;
  }, [E, N, taskId]);

  const toggle = (n: number) => {
    const ui = useTabUiStore.getState();
    if (!ui.getPhaseExpanded(taskId)) ui.setPhaseExpandedSet(taskId, expandedSet);
    ui.togglePhaseExpanded(taskId, n);
  };
  const history = loopBackHistory as LoopBackEntry[];

  return (
    <section className="pane" role="complementary" aria-label="Implementation progress">
      <div className="preview__header">
        <strong>Implementation Progress</strong>
        <StaleBadge stale={isStale} />
      </div>
      <div className="progress-line">
        <span>
          Phase {N > 0 ? Math.min(E + 1, N) : 1} of {N}
        </span>
        <span>{percent}%</span>
      </div>
      <div className="bar" role="progressbar" aria-label="Phase progress" aria-valuenow={E} aria-valuemin={0} aria-valuemax={N}>
        <span style={{ width: `${percent}%` }} />
      </div>
      {N === 0 && history.length === 0 ? (
        <div className="muted">No phases defined</div>
      ) : (
        <ul className="phase-rows">
          {drawnPhaseNumbers(N).map((n) => {
            const state = n <= E ? 'completed' : n === activePhase ? 'active' : 'pending';
            const live = livePhaseProgress?.[n];
            const logged = loggedProgress(events, n);
            const progress = state === 'completed' ? { percentage: 100, description: '' } : state === 'active' ? live ?? logged ?? { percentage: 0, description: '' } : { percentage: 0, description: '' };
            const outcome = phaseOutcomes.get(n);
            const detail = phaseDetail(
              phases.find((p) => p.number === n),
              phaseContext(events, n),
            );
            return (
              <PhaseRow
                key={n}
                number={n}
                label={outcome ?? `Phase ${n}`}
                state={state}
                stopped={stopped}
                pill={state === 'active' ? phasePill(phaseStatus, stopped) : undefined}
                percent={Math.round(progress.percentage)}
                description={progress.description}
                expanded={expandedSet.includes(n)}
                onToggle={() => toggle(n)}
              >
                {detail ? <Markdown text={detail} compact /> : <div className="muted">No context recorded yet.</div>}
              </PhaseRow>
            );
          })}
        </ul>
      )}
      {history.length > 0 && (
        <>
          <hr className="divider" />
          <ul className="phase-rows">
            {history.map((entry, i) => {
              const active = i === history.length - 1 && E < N;
              const open = openLoops.has(i);
              return (
                <li key={i} className="phase-row" data-state={active ? 'active' : 'completed'}>
                  <button
                    type="button"
                    className="phase-row__head"
                    aria-expanded={open}
                    aria-label={`Loopback fix from ${entry.fromStage ?? ''}, ${active ? 'active' : 'completed'}`}
                    onClick={() => {
                      const next = new Set(openLoops);
                      if (open) next.delete(i);
                      else next.add(i);
                      setOpenLoops(next);
                    }}
                  >
                    <span className="phase-row__mark" aria-hidden="true">
                      {active && !stopped ? <span className="pulse-dot" /> : active ? null : <Icon name="check" size="sm" color="active" />}
                    </span>
                    <span className="phase-row__label">Loopback fix (from {entry.fromStage ?? ''})</span>
                    {active && (stopped ? <span className="pill" data-kind="neutral">stopped</span> : <span className="pill" data-kind="running">running</span>)}
                  </button>
                  {open && (
                    <dl className="loop-detail" data-recording-block="">
                      <dt>Reason</dt>
                      <dd>{entry.reason ?? ''}</dd>
                      {entry.detail?.trim() && (
                        <>
                          <dt>Detail</dt>
                          <dd>{entry.detail}</dd>
                        </>
                      )}
                      <dt>Sent by</dt>
                      <dd>{senderText(entry.actor)}</dd>
                      <dt>When</dt>
                      <dd>{entry.occurredAt ?? ''}</dd>
                    </dl>
                  )}
                </li>
              );
            })}
          </ul>
        </>
      )}
    </section>
  );
}

const GATE_ICONS = { failing: 'warning', stale: 'info', met: 'success', awaiting: 'info' } as const;

export function TestResultsPanel({ events, currentPhase }: { events: unknown; currentPhase: number }) {
  const runs = useMemo(() => testRuns(events), [events]);
  const now = useNow();
  if (runs.length === 0) return null;
  const run = runs[0];
  const gate = gateLine(run, currentPhase);
  const recent = recentRuns(runs);
  return (
    <section className="pane" role="complementary" aria-label="Test results">
      <div className="gate-line" data-gate={gate.kind}>
        <Icon name={GATE_ICONS[gate.kind]} size="sm" color={gate.kind === 'failing' ? 'warning' : gate.kind === 'met' ? 'active' : 'default'} /> {gate.text}
      </div>
      <div className="preview__header">
        <strong>Automated Test Results</strong>
        <span className="muted">
          Phase {run.phase} · {ageText(run.timestamp, now)}
        </span>
      </div>
      <div className="metric-cards">
        <div className="metric-card">
          <span className="muted">Passed</span>
          <strong>{run.passed}</strong>
        </div>
        <div className="metric-card" data-failure={run.failed > 0 || undefined}>
          <span className="muted">Failed</span>
          <strong>{run.failed}</strong>
        </div>
        <div className="metric-card">
          <span className="muted">Skipped</span>
          <strong>{run.skipped}</strong>
        </div>
      </div>
      {run.details && (
        <pre className="test-details" data-recording-block="">
          {run.details}
        </pre>
      )}
      {recent.length >= 2 && (
        <>
          <h4 className="preview__heading">Recent Runs</h4>
          <ul className="recent-runs">
            {recent.map((r, i) => (
              <li key={i} data-failure={r.failed > 0 || undefined}>
                <span>Phase {r.phase}</span>
                <span>
                  {r.passed}·{r.failed}·{r.skipped}
                </span>
                <span className="muted">{ageText(r.timestamp, now)}</span>
              </li>
            ))}
          </ul>
        </>
      )}
    </section>
  );
}

// Inline code in a manual test step is a chip the page-wide copy handler copies.
function stepHtml(description: string): string {
  return renderInlineMarkdown(description.replace(/</g, '&lt;').replace(/>/g, '&gt;'), { copyableCode: true });
}

export function ManualTestsPanel({
  taskId,
  events,
  currentPhase,
  selectedPhase,
  readOnly,
  phaseStrip,
  onBackToCurrent,
}: {
  taskId: string;
  events: unknown;
  currentPhase: number;
  selectedPhase: number | null;
  readOnly?: boolean;
  phaseStrip?: ReactNode;
  onBackToCurrent?: () => void;
}) {
  const F = selectedPhase ?? currentPhase;
  const locked = readOnly ?? F !== currentPhase;
  const list = useMemo(() => manualTestList(events, F - 1), [events, F]);
  const entry = useManualTestChecks((s) => s.checks[`${taskId}:phase:${F - 1}`]);
  const checks = ticksOn(entry, list?.items);
  useEffect(() => {
    useManualTestChecks.getState().hydrateFromEvents(taskId, events);
  }, [taskId, events]);
  if (!list) return null;
  const checkedCount = list.items.filter((_, i) => checks.has(i)).length;
  const all = checkedCount === list.items.length;
  const time = clockTime(list.timestamp);
  return (
    <section className="pane" role="complementary" aria-label="Manual tests">
      <div className="preview__header">
        <strong>Manual Tests</strong>
        <span className="muted">
          {!locked && all && <Icon name="success" size="sm" color="active" />} {checkedCount} of {list.items.length} {locked ? 'archived' : 'checked'}
        </span>
      </div>
      {phaseStrip}
      <div className="muted">{list.phaseTitle ? `Phase ${F}: ${list.phaseTitle}` : `Phase ${F}`}</div>
      {locked && (
        <div className="muted">
          <Icon name="success" size="sm" color="active" /> Approved{time ? ` · ${time}` : ''}
          {onBackToCurrent && (
            <button type="button" className="link-button" onClick={onBackToCurrent}>
              Back to current
            </button>
          )}
        </div>
      )}
      <ol className="manual-tests">
        {list.items.map((item, i) => {
          const id = `manual-tests-step-${taskId}-${i}`;
          const checked = checks.has(i);
          return (
            <li key={i} data-checked={checked || locked || undefined}>
              <TickBox
                aria-labelledby={`${id}-text`}
                id={id}
                disabled={locked}
                checked={checked}
                onTick={(next) => useManualTestChecks.getState().setCheck(taskId, F - 1, list.items, i, next)}
              />
              <span
                id={`${id}-text`}
                data-recording-block=""
                onClick={(event) => {
                  if ((event.target as HTMLElement).closest('.manual-test-chip')) event.preventDefault();
                }}
                dangerouslySetInnerHTML={{ __html: `${i + 1}. ${stepHtml(item)}` }}
              />
            </li>
          );
        })}
      </ol>
    </section>
  );
}

export function ManualTestPhaseStrip({
  currentPhase,
  totalPhases,
  selectedPhase,
  events,
  onSelectPhase,
}: {
  currentPhase: number;
  totalPhases: number;
  selectedPhase: number | null;
  events: unknown;
  onSelectPhase: (phase: number) => void;
}) {
  if (totalPhases <= 0) return null;
  const approved = approvedPhaseNumbers(events);
  const inRange = (n: number | null): n is number => n !== null && n >= 1 && n <= totalPhases;
  // The one pill the Tab key reaches: the chosen phase, else the current one, else the first approved.
  const tabStop = inRange(selectedPhase) ? selectedPhase : inRange(currentPhase) ? currentPhase : Math.min(...[...approved].filter(inRange));
  return (
    <div className="phase-strip" role="tablist" aria-label="Manual test list phase navigator">
      {drawnPhaseNumbers(totalPhases).map((n) => {
        const isApproved = approved.has(n);
        const isCurrent = n === currentPhase && !isApproved;
        const selected = n === selectedPhase;
        const enabled = isApproved || n === currentPhase;
        return (
          <button
            key={n}
            type="button"
            role="tab"
            className="phase-pill"
            data-style={isApproved ? 'approved' : isCurrent ? 'current' : 'pending'}
            aria-selected={selected}
            aria-current={selected ? 'page' : undefined}
            tabIndex={n === tabStop ? 0 : -1}
            disabled={!enabled}
            onClick={() => enabled && onSelectPhase(n)}
            onKeyDown={(event) => {
              const next = moveTabFocus(event);
              if (next !== null) onSelectPhase(next + 1);
            }}
          >
            {isApproved && <Icon name="success" size="sm" color="active" />} Phase {n}
          </button>
        );
      })}
    </div>
  );
}
