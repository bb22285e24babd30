// The review panel's rules: file references in review text, what blocks an approval, the claims
// the builder confirms before approving over blockers, and the pre-filled change request.
import { parseSections } from '../../tasks/readers/sections';
import { reviewDigest, type Finding as ReportFinding, type ReviewReport } from '../../tasks/readers/review';

export interface FileRef {
  file: string;
  line: number | null;
}

export interface PayloadFinding {
  file?: string;
  line?: number | null;
  description?: string;
}

export interface ReviewPayload {
  verdict?: string;
  summary?: string;
  automatedChecks?: { name?: string; result?: string; detail?: string }[];
  acceptanceCriteria?: { acId?: string; text?: string; status?: string; evidence?: string }[];
  headlineFindings?: { severity?: string; impact?: string; sourceRef?: string }[];
  requiredChanges?: { text?: string; severityGroup?: string }[];
  securityFindings?: PayloadFinding[];
  codeQualityFindings?: PayloadFinding[];
  changeAnnotations?: { file?: string; note?: string }[];
  revision?: number;
}

// A path with a "/" and an extension of 1-8 letters or digits, or a bare file name with one of the
// extensions agents cite; then an optional ":<line>".
const FILE_REF =
  /((?:[A-Za-z0-9_./-]*\/[A-Za-z0-9_.-]*[A-Za-z0-9_-]\.[A-Za-z0-9]{1,8})|(?:[A-Za-z0-9_.-]*[A-Za-z0-9_-]\.(?:tsx|ts|jsx|js|rs|css|json|toml|md|sql|sh)))(?![A-Za-z0-9])(?::(\d{1,6})(?!\d))?/g;

export function fileReferences(text: string | null | undefined): FileRef[] {
  const out: FileRef[] = [];
  const seen = new Set<string>();
  for (const match of (text ?? '').matchAll(FILE_REF)) {
    const ref = { file: match[1], line: match[2] ? Number(match[2]) : null };
    const key = `${ref.file}:${ref.line ?? ''}`;
    if (seen.has(key)) continue;
    seen.add(key);
    out.push(ref);
  }
  return out;
}

export function refText(ref: FileRef): string {
  return ref.line === null ? ref.file : `${ref.file}:${ref.line}`;
}

export type TextPart = { kind: 'text'; text: string } | { kind: 'link'; text: string; ref: FileRef };

// The text cut into plain parts and links: each reference links its first free occurrence.
export function linkedParts(text: string): TextPart[] {
  const spans: { start: number; end: number; ref: FileRef }[] = [];
  for (const ref of fileReferences(text)) {
    const display = refText(ref);
    let from = 0;
    for (;;) {
      const at = text.indexOf(display, from);
      if (at < 0) break;
      const end = at + display.length;
      if (!spans.some((s) => at < s.end && end > s.start)) {
        spans.push({ start: at, end, ref });
        break;
      }
      from = at + 1;
    }
  }
  spans.sort((a, b) => a.start - b.start);
  const parts: TextPart[] = [];
  let at = 0;
  for (const span of spans) {
    if (span.start > at) parts.push({ kind: 'text', text: text.slice(at, span.start) });
    parts.push({ kind: 'link', text: text.slice(span.start, span.end), ref: span.ref });
    at = span.end;
  }
  if (at < text.length) parts.push({ kind: 'text', text: text.slice(at) });
  return parts;
}

// Where a scan finding's "View change" leads: its own reference, else a payload finding it names.
export function findingTarget(finding: Pick<ReportFinding, 'impact' | 'sourceRef'>, payload: ReviewPayload | null | undefined): FileRef | null {
  const own = fileReferences(`${finding.sourceRef ?? ''}\n${finding.impact}`)[0];
  if (own) return own;
  if (!payload) return null;
  const impact = finding.impact.toLowerCase();
  for (const candidate of [...(payload.securityFindings ?? []), ...(payload.codeQualityFindings ?? [])]) {
    if (typeof candidate?.file !== 'string' || candidate.file === '') continue;
    const last = candidate.file.split('/').pop()!.toLowerCase();
    const description = (candidate.description ?? '').trim().slice(0, 40).toLowerCase();
    if (impact.includes(last) || (description !== '' && impact.includes(description))) {
      const line = typeof candidate.line === 'number' && candidate.line > 0 ? candidate.line : null;
      return { file: candidate.file, line };
    }
  }
  return null;
}

export function hasBlockers(payload: ReviewPayload | null | undefined): boolean {
  if (!payload) return false;
  return (
    payload.verdict !== 'approve' ||
    (payload.automatedChecks ?? []).some((c) => c?.result === 'fail') ||
    (payload.acceptanceCriteria ?? []).some((c) => c?.status !== 'pass') ||
    (payload.headlineFindings ?? []).some((f) => f?.severity === 'critical') ||
    (payload.requiredChanges ?? []).length > 0
  );
}

// Whether the report as shown leaves nothing in the way: an approving verdict, no required change,
// nothing to address, no failed check and no unmet criterion. Only then may an empty list of
// required changes be read as "ready to advance".
export function readyToAdvance(report: ReviewReport): boolean {
  const criteria = report.acceptanceCriteriaSummary;
  return (
    report.verdictKind === 'approve' &&
    report.requiredChanges.length === 0 &&
    report.mustAddress.length === 0 &&
    !report.checks.some((c) => c.status === 'fail') &&
    (!criteria || criteria.checked >= criteria.total)
  );
}

export type ClaimKind = 'check' | 'criterion' | 'finding' | 'required-change' | 'spot-check';

export interface Claim {
  id: string;
  kind: ClaimKind;
  text: string;
  evidence: FileRef | null;
}

const MAX_CLAIMS = 6;
const MIN_CLAIMS = 3;

export function buildClaims(payload: ReviewPayload | null | undefined): Claim[] {
  if (!payload) return [];
  const claims: Omit<Claim, 'id'>[] = [];
  const first = (text: string | undefined) => fileReferences(text)[0] ?? null;
  for (const check of payload.automatedChecks ?? []) {
    if (check?.result !== 'fail') continue;
    const detail = (check.detail ?? '').trim();
    claims.push({ kind: 'check', text: detail ? `Failed check ${check.name ?? ''} — ${detail}` : `Failed check ${check.name ?? ''}`, evidence: first(check.detail) });
  }
  const criteria = payload.acceptanceCriteria ?? [];
  for (const c of criteria) {
    if (c?.status === 'pass') continue;
    claims.push({ kind: 'criterion', text: `Unmet criterion ${c?.acId ?? ''} — ${c?.text ?? ''}`, evidence: first(c?.evidence) });
  }
  for (const f of payload.headlineFindings ?? []) {
    if (f?.severity !== 'critical') continue;
    claims.push({ kind: 'finding', text: `Critical finding — ${f.impact ?? ''}`, evidence: first(`${f.sourceRef ?? ''}\n${f.impact ?? ''}`) });
  }
  for (const change of payload.requiredChanges ?? []) {
    claims.push({ kind: 'required-change', text: `Required change — ${change?.text ?? ''}`, evidence: first(change?.text) });
  }
  if (claims.length < MIN_CLAIMS) {
    const passed = criteria.filter((c) => c?.status === 'pass');
    const withEvidence = passed.filter((c) => (c.evidence ?? '').trim() !== '');
    const without = passed.filter((c) => (c.evidence ?? '').trim() === '');
    for (const c of [...withEvidence, ...without]) {
      if (claims.length >= MIN_CLAIMS) break;
      const evidence = (c.evidence ?? '').trim();
      claims.push({
        kind: 'spot-check',
        text: evidence ? `Criterion ${c.acId ?? ''} passed — ${c.text ?? ''} (evidence: ${evidence})` : `Criterion ${c.acId ?? ''} passed — ${c.text ?? ''}`,
        evidence: first(c.evidence),
      });
    }
  }
  return claims.slice(0, MAX_CLAIMS).map((claim, n) => ({ ...claim, id: `claim-${n}` }));
}

// The request-changes dialog starts from the reviewer's own "request changes" summary, if any.
export function initialChangeRequest(body: string | null | undefined): string {
  const summary = reviewDigest(parseSections(body)).summary?.trim();
  if (!summary) return '';
  const match = /^request\s+changes\s*[:\-—]?\s*/i.exec(summary);
  if (!match) return '';
  const rest = summary.slice(match[0].length).trim();
  return rest === '' ? summary : rest;
}

export type Tone = 'pass' | 'fail' | 'neutral';

export interface StatusCardModel {
  numerator: number;
  denominator: number;
  note: string;
  tone: 'pass' | 'fail';
}

export function checksCard(checks: { status: string }[]): StatusCardModel {
  const passed = checks.filter((c) => c.status === 'pass').length;
  const failing = checks.filter((c) => c.status === 'fail').length;
  const allPassed = checks.length > 0 && passed === checks.length;
  return {
    numerator: passed,
    denominator: checks.length,
    note: failing > 0 ? `${failing} failing` : allPassed ? 'all passed' : 'reported',
    tone: failing > 0 || !allPassed ? 'fail' : 'pass',
  };
}

export function criteriaCard(summary: { checked: number; total: number }): StatusCardModel {
  const unmet = summary.total - summary.checked;
  return {
    numerator: summary.checked,
    denominator: summary.total,
    note: unmet > 0 ? `${unmet} unmet` : summary.checked === summary.total && summary.total > 0 ? 'all met' : 'reported',
    tone: unmet > 0 ? 'fail' : 'pass',
  };
}

export function verdictTone(kind: string | undefined): Tone {
  return kind === 'approve' ? 'pass' : kind === 'request_changes' ? 'fail' : 'neutral';
}

// "<lines> lines · <n> sections" of the full report: each section's own content, line feeds + 1.
export function reportSize(sections: { content: string }[]): string {
  const lines = sections.reduce((n, s) => n + s.content.split('\n').length, 0);
  return `${lines} lines · ${sections.length} ${sections.length === 1 ? 'section' : 'sections'}`;
}

export const SEVERITY_BADGES: Record<string, { text: string; variant: 'error' | 'warning' | 'default' }> = {
  critical: { text: 'CRITICAL', variant: 'error' },
  recommended: { text: 'REC', variant: 'warning' },
  optional: { text: 'OPT', variant: 'default' },
};

export function plural(n: number, one: string, many = `${one}s`): string {
  return `${n} ${n === 1 ? one : many}`;
}
