// The scope's plan: implementation phases, completeness, and phase outcomes.
import {
  bulletText,
  labelledBlock,
  parseSections,
  topLevelContaining,
  verificationList,
  type Section,
} from './sections';

export interface PhasePlanEntry {
  number: number;
  title: string;
  scope: string;
  goals?: string;
  acceptanceCriteria?: string[];
}

const PHASE_HEADING = /^Phase\s+(\d+):\s*(.+)$/;

function phaseEntry(sub: Section): PhasePlanEntry | undefined {
  const match = PHASE_HEADING.exec(sub.heading);
  if (!match) return undefined;
  const goals = labelledBlock(sub.content, 'Scope') ?? (sub.content.trim() === '' ? undefined : sub.content.trim());
  const entry: PhasePlanEntry = { number: Number(match[1]), title: match[2].trim(), scope: sub.content };
  if (goals !== undefined) entry.goals = goals;
  const criteria = verificationList(sub.content);
  if (criteria !== undefined) entry.acceptanceCriteria = criteria;
  return entry;
}

export function implementationPhases(body: string | null | undefined): PhasePlanEntry[] {
  const sections = parseSections(body);
  const phaseSection = topLevelContaining(sections, 'implementation phases');
  if (!phaseSection) return [];
  const fallback = new Map<number, PhasePlanEntry>();
  for (const section of sections) {
    if (section === phaseSection) continue;
    for (const sub of section.subsections) {
      const entry = phaseEntry(sub);
      if (entry && !fallback.has(entry.number)) fallback.set(entry.number, entry);
    }
  }
  const phases: PhasePlanEntry[] = [];
  for (const sub of phaseSection.subsections) {
    const entry = phaseEntry(sub);
    if (!entry) continue;
    const extra = fallback.get(entry.number);
    if (extra) {
      if (entry.goals === undefined && extra.goals !== undefined) entry.goals = extra.goals;
      if (entry.acceptanceCriteria === undefined && extra.acceptanceCriteria !== undefined) {
        entry.acceptanceCriteria = extra.acceptanceCriteria;
      }
    }
    phases.push(entry);
  }
  return phases;
}

export function isScopeComplete(sections: Section[]): boolean {
  return sections.some(
    (s) =>
      s.heading === 'Requirements' ||
      s.heading === 'Acceptance Criteria' ||
      s.heading.toLowerCase().includes('implementation phases'),
  );
}

const SEP = '[:\\-—–]';
const BOLD_OUTCOME = new RegExp(`^\\*\\*Phase\\s+(\\d+)(?:\\s*${SEP})?[^*]*\\*\\*\\s*[—–-]\\s*(.*)$`);
const PLAIN_OUTCOME = new RegExp(`^Phase\\s+(\\d+)\\s*${SEP}\\s*(.*)$`);

export function phaseOutcomes(body: string | null | undefined): Map<number, string> {
  const outcomes = new Map<number, string>();
  const section = topLevelContaining(parseSections(body), 'phase outcomes');
  if (!section) return outcomes;
  for (const line of section.content.split('\n')) {
    const bullet = bulletText(line);
    if (bullet === undefined) continue;
    const match = BOLD_OUTCOME.exec(bullet) ?? PLAIN_OUTCOME.exec(bullet);
    if (!match) continue;
    const outcome = match[2].trim();
    if (outcome) outcomes.set(Number(match[1]), outcome);
  }
  return outcomes;
}
