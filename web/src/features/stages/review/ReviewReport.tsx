// The reviewer's report at a glance (verdict, checks, criteria), the scan of what blocks, what is
// suggested and what was decided, the full report on demand, and the claims the builder confirms
// before approving over blockers.
import { useEffect, useMemo, useState, type ReactNode } from 'react';

import { useTabUiStore } from '../../../app/stores/tabUiStore';
import { Button } from '../../../ui/Button';
import { Badge, TickBox } from '../../../ui/controls';
import { Icon } from '../../../ui/Icon';
import { Modal } from '../../../ui/Modal';
import { renderInlineMarkdown } from '../../markdown/render';
import type { Finding, ReviewReport } from '../../tasks/readers/review';
import type { Section } from '../../tasks/readers/sections';
import { SectionCard } from '../SectionCard';
import {
  checksCard,
  criteriaCard,
  findingTarget,
  linkedParts,
  plural,
  readyToAdvance,
  refText,
  reportSize,
  SEVERITY_BADGES,
  verdictTone,
  type Claim,
  type FileRef,
  type ReviewPayload,
  type StatusCardModel,
} from './reviewModel';

export type Jump = (ref: FileRef) => void;

// Text with its file references as buttons that jump to the change.
export function LinkedText({ text, onJump }: { text: string; onJump?: Jump }) {
  if (!onJump) return <>{text}</>;
  return (
    <>
      {linkedParts(text).map((part, i) =>
        part.kind === 'text' ? (
          <span key={i}>{part.text}</span>
        ) : (
          <button key={i} type="button" className="link-button file-ref" aria-label={`View change at ${part.text}`} onClick={() => onJump(part.ref)}>
            {part.text}
          </button>
        ),
      )}
    </>
  );
}

function InlineText({ text }: { text: string }) {
  const html = useMemo(() => renderInlineMarkdown(text.replace(/</g, '&lt;').replace(/>/g, '&gt;')), [text]);
  return <span data-recording-block="" dangerouslySetInnerHTML={{ __html: html }} />;
}

function ViewChange({ target, onJump }: { target: FileRef | null; onJump?: Jump }) {
  if (!target || !onJump) return null;
  return (
    <Button size="sm" variant="ghost" aria-label={`View change at ${refText(target)}`} onClick={() => onJump(target)}>
      <Icon name="diff" size="sm" color="inherit" /> View change
    </Button>
  );
}

interface CardRow {
  key: string;
  id?: string;
  title: string;
  detail?: string;
  pass: boolean;
  suffix?: string;
}

function StatusCard({ label, model, rows, onJump }: { label: string; model: StatusCardModel; rows: CardRow[]; onJump?: Jump }) {
  const [expanded, setExpanded] = useState(false);
  return (
    <div className="status-card" data-tone={model.tone} aria-label={`${label} ${model.numerator} of ${model.denominator}, ${model.note}`} role="group">
      <button
        type="button"
        className="status-card__toggle"
        aria-expanded={expanded}
        aria-label={`${expanded ? 'Collapse' : 'Expand'} ${label}`}
        onClick={() => setExpanded(!expanded)}
      >
        <span>{label}</span>
        <strong>
          {model.numerator}/{model.denominator}
        </strong>
        <Icon name={expanded ? 'chevron-up' : 'chevron-dn'} size="sm" />
      </button>
      <div className="status-card__bar" aria-hidden="true">
        {Array.from({ length: model.denominator }, (_, i) => (
          <span key={i} data-segment={i < model.numerator ? 'passed' : 'failed'} />
        ))}
      </div>
      <div className="muted">{model.note}</div>
      {expanded && (
        <ul className="status-card__rows">
          {rows.map((row) => (
            <li key={row.key} data-pass={row.pass}>
              <span className="status-card__pip" data-pass={row.pass} aria-hidden="true" />
              {row.id && <code>{row.id}</code>} <span data-recording-block="">{row.title}</span>
              {row.suffix && <span className="muted"> {row.suffix}</span>}
              {row.detail && (
                <div className="muted" data-recording-block="">
                  <LinkedText text={row.detail} onJump={onJump} />
                </div>
              )}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

function Glance({ report, payload, onJump }: { report: ReviewReport; payload: ReviewPayload | null; onJump?: Jump }) {
  const tone = verdictTone(report.verdictKind);
  const criteria = report.acceptanceCriteriaSummary;
  const criteriaRows: CardRow[] =
    payload?.acceptanceCriteria && payload.acceptanceCriteria.length > 0
      ? payload.acceptanceCriteria.map((c, i) => ({
          key: `c${i}`,
          id: c.acId,
          title: c.text ?? '',
          pass: c.status === 'pass',
          suffix: c.status === 'pass' ? 'met' : 'unmet',
          detail: c.evidence?.trim() ? c.evidence : undefined,
        }))
      : (criteria?.items ?? []).map((item, i) => ({ key: `c${i}`, title: item.text, pass: item.checked, suffix: item.checked ? 'met' : 'unmet' }));
  return (
    <section className="glance" aria-label="Glance">
      {report.verdict ? (
        <div className="glance__verdict" data-tone={tone}>
          <Icon name={tone === 'fail' ? 'warning' : 'success'} size="md" color={tone === 'fail' ? 'warning' : 'active'} />
          <strong>{report.verdict}</strong>
          {report.rationale && (
            <span className="muted" data-recording-block="">
              {report.rationale}
            </span>
          )}
        </div>
      ) : (
        <div className="muted">No verdict written yet</div>
      )}
      {report.checks.length > 0 || criteria ? (
        <div className="glance__cards">
          {report.checks.length > 0 && (
            <StatusCard
              label="Checks"
              model={checksCard(report.checks)}
              rows={report.checks.map((c, i) => ({ key: `k${i}`, title: c.name, detail: c.detail, pass: c.status === 'pass' }))}
              onJump={onJump}
            />
          )}
          {criteria && <StatusCard label="Acceptance Criteria" model={criteriaCard(criteria)} rows={criteriaRows} onJump={onJump} />}
        </div>
      ) : (
        <div className="muted">{report.verdict ? 'Reviewer did not report checks or acceptance criteria.' : 'Awaiting reviewer report.'}</div>
      )}
    </section>
  );
}

function ScanCard({ title, sublabel, count, blocking, children }: { title: string; sublabel: string; count: number; blocking: boolean; children: ReactNode }) {
  return (
    <div className="scan-card">
      <div className="scan-card__header">
        <strong>{title}</strong>
        <span className="muted">{sublabel}</span>
        <span className="pill" data-kind={count === 0 ? 'empty' : blocking ? 'blocking' : 'neutral'} aria-label={plural(count, 'item')}>
          {count}
        </span>
      </div>
      {children}
    </div>
  );
}

function MoreButton({ hidden, one, many, onClick }: { hidden: number; one: string; many: string; onClick: () => void }) {
  if (hidden <= 0) return null;
  return (
    <button type="button" className="link-button" aria-label={`Show ${hidden} more ${hidden === 1 ? one : many}`} onClick={onClick}>
      + {hidden} more
    </button>
  );
}

function FindingList({
  findings,
  payload,
  onJump,
  expanded,
  onExpand,
  one,
  many,
}: {
  findings: Finding[];
  payload: ReviewPayload | null;
  onJump?: Jump;
  expanded: boolean;
  onExpand: () => void;
  one: string;
  many: string;
}) {
  const shown = expanded ? findings : findings.slice(0, 3);
  return (
    <>
      <ul className="scan-list">
        {shown.map((f, i) => {
          const badge = SEVERITY_BADGES[f.severity] ?? SEVERITY_BADGES.optional;
          return (
            <li key={i}>
              <Badge variant={badge.variant}>{badge.text}</Badge> <InlineText text={f.impact} /> <ViewChange target={findingTarget(f, payload)} onJump={onJump} />
            </li>
          );
        })}
      </ul>
      {!expanded && <MoreButton hidden={findings.length - 3} one={one} many={many} onClick={onExpand} />}
    </>
  );
}

function Scan({ report, payload, onJump }: { report: ReviewReport; payload: ReviewPayload | null; onJump?: Jump }) {
  const [open, setOpen] = useState({ must: false, suggestions: false, decisions: false });
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') setOpen({ must: false, suggestions: false, decisions: false });
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
  const awaiting = !report.verdict;
  const empty = (text: string) => <div className="muted">{awaiting ? 'Awaiting reviewer.' : text}</div>;
  const decisions = open.decisions ? report.decisions : report.decisions.slice(0, 3);
  return (
    <section className="scan" aria-label="Scan">
      <ScanCard title="Required Changes" sublabel="blocking" count={report.requiredChanges.length} blocking>
        {report.requiredChanges.length === 0 ? (
          empty(readyToAdvance(report) ? 'No changes required. Ready to advance.' : 'No required changes listed.')
        ) : (
          <ul className="scan-list">
            {report.requiredChanges.map((c, i) => {
              const target = findingTarget({ impact: c.text }, null);
              return (
                <li key={i}>
                  • <InlineText text={c.text} /> <ViewChange target={target} onJump={onJump} />
                </li>
              );
            })}
          </ul>
        )}
      </ScanCard>
      <ScanCard title="Must Address" sublabel="blocking" count={report.mustAddress.length} blocking>
        {report.mustAddress.length === 0 ? (
          empty('Nothing flagged.')
        ) : (
          <FindingList
            findings={report.mustAddress}
            payload={payload}
            onJump={onJump}
            expanded={open.must}
            onExpand={() => setOpen({ ...open, must: true })}
            one="must-address item"
            many="must-address items"
          />
        )}
      </ScanCard>
      <ScanCard title="Suggestions" sublabel="encouraged · optional" count={report.suggestions.length} blocking={false}>
        {report.suggestions.length === 0 ? (
          empty('No suggestions.')
        ) : (
          <FindingList
            findings={report.suggestions}
            payload={payload}
            onJump={onJump}
            expanded={open.suggestions}
            onExpand={() => setOpen({ ...open, suggestions: true })}
            one="suggestion"
            many="suggestions"
          />
        )}
      </ScanCard>
      <ScanCard title="Decisions" sublabel="noteworthy" count={report.decisions.length} blocking={false}>
        {report.decisions.length === 0 ? (
          empty('No noteworthy decisions logged this stage.')
        ) : (
          <>
            <ul className="scan-list">
              {decisions.map((d, i) => (
                <li key={i}>
                  • <InlineText text={d.text} />
                </li>
              ))}
            </ul>
            {!open.decisions && <MoreButton hidden={report.decisions.length - 3} one="decision" many="decisions" onClick={() => setOpen({ ...open, decisions: true })} />}
          </>
        )}
      </ScanCard>
    </section>
  );
}

function DigDeeper({ taskId, sections }: { taskId: string; sections: Section[] }) {
  const open = useTabUiStore((s) => s.reviewDigOpen[taskId] ?? false);
  return (
    <section className="dig" aria-label="Dig deeper">
      <button type="button" className="dig__toggle" aria-expanded={open} onClick={() => useTabUiStore.getState().setReviewDigOpen(taskId, !open)}>
        <span aria-hidden="true">{open ? '◆' : '◇'}</span> <strong>Dig deeper</strong> <span className="muted">full reviewer report</span>{' '}
        <span className="muted">{reportSize(sections)}</span> <Icon name={open ? 'chevron-up' : 'chevron-dn'} size="sm" />
      </button>
      {open && (
        <div role="region" aria-label="Full reviewer report">
          {sections.map((section) => (
            <SectionCard key={section.heading} section={section} readOnly />
          ))}
        </div>
      )}
    </section>
  );
}

export function ReportView({ taskId, report, payload, onJump }: { taskId: string; report: ReviewReport; payload: ReviewPayload | null; onJump?: Jump }) {
  return (
    <div className="report" aria-label="Review at a glance" role="region">
      <Glance report={report} payload={payload} onJump={onJump} />
      <hr className="divider" />
      <Scan report={report} payload={payload} onJump={onJump} />
      {report.fullReport.length > 0 && (
        <>
          <hr className="divider" />
          <DigDeeper taskId={taskId} sections={report.fullReport} />
        </>
      )}
    </div>
  );
}

export function ClaimsDialog({
  open,
  claims,
  approving,
  onClose,
  onApprove,
  onJump,
}: {
  open: boolean;
  claims: Claim[];
  approving: boolean;
  onClose: () => void;
  onApprove: () => void;
  onJump: Jump;
}) {
  const [ticked, setTicked] = useState<Set<string>>(new Set());
  useEffect(() => {
    if (open) setTicked(new Set());
  }, [open]);
  const all = claims.every((c) => ticked.has(c.id));
  return (
    <Modal open={open} onClose={onClose} label="Confirm review claims">
      <h2 className="modal__title">Confirm before approving</h2>
      <p className="muted">Check each claim against the change, then mark it verified.</p>
      {claims.length === 0 ? (
        <p>The reviewer reported no specific claims. Read the changes, then approve.</p>
      ) : (
        <ul className="claims">
          {claims.map((claim) => (
            <li key={claim.id} data-kind={claim.kind}>
              <span data-recording-block="">{claim.text}</span>
              {claim.evidence && (
                <button
                  type="button"
                  className="link-button file-ref"
                  onClick={() => {
                    onClose();
                    onJump(claim.evidence!);
                  }}
                >
                  {refText(claim.evidence)}
                </button>
              )}
              <label className="claims__check">
                <TickBox
                  checked={ticked.has(claim.id)}
                  onTick={(tick) => {
                    const next = new Set(ticked);
                    if (tick) next.add(claim.id);
                    else next.delete(claim.id);
                    setTicked(next);
                  }}
                />
                Verified
              </label>
            </li>
          ))}
        </ul>
      )}
      <div className="modal__actions">
        <Button variant="ghost" disabled={approving} onClick={onClose}>
          Cancel
        </Button>
        <Button variant="accent" loading={approving} disabled={!all} onClick={onApprove}>
          Approve Review
        </Button>
      </div>
    </Modal>
  );
}
