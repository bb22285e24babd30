// The scope as a readable brief: what is being built, the workflow, one card per phase and the
// counters that open the criteria, checks and risks.
import { useEffect, useMemo, useState } from 'react';

import { TickBox } from '../../ui/controls';
import { Icon } from '../../ui/Icon';
import { Markdown } from '../markdown/Markdown';
import { stageLabel } from '../tasks/stages';
import { KpiCard, NoDraftYet, StaleBadge } from './Frame';
import { briefShown, previewModel, templateLabel } from './scopeModel';

export function WorkflowCard({ tier, template, stages }: { tier?: string; template?: string; stages: string[] }) {
  if (stages.length === 0) return null;
  return (
    <div className="workflow-card">
      <div style={{ display: 'flex', gap: 8 }}>
        {template && <span className="badge">{templateLabel(template)}</span>}
        {tier && <span className="badge" data-variant="active">{tier.charAt(0).toUpperCase() + tier.slice(1)}</span>}
      </div>
      <ol className="workflow-chips" aria-label="Workflow stages">
        {stages.map((stage, i) => (
          <li key={`${stage}-${i}`} style={{ display: 'inline-flex', alignItems: 'center', gap: 4 }}>
            {i > 0 && <span className="stage-connector" aria-hidden="true">›</span>}
            <span className="workflow-chip">
              <span className="workflow-chip__dot" />
              {stageLabel(stage)}
            </span>
          </li>
        ))}
      </ol>
    </div>
  );
}

type OpenList = 'criteria' | 'checks' | 'risks' | null;

export interface ScopePreviewProps {
  taskId?: string;
  content: string | null;
  revision: number;
  brief: string;
  body: string | null;
  workflow: { tier?: string; template?: string; stages: string[]; classified: boolean };
  technicalDetail: boolean;
  onToggleTechnicalDetail: () => void;
  stale?: boolean;
}

export function ScopePreview({ taskId, content, revision, brief, body, workflow, technicalDetail, onToggleTechnicalDetail, stale = false }: ScopePreviewProps) {
  const model = useMemo(() => previewModel(content), [content]);
  const shownBrief = useMemo(() => briefShown(brief, body, content), [brief, body, content]);
  const [open, setOpen] = useState<OpenList>(null);
  const [briefExpanded, setBriefExpanded] = useState(false);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') setOpen(null);
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);

  const header = (withSwitch: boolean) => (
    <div className="preview__header">
      <Icon name="scan" size="sm" />
      <span>Scope Preview</span>
      <StaleBadge stale={stale} />
      {withSwitch && (
        <label>
          <TickBox checked={technicalDetail} onTick={onToggleTechnicalDetail} />
          Show technical detail
        </label>
      )}
    </div>
  );

  if (!content && revision === 0) {
    return (
      <div className="preview">
        {header(false)}
        <NoDraftYet taskId={taskId} className="waiting" />
      </div>
    );
  }

  const toggle = (list: Exclude<OpenList, null>) => setOpen((current) => (current === list ? null : list));
  const warningRisk = model.risks.some((r) => r.severity === 'warning');
  const anyCount = model.criteria.length > 0 || model.checks > 0 || model.risks.length > 0;
  return (
    <div className="preview">
      {header(model.phases.some((p) => p.hasTechnicalDetail))}
      {shownBrief && (
        <section>
          <h3 className="preview__heading">
            <Icon name="edit" size="sm" /> Your Brief
          </h3>
          <div className="brief" data-collapsed={!briefExpanded || undefined} data-recording-block="">
            {shownBrief}
          </div>
          <button type="button" className="disclosure" aria-expanded={briefExpanded} onClick={() => setBriefExpanded((v) => !v)}>
            {briefExpanded ? 'Show less' : 'Show more'}
          </button>
        </section>
      )}
      {model.building?.content && (
        <section>
          <h2 className="preview__heading preview__heading--large">What We're Building</h2>
          <Markdown text={model.building.content} />
        </section>
      )}
      {model.outcome?.content && (
        <section>
          <h3 className="preview__heading">Expected Outcome</h3>
          <Markdown text={model.outcome.content} />
        </section>
      )}
      {model.outOfScope?.content && (
        <section>
          <h3 className="preview__heading">Out of Scope</h3>
          <Markdown text={model.outOfScope.content} />
        </section>
      )}
      {workflow.classified && workflow.stages.length > 0 && (
        <section>
          <h3 className="preview__heading">Workflow</h3>
          <WorkflowCard tier={workflow.tier} template={workflow.template} stages={workflow.stages} />
        </section>
      )}
      {model.phases.length > 0 && (
        <section style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
          <h3 className="preview__heading">Phase Outcomes</h3>
          {model.phases.map((phase) => (
            <article key={phase.number} className="phase-card">
              <span className="phase-card__kicker">
                PHASE {phase.number} OF {model.phases.length}
              </span>
              <span className="phase-card__title" data-recording-block="">
                {phase.title}
              </span>
              {phase.description && <Markdown text={phase.description} compact />}
              {technicalDetail && phase.hasTechnicalDetail && (
                <div style={{ display: 'flex', flexDirection: 'column', gap: 4 }}>
                  {phase.filesText && (
                    <div>
                      <span className="form-label">Files</span>
                      <Markdown text={phase.filesText} compact />
                    </div>
                  )}
                  {phase.verificationItems.length > 0 && (
                    <div>
                      <span className="form-label">Verification</span>
                      <ul className="check-list" data-recording-block="">
                        {phase.verificationItems.map((item, i) => (
                          <li key={i}>{item}</li>
                        ))}
                      </ul>
                    </div>
                  )}
                  {phase.estimatedEffort && (
                    <div>
                      <span className="form-label">Estimated effort</span> <span>{phase.estimatedEffort}</span>
                    </div>
                  )}
                </div>
              )}
            </article>
          ))}
        </section>
      )}
      {anyCount && (
        <div className="kpis" role="group" aria-label="Scope summary stats">
          {model.criteria.length > 0 && (
            <KpiCard count={model.criteria.length} label="criteria" ariaLabel={`${model.criteria.length} acceptance criteria`} expanded={open === 'criteria'} onToggle={() => toggle('criteria')} />
          )}
          {model.checks > 0 && (
            <KpiCard count={model.checks} label="checks" ariaLabel={`${model.checks} verification checks`} expanded={open === 'checks'} onToggle={() => toggle('checks')} />
          )}
          {model.risks.length > 0 && (
            <KpiCard
              count={model.risks.length}
              label="risks"
              ariaLabel={`${model.risks.length} risk flags`}
              severity={warningRisk ? 'warning' : 'neutral'}
              expanded={open === 'risks'}
              onToggle={() => toggle('risks')}
            />
          )}
        </div>
      )}
      {open === 'criteria' && (
        <section role="region" aria-label="Acceptance criteria">
          <h3 className="preview__heading">Acceptance Criteria</h3>
          <ul className="check-list" data-recording-block="">
            {model.criteria.map((c, i) => (
              <li key={i}>
                <span className="check-box">{c.met && <Icon name="check" size="sm" color="active" />}</span>
                {c.text}
              </li>
            ))}
          </ul>
        </section>
      )}
      {open === 'checks' && (
        <section role="region" aria-label="Verification checks">
          <h3 className="preview__heading">Verification Checks</h3>
          <ul className="check-list" data-recording-block="">
            {model.phases.flatMap((p) =>
              p.verificationItems.map((item, i) => (
                <li key={`${p.number}-${i}`}>
                  <span className="badge">P{p.number}</span>
                  {item}
                </li>
              )),
            )}
          </ul>
        </section>
      )}
      {open === 'risks' && (
        <section role="region" aria-label="Risk flags">
          <h3 className="preview__heading">Risk Flags</h3>
          <ul className="check-list" data-recording-block="">
            {model.risks.map((r, i) => (
              <li key={i}>
                <span className="risk-dot" data-severity={r.severity} />
                {r.text}
              </li>
            ))}
          </ul>
        </section>
      )}
    </div>
  );
}
