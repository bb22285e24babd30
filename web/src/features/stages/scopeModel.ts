// The scope panel's and scope preview's readings of the task and the scope text.
import { phaseOutcomes, isScopeComplete } from '../tasks/readers/plan';
import { labelledBlock, parseSections, verificationList, type Section } from '../tasks/readers/sections';

export type ScopeState = 'awaiting_full' | 'awaiting_initial' | 'approved' | 'running' | 'resume_only' | 'cold';

export function storyBriefOf(text: string | null | undefined): string {
  const section = parseSections(text).find((s) => s.heading === 'Story Brief');
  if (!section) return '';
  const parts: string[] = [];
  if (section.content.trim() !== '') parts.push(section.content);
  for (const sub of section.subsections) parts.push(`### ${sub.heading}\n\n${sub.content}`);
  return parts.join('\n\n');
}

const OUTPUT_HEADINGS = ['Scope Summary', "What We're Building", 'Expected Outcome', 'Phase Outcomes', 'Out of Scope'];

export function hasScopeOutput(liveRevision: number, body: string | null | undefined): boolean {
  if (liveRevision > 0) return true;
  return parseSections(body).some((s) => OUTPUT_HEADINGS.includes(s.heading));
}

export function hasFullScopeShape(content: string | null | undefined): boolean {
  return Boolean(content && content.trim() !== '' && isScopeComplete(parseSections(content)));
}

export function scopeState(input: {
  awaitingApproval: boolean;
  content: string | null | undefined;
  scopeStatus: string | undefined;
  running: boolean;
  liveRevision: number;
}): ScopeState {
  if (input.awaitingApproval) return hasFullScopeShape(input.content) ? 'awaiting_full' : 'awaiting_initial';
  if (input.scopeStatus === 'approved') return 'approved';
  if (input.running) return 'running';
  if (input.liveRevision > 0) return 'resume_only';
  return 'cold';
}

export interface Classification {
  tier?: string;
  template?: string;
  stages: string[];
  rationale?: string;
  suggestedNextStage?: string;
  fromEvent: boolean;
}

export function suggestedFrom(stages: string[]): string {
  return stages.find((s) => s !== 'scope') ?? 'design';
}

export function isClassified(c: Classification | null): c is Classification {
  return Boolean(c && c.tier && c.stages.length > 0);
}

export function alternativeStages(c: Classification | null): string[] {
  if (!isClassified(c)) return [];
  return c.stages.filter((s) => !['scope', 'review', 'release', c.suggestedNextStage].includes(s)).slice(0, 3);
}

const SYSTEM_LABELS: Record<string, string> = {
  linear: 'LIN',
  'github-issues': 'GH',
  jira: 'JIRA',
  'gitlab-issues': 'GL',
  sentry: 'SNT',
};

export function systemLabel(system: string): string {
  return SYSTEM_LABELS[system] ?? system.toUpperCase().slice(0, 4);
}

export const LINK_SYSTEMS = [
  { value: 'linear', label: 'Linear' },
  { value: 'github-issues', label: 'GitHub Issues' },
  { value: 'jira', label: 'JIRA' },
  { value: 'gitlab-issues', label: 'GitLab Issues' },
  { value: 'sentry', label: 'Sentry' },
];

// --- the preview ---

export interface Criterion {
  met: boolean;
  text: string;
}

export interface PreviewPhase {
  number: number;
  title: string;
  description: string;
  filesText?: string;
  verificationItems: string[];
  estimatedEffort?: string;
  hasTechnicalDetail: boolean;
}

export interface RiskFlag {
  severity: 'warning' | 'clear';
  text: string;
}

export interface PreviewModel {
  building?: Section;
  outcome?: Section;
  outOfScope?: Section;
  criteria: Criterion[];
  phases: PreviewPhase[];
  risks: RiskFlag[];
  checks: number;
}

function criteriaOf(section: Section | undefined): Criterion[] {
  if (!section) return [];
  const out: Criterion[] = [];
  for (const raw of section.content.split('\n')) {
    const line = raw.trim();
    const met = /^-\s*\[[xX]\]\s*(.+)$/.exec(line);
    const open = /^-\s*\[\s*\]\s*(.+)$/.exec(line);
    if (met) out.push({ met: true, text: met[1].trim() });
    else if (open) out.push({ met: false, text: open[1].trim() });
  }
  return out;
}

const WARNING_WORDS = /risk|warn|critical|block|missing/i;

function risksOf(section: Section | undefined): RiskFlag[] {
  if (!section) return [];
  const out: RiskFlag[] = [];
  for (const raw of section.content.split('\n')) {
    const line = raw.trim();
    const labelled = /^[-*]\s+\*\*([^*]+)\*\*(?::\s*|\s+)(.*)$/.exec(line);
    if (labelled) {
      const label = labelled[1].trim();
      out.push({ severity: WARNING_WORDS.test(label) ? 'warning' : 'clear', text: `${label}: ${labelled[2]}`.trim() });
      continue;
    }
    const bullet = /^[-*]\s+(.+)$/.exec(line);
    if (bullet) out.push({ severity: 'clear', text: bullet[1].trim() });
  }
  return out;
}

export function previewModel(content: string | null | undefined): PreviewModel {
  const sections = parseSections(content);
  const exact = (heading: string) => sections.find((s) => s.heading === heading);
  const outcomes = phaseOutcomes(content);
  const phaseSection = sections.find((s) => s.heading.toLowerCase().includes('implementation phases'));
  const phases: PreviewPhase[] = [];
  for (const sub of phaseSection?.subsections ?? []) {
    const match = /^Phase\s+(\d+):\s*(.+)$/.exec(sub.heading);
    if (!match) continue;
    const number = Number(match[1]);
    const filesText = labelledBlock(sub.content, 'Files');
    const verificationItems = verificationList(sub.content) ?? [];
    const estimatedEffort = labelledBlock(sub.content, 'Estimated effort');
    phases.push({
      number,
      title: match[2].trim(),
      description: outcomes.get(number) ?? labelledBlock(sub.content, 'Scope') ?? '',
      filesText,
      verificationItems,
      estimatedEffort,
      hasTechnicalDetail: Boolean(filesText) || verificationItems.length > 0 || Boolean(estimatedEffort),
    });
  }
  const riskSection = sections.find((s) => /risk|edge case/i.test(s.heading));
  return {
    building: exact("What We're Building"),
    outcome: exact('Expected Outcome'),
    outOfScope: exact('Out of Scope'),
    criteria: criteriaOf(exact('Acceptance Criteria')),
    phases,
    risks: risksOf(riskSection),
    checks: phases.reduce((n, p) => n + p.verificationItems.length, 0),
  };
}

export function briefShown(brief: string, body: string | null | undefined, content: string | null | undefined): string {
  if (brief.trim() !== '') return brief;
  for (const text of [body, content]) {
    if (text === null || text === undefined) continue;
    const found = storyBriefOf(text);
    if (found.trim() !== '') return found;
  }
  return '';
}

export function templateLabel(template: string): string {
  return template
    .split(/[-_]/)
    .filter(Boolean)
    .map((part) => part.charAt(0).toUpperCase() + part.slice(1))
    .join(' ');
}
