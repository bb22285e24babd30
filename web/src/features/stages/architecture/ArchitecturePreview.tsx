// The architecture stage's right-hand pane: the decisions the architect asks the builder (a
// carousel), the drafting notice while the second pass runs, and the full architecture with its
// summary, diagram, scorecard and phases.
import { useEffect, useRef, useState } from 'react';

import { reportError } from '../../../app/observability/crashReporter';
import { Button } from '../../../ui/Button';
import { TickBox } from '../../../ui/controls';
import { Icon } from '../../../ui/Icon';
import { diagramId, renderDiagram } from '../../markdown/diagram';
import { Markdown } from '../../markdown/Markdown';
import { KpiCard, NoDraftYet, StaleBadge } from '../Frame';
import { buildingContext } from '../frameModel';
import {
  answerLabel,
  isAnswered,
  loadDecisionIndex,
  storeDecisionIndex,
  withFreeform,
  zoomBy,
  ZOOM_DEFAULT,
  ZOOM_MAX,
  ZOOM_MIN,
  type Answers,
  type Decision,
  type PhaseCard,
  type ScorecardEntry,
} from './architectureModel';

export const ADVANCE_AFTER_PICK_MS = 1000;

export function DecisionCarousel({ decisions, answers, onAnswersChange, persistId }: { decisions: Decision[]; answers: Answers; onAnswersChange: (a: Answers) => void; persistId: string }) {
  const [position, setPosition] = useState(() => loadDecisionIndex(persistId));
  const [flash, setFlash] = useState<number | null>(null);
  const pending = useRef<ReturnType<typeof setTimeout> | null>(null);
  const cancelPending = () => {
    if (pending.current) clearTimeout(pending.current);
    pending.current = null;
    setFlash(null);
  };
  useEffect(() => () => cancelPending(), []);
  const go = (p: number) => {
    cancelPending();
    setPosition(p);
    storeDecisionIndex(persistId, p);
  };

  if (decisions.length === 0) {
    return (
      <div className="carousel carousel--empty">
        <strong>No open decisions</strong>
        <p className="muted">The architecture is unambiguous. You can submit to generate the full plan.</p>
      </div>
    );
  }
  const count = decisions.length;
  const index = Math.min(position, count - 1);
  const decision = decisions[index];
  const answer = answers[decision.id];

  const pick = (optionIndex: number) => {
    cancelPending();
    onAnswersChange({ ...answers, [decision.id]: { kind: 'option', optionIndex } });
    setFlash(optionIndex);
    pending.current = setTimeout(() => {
      pending.current = null;
      setFlash(null);
      if (index < count - 1) {
        setPosition(index + 1);
        storeDecisionIndex(persistId, index + 1);
      }
    }, ADVANCE_AFTER_PICK_MS);
  };

  return (
    <div className="carousel">
      <div className="carousel__rail">
        <span>
          Decision {index + 1} of {count}
        </span>
        <Button size="sm" variant="ghost" aria-label="Previous decision" disabled={index === 0} onClick={() => go(index - 1)}>
          <Icon name="chevron-l" size="sm" color="inherit" />
        </Button>
        <Button size="sm" variant="ghost" aria-label="Next decision" disabled={index === count - 1} onClick={() => go(index + 1)}>
          <Icon name="chevron-r" size="sm" color="inherit" />
        </Button>
      </div>
      <div className="decision-card" data-recording-block="">
        <span className="muted">
          Decision {index + 1} of {count}
        </span>
        <h3>{decision.what}</h3>
        {decision.why && (
          <div>
            <span className="preview__heading">Why it matters</span>
            <p>{decision.why}</p>
          </div>
        )}
        <div className="decision-card__options">
          {(decision.options ?? []).map((option, i) => (
            <button
              key={i}
              type="button"
              className="decision-option"
              aria-pressed={answer?.kind === 'option' && answer.optionIndex === i}
              data-flash={flash === i || undefined}
              onClick={() => pick(i)}
            >
              <strong>{option.label}</strong>
              {option.recommended && <span className="badge" data-variant="active">Recommended</span>}
              {option.detail && <span className="muted">{option.detail}</span>}
            </button>
          ))}
        </div>
        <label className="form-label" htmlFor={`arch-decision-freeform-${decision.id}`}>
          Or answer in your own words <span className="muted">optional</span>
        </label>
        <textarea
          id={`arch-decision-freeform-${decision.id}`}
          className="field__input"
          rows={3}
          placeholder="Type your answer..."
          value={answer?.kind === 'freeform' ? answer.text : ''}
          onChange={(event) => {
            cancelPending();
            onAnswersChange(withFreeform(answers, decision.id, event.target.value));
          }}
        />
      </div>
      <div className="carousel__dots">
        {decisions.map((d, i) => {
          const answered = isAnswered(answers[d.id]);
          return (
            <button
              key={d.id}
              type="button"
              className="carousel__dot"
              data-state={i === index ? 'current' : answered ? 'answered' : 'pending'}
              aria-current={i === index || undefined}
              aria-label={`Go to decision ${i + 1}${answered ? ', answered' : ''}`}
              onClick={() => go(i)}
            />
          );
        })}
      </div>
      <p className="muted">Pick an option or type an answer · Submit Decisions at the top commits all</p>
    </div>
  );
}

type DiagramState = { status: 'loading' } | { status: 'rendered'; svg: string } | { status: 'error'; error: string };

export function ArchitectureDiagram({ diagram }: { diagram: string | null | undefined }) {
  const text = (diagram ?? '').trim();
  const [prefix] = useState(() => diagramId('arch-mermaid'));
  const [state, setState] = useState<DiagramState>({ status: 'loading' });
  const [zoom, setZoom] = useState(ZOOM_DEFAULT);
  const [fullscreen, setFullscreen] = useState(false);
  useEffect(() => {
    if (!text) return undefined;
    let current = true;
    setState({ status: 'loading' });
    renderDiagram(prefix, text).then(
      (svg) => current && setState({ status: 'rendered', svg }),
      (error) => {
        if (!current) return;
        console.error('Mermaid render failed:', error);
        reportError({ category: 'diagram.render', extra: { surface: 'arch-mermaid-hero' } }, error);
        const message = error instanceof Error ? error.message : String(error ?? '');
        setState({ status: 'error', error: message.trim() || 'Mermaid render failed' });
      },
    );
    return () => {
      current = false;
    };
  }, [prefix, text]);
  useEffect(() => {
    if (!fullscreen) return undefined;
    const onKey = (event: KeyboardEvent) => event.key === 'Escape' && setFullscreen(false);
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [fullscreen]);
  if (!text) return null;
  if (state.status === 'loading')
    return (
      <div className="diagram diagram--loading">
        <span className="pulse-dot" /> Rendering diagram...
      </div>
    );
  if (state.status === 'error')
    return (
      <div className="diagram diagram--error" role="status">
        <Icon name="warning" size="sm" color="warning" /> <strong>Diagram could not be rendered</strong>
        <p className="muted">The architecture summary and scorecard below are unaffected.</p>
        <code>{state.error}</code>
      </div>
    );
  return (
    <>
      {fullscreen && <div className="diagram__backdrop" onClick={() => setFullscreen(false)} />}
      <div className="diagram" data-fullscreen={fullscreen || undefined}>
        <div className="diagram__toolbar">
          <div role="group" aria-label="Zoom diagram">
            <Button size="sm" variant="ghost" aria-label="Zoom out" disabled={zoom <= ZOOM_MIN} onClick={() => setZoom(zoomBy(zoom, -1))}>
              −
            </Button>
            <Button size="sm" variant="ghost" aria-label="Reset zoom" onClick={() => setZoom(ZOOM_DEFAULT)}>
              {zoom}%
            </Button>
            <Button size="sm" variant="ghost" aria-label="Zoom in" disabled={zoom >= ZOOM_MAX} onClick={() => setZoom(zoomBy(zoom, 1))}>
              +
            </Button>
          </div>
          <Button size="sm" variant="ghost" onClick={() => setFullscreen(!fullscreen)}>
            <Icon name="fullscreen" size="sm" color="inherit" /> {fullscreen ? 'Exit fullscreen' : 'View fullscreen'}
          </Button>
        </div>
        <div className="diagram__canvas" data-testid="arch-mermaid-hero" style={{ ['--arch-canvas-width' as string]: `${zoom}%` }} dangerouslySetInnerHTML={{ __html: state.svg }} />
      </div>
    </>
  );
}

function Scorecard({ entries }: { entries: ScorecardEntry[] }) {
  const [open, setOpen] = useState<number | null>(null);
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => event.key === 'Escape' && setOpen(null);
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
  const shown = entries.filter((e) => (e.count ?? 0) > 0);
  if (shown.length === 0) return null;
  const expanded = open !== null ? shown[open] : null;
  return (
    <section>
      <h3 className="preview__heading">Work involved</h3>
      <div className="kpis" role="group" aria-label="Architecture work scorecard">
        {shown.map((entry, i) => (
          <KpiCard key={i} count={entry.count ?? 0} label={entry.label ?? ''} expanded={open === i} onToggle={() => setOpen(open === i ? null : i)} />
        ))}
      </div>
      {expanded && (
        <div role="region" aria-label={expanded.label ?? ''} className="scorecard__items" data-recording-block="">
          <h4>
            {expanded.label} ({expanded.count})
          </h4>
          <ul>
            {(expanded.items ?? []).map((item, i) => (
              <li key={i}>
                <code>{item.name}</code>
                {item.note && <span className="muted"> {item.note}</span>}
              </li>
            ))}
          </ul>
        </div>
      )}
    </section>
  );
}

function ContextCard({ text }: { text: string }) {
  if (!text.trim()) return null;
  return (
    <div className="card">
      <div className="card__title">What We're Building</div>
      <Markdown text={text} compact />
    </div>
  );
}

export function ArchitecturePreview({
  intel,
  whatWereBuilding,
  body,
  answers,
  onAnswersChange,
  drafting,
  technicalDetailExpanded,
  onTechnicalDetailToggle,
  isStale,
  taskId,
  readOnly = false,
}: {
  taskId: string;
  intel: Record<string, unknown> | undefined;
  whatWereBuilding?: string | null;
  body: string;
  answers: Answers;
  onAnswersChange: (answers: Answers) => void;
  drafting: boolean;
  technicalDetailExpanded: boolean;
  onTechnicalDetailToggle?: () => void;
  isStale: boolean;
  readOnly?: boolean;
}) {
  const context = buildingContext(whatWereBuilding, body);
  const pass = intel?.pass;
  const phases = Array.isArray(intel?.phases) ? (intel.phases as PhaseCard[]) : [];
  const decisions = Array.isArray(intel?.decisions) ? (intel.decisions as Decision[]) : [];
  const header = (
    <div className="preview__header">
      <Icon name="layers" size="sm" /> Architecture Preview
      <StaleBadge stale={isStale} />
      {pass === 'full' && phases.length > 0 && onTechnicalDetailToggle && (
        <label>
          <TickBox checked={technicalDetailExpanded} onTick={onTechnicalDetailToggle} /> Show technical detail
        </label>
      )}
    </div>
  );
  let content;
  if (pass === 'full') {
    const summary = typeof intel?.summary === 'string' ? intel.summary : '';
    content = (
      <>
        <ContextCard text={context} />
        {summary.trim() && (
          <section>
            <h3 className="preview__heading">Key architecture decisions</h3>
            <Markdown text={summary} />
          </section>
        )}
        <ArchitectureDiagram diagram={typeof intel?.diagram === 'string' ? intel.diagram : null} />
        <Scorecard entries={Array.isArray(intel?.scorecard) ? (intel.scorecard as ScorecardEntry[]) : []} />
        {technicalDetailExpanded && phases.length > 0 && (
          <section>
            <h3 className="preview__heading">Implementation phases</h3>
            {phases.map((phase, i) => (
              <div key={i} className="card" data-recording-block="">
                <span className="muted">
                  PHASE {phase.number} OF {phases.length}
                </span>
                <strong>{phase.title}</strong>
                {phase.outcome && <Markdown text={phase.outcome} compact />}
                {(phase.files ?? []).length > 0 && (
                  <div>
                    <span className="preview__heading">Files</span>
                    <ul>
                      {phase.files!.map((f) => (
                        <li key={f}>
                          <code>{f}</code>
                        </li>
                      ))}
                    </ul>
                  </div>
                )}
                {(phase.verification ?? []).length > 0 && (
                  <div>
                    <span className="preview__heading">Verification</span>
                    <ul>
                      {phase.verification!.map((v, j) => (
                        <li key={j}>{v}</li>
                      ))}
                    </ul>
                  </div>
                )}
                {phase.effort && (
                  <div>
                    <span className="preview__heading">Estimated effort</span> {phase.effort}
                  </div>
                )}
              </div>
            ))}
          </section>
        )}
      </>
    );
  } else if (pass !== 'decisions') {
    content = <NoDraftYet taskId={taskId} className="muted" />;
  } else if (drafting || readOnly) {
    content = (
      <>
        <ContextCard text={context} />
        {drafting && (
          <>
            <div className="banner">Pass 2 of 2 · Full architecture</div>
            <div className="muted">
              <span className="pulse-dot" /> Drafting the full architecture from your decisions...
            </div>
          </>
        )}
        <section>
          <h3 className="preview__heading">Decisions made</h3>
          {decisions.length === 0 ? (
            <p className="muted">No open decisions were raised.</p>
          ) : (
            <ul data-recording-block="">
              {decisions.map((d) => {
                const label = answerLabel(d, answers[d.id]);
                return (
                  <li key={d.id}>
                    <strong>{d.what}</strong> — {label.text}
                    {label.recommended && <span className="badge">recommended</span>}
                  </li>
                );
              })}
            </ul>
          )}
        </section>
      </>
    );
  } else {
    content = (
      <>
        <ContextCard text={context} />
        <div className="banner">Pass 1 of 2 · Decisions</div>
        <DecisionCarousel decisions={decisions} answers={answers} onAnswersChange={onAnswersChange} persistId={taskId} />
      </>
    );
  }
  return (
    <div className="preview" data-stage="architecture">
      {header}
      {content}
    </div>
  );
}
