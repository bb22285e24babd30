// Texts and rules of the new-task dialog: task types, difficulties, the title made from a
// description, and recognising an issue link pasted into the dialog.
import type { Difficulty } from '../stages';

export const TASK_TYPES = [
  { value: 'task', label: 'Task', description: 'Build something new — a feature, capability, or standalone piece of work.' },
  { value: 'bug', label: 'Bug', description: 'Something is broken — reproduce it, fix it, and verify the fix.' },
  { value: 'improvement', label: 'Improvement', description: 'Something works but could be better — refine existing behavior.' },
] as const;
export type TaskType = (typeof TASK_TYPES)[number]['value'];

export const DIFFICULTY_DESCRIPTIONS: Record<Difficulty, string> = {
  easy: 'A small, contained change — fast, efficient models run every stage.',
  medium: 'A standard feature — stronger models plan the scope, architecture, and implementation.',
  hard: 'A demanding change — frontier models draft the full scope and architecture.',
  epic: 'A large, high-stakes build — the strongest models plan, implement, and review.',
};

const SIZE_DIFFICULTY: Record<string, Difficulty> = { xs: 'easy', s: 'easy', m: 'medium', l: 'hard', xl: 'epic' };

export function difficultyForSize(size: string | null | undefined): Difficulty | undefined {
  if (size === null || size === undefined || size === '') return 'medium';
  return SIZE_DIFFICULTY[size];
}

export const ISSUE_SYSTEM_LABELS: Record<string, string> = {
  linear: 'Linear',
  'github-issues': 'GitHub',
  jira: 'JIRA',
  'gitlab-issues': 'GitLab',
};

export const MAX_TITLE = 80;

export function titleFromDescription(text: string): string {
  const trimmed = text.trim();
  if (trimmed === '') return '';
  if (trimmed.length <= MAX_TITLE && !trimmed.includes('\n')) return trimmed;
  const firstLine = trimmed.split('\n').map((l) => l.trim()).find((l) => l !== '') ?? '';
  const sentence = /^.*?\.(?=\s)/.exec(firstLine);
  const title = sentence ? sentence[0] : firstLine;
  return title.length > MAX_TITLE ? `${title.slice(0, 77)}...` : title;
}

export interface DetectedIssue {
  system: string;
  id: string;
  url?: string;
}

const SCHEME = '[hH][tT][tT][pP][sS]?://';
const PATTERNS: { re: RegExp; system: string; upper: boolean; url: boolean }[] = [
  { re: new RegExp(`^${SCHEME}linear\\.app/[^/\\s]+/issue/([A-Za-z]+-\\d+)`, 'i'), system: 'linear', upper: true, url: true },
  { re: new RegExp(`^${SCHEME}(?:www\\.)?github\\.com/[^/\\s]+/[^/\\s]+/issues/(\\d+)`, 'i'), system: 'github-issues', upper: false, url: true },
  { re: new RegExp(`^${SCHEME}[^/\\s]+\\.atlassian\\.net/browse/([A-Za-z]+-\\d+)`, 'i'), system: 'jira', upper: true, url: true },
  { re: new RegExp(`^${SCHEME}[^/\\s]+/(?:jira/)?browse/([A-Za-z]+-\\d+)`, 'i'), system: 'jira', upper: true, url: true },
  { re: new RegExp(`^${SCHEME}[^/\\s]+/\\S+?/-/issues/(\\d+)`, 'i'), system: 'gitlab-issues', upper: false, url: true },
  { re: /^([A-Z]+-\d+)$/, system: 'linear', upper: false, url: false },
];

export function detectIssue(text: string): DetectedIssue | undefined {
  const trimmed = text.trim();
  for (const pattern of PATTERNS) {
    const match = pattern.re.exec(trimmed);
    if (!match) continue;
    const id = pattern.upper ? match[1].toUpperCase() : match[1];
    return pattern.url ? { system: pattern.system, id, url: trimmed } : { system: pattern.system, id };
  }
  return undefined;
}

export function detectionHint(issue: DetectedIssue): string {
  return `${ISSUE_SYSTEM_LABELS[issue.system] ?? issue.system} issue detected -- ${issue.id}`;
}
