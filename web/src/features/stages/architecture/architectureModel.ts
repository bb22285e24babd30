// The architecture panel's rules: which pass the architect is in, the panel's state, the builder's
// draft answers (kept across reloads) and how a decision's answer reads.
import { readJson, readStorage, removeStorage, writeStorage } from '../../../app/stores/storage';
import { entries } from '../../tasks/eventLog';

export interface DecisionOption {
  label?: string;
  detail?: string;
  recommended?: boolean;
}

export interface Decision {
  id: string;
  what?: string;
  why?: string;
  options?: DecisionOption[];
}

export type Answer = { kind: 'option'; optionIndex: number } | { kind: 'freeform'; text: string };
export type Answers = Record<string, Answer>;

export interface ScorecardEntry {
  category?: string;
  label?: string;
  count?: number;
  items?: { name?: string; note?: string }[];
}

export interface PhaseCard {
  number?: number;
  title?: string;
  outcome?: string;
  files?: string[];
  verification?: string[];
  effort?: string;
}

export type Pass = 'decisions' | 'full';

export function passOf(intel: { pass?: unknown } | undefined, liveContent: string | null | undefined): Pass | null {
  if (intel?.pass === 'decisions' || intel?.pass === 'full') return intel.pass;
  const content = liveContent ?? '';
  if (content.trim() === '') return null;
  return content.includes('Implementation Phases') ? 'full' : 'decisions';
}

export type PanelState = 'awaiting_full' | 'awaiting_decisions' | 'approved' | 'running' | 'resume_only' | 'cold';

export function panelState(input: {
  awaitingApproval: boolean;
  pass: Pass | null;
  architectureStatus: string | undefined;
  running: boolean;
  liveRevision: number;
  hadSession: boolean;
}): PanelState {
  if (input.awaitingApproval) return input.pass === 'full' ? 'awaiting_full' : 'awaiting_decisions';
  if (input.architectureStatus === 'approved') return 'approved';
  if (input.running) return 'running';
  if (input.liveRevision > 0 || input.hadSession) return 'resume_only';
  return 'cold';
}

// The second pass is being drafted: the architect's newest start was the one after the decisions.
export function isDrafting(events: unknown, pass: Pass | null): boolean {
  if (pass !== 'decisions') return false;
  const starts = entries(events).filter(
    (e) => e.type === 'stage_agent_started' && e.stage === 'architecture' && ['approve_initial', 'autonomous', 'start'].includes(e.mode as string),
  );
  const newest = starts[starts.length - 1];
  return newest?.mode === 'approve_initial' || newest?.mode === 'autonomous';
}

// --- drafts ---

const DRAFTS_KEY = 'quorvel:arch-decision-drafts:';
const INDEX_KEY = 'quorvel:arch-decision-index:';

function isAnswer(value: unknown): value is Answer {
  if (!value || typeof value !== 'object') return false;
  const a = value as Record<string, unknown>;
  return (a.kind === 'option' && typeof a.optionIndex === 'number') || (a.kind === 'freeform' && typeof a.text === 'string');
}

export function normaliseAnswers(value: unknown): Answers {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return {};
  const out: Answers = {};
  for (const [id, answer] of Object.entries(value)) if (isAnswer(answer)) out[id] = answer;
  return out;
}

export function loadStoredDrafts(taskId: string): Answers {
  return normaliseAnswers(readJson(DRAFTS_KEY + taskId));
}

export function storeDrafts(taskId: string, answers: Answers): void {
  if (Object.keys(answers).length === 0) removeStorage(DRAFTS_KEY + taskId);
  else writeStorage(DRAFTS_KEY + taskId, JSON.stringify(answers));
}

export function loadDecisionIndex(taskId: string): number {
  const raw = readStorage(INDEX_KEY + taskId);
  const n = raw === null ? NaN : Number(raw);
  return Number.isInteger(n) && n >= 0 ? n : 0;
}

export function storeDecisionIndex(taskId: string, index: number): void {
  writeStorage(INDEX_KEY + taskId, String(index));
}

export function clearStoredDrafts(taskId: string): void {
  removeStorage(DRAFTS_KEY + taskId);
  removeStorage(INDEX_KEY + taskId);
}

// Typing: blank text removes the decision's answer; anything else is a free-form answer.
export function withFreeform(answers: Answers, id: string, text: string): Answers {
  const next = { ...answers };
  if (text.trim() === '') delete next[id];
  else next[id] = { kind: 'freeform', text };
  return next;
}

export function isAnswered(answer: Answer | undefined): boolean {
  return answer !== undefined && (answer.kind === 'option' || answer.text.trim() !== '');
}

// How a decision's answer reads once submitted: the free-form text, the chosen option, else the
// recommended (or first) option marked as such.
export function answerLabel(decision: Decision, answer: Answer | undefined): { text: string; recommended: boolean } {
  if (answer?.kind === 'freeform' && answer.text.trim() !== '') return { text: answer.text.trim(), recommended: false };
  const options = decision.options ?? [];
  if (answer?.kind === 'option' && options[answer.optionIndex]) return { text: options[answer.optionIndex].label ?? '', recommended: false };
  const fallback = options.find((o) => o.recommended) ?? options[0];
  return { text: fallback?.label ?? '', recommended: true };
}

export const ZOOM_MIN = 25;
export const ZOOM_MAX = 300;
export const ZOOM_DEFAULT = 50;
export const ZOOM_STEP = 25;

export function zoomBy(percent: number, steps: number): number {
  return Math.round(Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, percent + steps * ZOOM_STEP)) * 100) / 100;
}

