// The reviewer's report, read from its Markdown or taken from the structured report, and the short
// digest the architecture and review panels show.
import {
  bulletText,
  bulletTexts,
  findSection,
  findSectionExact,
  firstParagraphOf,
  parseSections,
  type Section,
} from './sections';

export interface RiskFlag {
  severity: 'high' | 'medium';
  description: string;
  sourceSection: string;
}

export interface ReviewDigest {
  summary?: string;
  riskFlags: RiskFlag[];
  decisions: { text: string }[];
}

function failLines(content: string): string[] {
  const out: string[] = [];
  for (const line of content.split('\n')) {
    const trimmed = line.trim();
    if (/^fail:/i.test(trimmed)) out.push(trimmed.slice(5).trim());
  }
  return out;
}

export function reviewDigest(sections: Section[]): ReviewDigest {
  const summarySection = findSection(sections, 'verdict', 'summary');
  const summary = summarySection ? firstParagraphOf(summarySection.content) : undefined;
  const riskFlags: RiskFlag[] = [];
  const add = (severity: RiskFlag['severity'], description: string, sourceSection: string) => {
    if (description) riskFlags.push({ severity, description, sourceSection });
  };
  for (const section of sections) {
    for (const text of failLines(section.content)) add('high', text, section.heading);
    for (const sub of section.subsections) for (const text of failLines(sub.content)) add('high', text, sub.heading);
  }
  const required = findSection(sections, 'required changes');
  if (required) for (const text of bulletTexts(required.content)) add('high', text, required.heading);
  const listed = (section: Section | undefined, other: RiskFlag['severity']) => {
    if (!section) return;
    for (const line of section.content.split('\n')) {
      const trimmed = line.trim();
      if (/^fail:/i.test(trimmed)) add('high', trimmed.slice(5).trim(), section.heading);
      else {
        const bullet = bulletText(line);
        if (bullet) add(other, bullet, section.heading);
      }
    }
  };
  listed(findSection(sections, 'security'), 'high');
  listed(findSection(sections, 'performance'), 'medium');
  const decisionSection = findSection(sections, 'decisions made during implementation', 'key decisions');
  const decisions = decisionSection ? bulletTexts(decisionSection.content).map((text) => ({ text })) : [];
  return { summary, riskFlags, decisions };
}

// --- findings ---

export type Severity = 'critical' | 'recommended' | 'optional';

export interface Finding {
  severity: Severity;
  impact: string;
  sourceRef?: string;
}

const SEE_REF = /\s*[.,;]?\s*See\s+`([^`]*)`\s*(?:for\b[^.]*)?\.?\s*$/i;

export function headlineFinding(text: string): Finding {
  let severity: Severity = 'recommended';
  let rest = text;
  const bold = /\*\*\s*(critical|recommended|optional)\s*\*\*/i.exec(text);
  const plain = /\b(critical|recommended|optional)\b\s*(?::|—|–|-)/i.exec(text);
  if (bold) {
    severity = bold[1].toLowerCase() as Severity;
    rest = text.slice(bold.index + bold[0].length);
  } else if (plain) {
    severity = plain[1].toLowerCase() as Severity;
    rest = text.slice(plain.index + plain[1].length);
  }
  let impact = rest.replace(/^[\s:—–-]+/, '').trim().replace(/^\*\*\s+/, '');
  let sourceRef: string | undefined;
  const see = SEE_REF.exec(impact);
  if (see) {
    sourceRef = see[1].trim();
    impact = impact.slice(0, see.index).replace(/[.,;\s]+$/, '');
  }
  return sourceRef === undefined ? { severity, impact } : { severity, impact, sourceRef };
}

const FILE_REF = /[\w/.-]+\.[A-Za-z]+:\d+/;

function fileRef(text: string): string | undefined {
  return FILE_REF.exec(text)?.[0];
}

function* allSections(sections: Section[]): Generator<Section> {
  for (const section of sections) {
    yield section;
    yield* allSections(section.subsections);
  }
}

export function fallbackFindings(
  sections: Section[],
  requiredChanges: { text: string; sourceSection: string }[],
): { mustAddress: Finding[]; suggestions: Finding[] } {
  const candidates: Finding[] = requiredChanges.map((c) => ({ severity: 'critical', impact: c.text, sourceRef: c.sourceSection }));
  const security = findSection(sections, 'security');
  if (security && security.heading.trim().toLowerCase() !== 'security assessment') {
    for (const text of bulletTexts(security.content)) candidates.push({ severity: 'critical', impact: text, sourceRef: security.heading });
  }
  const performance = findSection(sections, 'performance');
  if (performance) {
    for (const text of bulletTexts(performance.content)) candidates.push({ severity: 'recommended', impact: text, sourceRef: performance.heading });
  }
  const prefixed: Finding[] = [];
  for (const section of allSections(sections)) {
    const heading = section.heading.toLowerCase();
    if (!heading.startsWith('code quality') && !heading.startsWith('security assessment')) continue;
    for (const text of bulletTexts(section.content)) {
      const match = /^(?:\*\*)?(CRITICAL|WARNING|INFO)(?:\*\*)?:(.+)$/i.exec(text);
      if (!match || !match[2].trim()) continue;
      const word = match[1].toUpperCase();
      const severity: Severity = word === 'CRITICAL' ? 'critical' : word === 'WARNING' ? 'recommended' : 'optional';
      prefixed.push({ severity, impact: match[2].trim(), sourceRef: section.heading });
    }
  }
  const prefixedRefs = new Set(prefixed.map((f) => fileRef(f.impact)).filter(Boolean));
  const kept = candidates.filter((f) => {
    const ref = fileRef(f.impact);
    return !ref || !prefixedRefs.has(ref);
  });
  const all = [...kept, ...prefixed];
  return {
    mustAddress: all.filter((f) => f.severity === 'critical').slice(0, 5),
    suggestions: all.filter((f) => f.severity !== 'critical').slice(0, 5),
  };
}

// --- the report ---

export interface ReviewCheck {
  name: string;
  status: 'pass' | 'fail' | 'unreported';
  detail?: string;
}

export interface ReviewReport {
  verdict?: string;
  verdictKind?: 'approve' | 'request_changes';
  rationale?: string;
  checks: ReviewCheck[];
  acceptanceCriteriaSummary?: { checked: number; total: number; items: { checked: boolean; text: string }[] };
  requiredChanges: { text: string; sourceSection: string }[];
  mustAddress: Finding[];
  suggestions: Finding[];
  decisions: { text: string }[];
  fullReport: Section[];
}

const KNOWN_REVIEW_HEADINGS = new Set([
  'verdict', 'summary', 'headline findings', 'required changes', 'risks', 'security', 'security assessment',
  'performance', 'files reviewed', 'test coverage', 'code quality', 'notes', 'recommendations',
  'overall assessment', 'approvals', 'review',
]);

export function verdictKindOf(verdict: string | undefined): ReviewReport['verdictKind'] {
  if (!verdict) return undefined;
  if (/\bAPPROVE\b/i.test(verdict)) return 'approve';
  if (/\bREQUEST\s+CHANGES\b/i.test(verdict)) return 'request_changes';
  if (/^\s*PASS\b/i.test(verdict)) return 'approve';
  if (/^\s*FAIL\b/i.test(verdict)) return 'request_changes';
  return undefined;
}

function readVerdict(section: Section | undefined): { verdict?: string; rationale?: string } {
  if (!section) return {};
  const content = section.content;
  const line = content.split('\n').find((l) => /^\s*\*\*Verdict:\*\*/.test(l));
  if (line) {
    const verdict = line.replace(/^\s*\*\*Verdict:\*\*/, '').trim();
    const paragraphs = content.trim().split(/\n\s*\n/);
    const rationale = paragraphs
      .map((p) => p.trim())
      .find((p) => p !== '' && !p.startsWith('#') && !p.split('\n').every((l) => /^\s*\*\*[^*]+:\*\*/.test(l)));
    return { verdict, rationale };
  }
  const paragraph = firstParagraphOf(content);
  if (!paragraph) return {};
  const split = /[.!?](?=\s)/.exec(paragraph);
  if (!split) return { verdict: paragraph };
  const rest = paragraph.slice(split.index + 1).trim();
  return { verdict: paragraph.slice(0, split.index + 1).trim(), rationale: rest === '' ? undefined : rest };
}

function tableRows(content: string): string[][] {
  const lines = content.split('\n');
  const start = lines.findIndex((l) => l.trim().startsWith('|'));
  if (start < 0) return [];
  const rows: string[][] = [];
  for (let i = start + 2; i < lines.length; i += 1) {
    const line = lines[i].trim();
    if (!line.startsWith('|')) break;
    const inner = line.replace(/^\|/, '').replace(/\|$/, '');
    rows.push(inner.split('|').map((cell) => cell.trim()));
  }
  return rows;
}

function readChecks(section: Section | undefined): ReviewCheck[] {
  if (!section) return [];
  const checks: ReviewCheck[] = [];
  for (const cells of tableRows(section.content)) {
    if (!cells[0]) continue;
    const second = cells[1] ?? '';
    const status = /^PASS/i.test(second) ? 'pass' : /^FAIL/i.test(second) ? 'fail' : 'unreported';
    checks.push(cells[2] !== undefined ? { name: cells[0], status, detail: cells[2] } : { name: cells[0], status });
  }
  return checks;
}

function readCriteria(section: Section | undefined): ReviewReport['acceptanceCriteriaSummary'] {
  if (!section) return undefined;
  const count = /\(\s*(\d+)\s*\/\s*(\d+)\s*passed\s*\)/i.exec(section.heading);
  const items: { checked: boolean; text: string }[] = [];
  for (const line of section.content.split('\n')) {
    const bullet = bulletText(line);
    const match = bullet ? /^\[([ xX])\]\s+(.*)$/.exec(bullet) : null;
    if (!match) continue;
    const text = match[2].replace(/^AC-\d+:\s*/i, '').replace(/\s—\s(?=(PASS|FAIL)\b).*$/, '').trim();
    items.push({ checked: match[1].toLowerCase() === 'x', text });
  }
  if (!count && items.length === 0) return undefined;
  const checked = count ? Number(count[1]) : items.filter((i) => i.checked).length;
  const total = count ? Number(count[2]) : items.length;
  return { checked, total, items };
}

function readRequiredChanges(sections: Section[]): { text: string; sourceSection: string }[] {
  const section = findSection(sections, 'required changes');
  if (!section) return [];
  const out: { text: string; sourceSection: string }[] = [];
  for (const line of section.content.split('\n')) {
    const match = /^(?:[-*]|\d+\.)\s+(.*)$/.exec(line.trim());
    if (match && match[1].trim()) out.push({ text: match[1].trim(), sourceSection: section.heading });
  }
  return out;
}

function hasText(section: Section): boolean {
  return section.content.trim() !== '' || section.subsections.some(hasText);
}

function fullReportOf(sections: Section[]): Section[] {
  return sections.filter((s) => KNOWN_REVIEW_HEADINGS.has(s.heading.trim().toLowerCase()) && hasText(s));
}

export function readReviewReport(markdown: string | null | undefined): ReviewReport {
  const sections = parseSections(markdown);
  const { verdict, rationale } = readVerdict(findSectionExact(sections, 'Verdict') ?? findSectionExact(sections, 'Summary'));
  const area = sections.filter((s) => ['verdict', 'summary', 'review'].includes(s.heading.trim().toLowerCase()));
  const areaSub = (prefix: string) =>
    area.flatMap((s) => s.subsections).find((sub) => sub.heading.toLowerCase().startsWith(prefix));
  const requiredChanges = readRequiredChanges(sections);
  let mustAddress: Finding[];
  let suggestions: Finding[];
  const headline = sections.find((s) => s.level === 2 && s.heading.trim().toLowerCase() === 'headline findings');
  if (headline) {
    const findings = bulletTexts(headline.content)
      .map(headlineFinding)
      .filter((f) => f.impact !== '')
      .slice(0, 5);
    mustAddress = findings.filter((f) => f.severity === 'critical');
    suggestions = findings.filter((f) => f.severity !== 'critical');
  } else {
    ({ mustAddress, suggestions } = fallbackFindings(sections, requiredChanges));
  }
  return {
    verdict,
    verdictKind: verdictKindOf(verdict),
    rationale,
    checks: readChecks(areaSub('automated checks')),
    acceptanceCriteriaSummary: readCriteria(areaSub('acceptance criteria')),
    requiredChanges,
    mustAddress,
    suggestions,
    decisions: reviewDigest(sections).decisions,
    fullReport: fullReportOf(sections),
  };
}

export interface StructuredReview {
  verdict?: string;
  summary?: string;
  automatedChecks?: { name: string; result: string; detail?: string }[];
  acceptanceCriteria?: { acId?: string; text: string; status: string; evidence?: string }[];
  headlineFindings?: { severity: string; impact: string; sourceRef?: string }[];
  requiredChanges?: { text: string; severityGroup?: string }[];
  decisions?: string[];
}

export function reviewFromStructured(payload: StructuredReview, markdown: string | null | undefined): ReviewReport {
  const criteria = payload.acceptanceCriteria ?? [];
  const findings: Finding[] = (payload.headlineFindings ?? []).map((f) => ({
    severity: f.severity === 'critical' ? 'critical' : f.severity === 'optional' ? 'optional' : 'recommended',
    impact: f.impact,
    sourceRef: f.sourceRef,
  }));
  const summary = payload.summary?.trim();
  return {
    verdict: payload.verdict === 'approve' ? 'APPROVE' : 'REQUEST CHANGES',
    verdictKind: payload.verdict === 'approve' ? 'approve' : (payload.verdict as ReviewReport['verdictKind']),
    rationale: summary ? summary : undefined,
    checks: (payload.automatedChecks ?? []).map((c) => ({
      name: c.name,
      status: c.result === 'pass' || c.result === 'fail' ? c.result : 'unreported',
      detail: c.detail,
    })),
    acceptanceCriteriaSummary:
      criteria.length === 0
        ? undefined
        : {
            checked: criteria.filter((c) => c.status === 'pass').length,
            total: criteria.length,
            items: criteria.map((c) => ({ checked: c.status === 'pass', text: c.text })),
          },
    requiredChanges: (payload.requiredChanges ?? []).map((c) => ({ text: c.text, sourceSection: c.severityGroup ?? '' })),
    mustAddress: findings.filter((f) => f.severity === 'critical'),
    suggestions: findings.filter((f) => f.severity !== 'critical'),
    decisions: (payload.decisions ?? []).map((text) => ({ text })),
    fullReport: fullReportOf(parseSections(markdown)),
  };
}
