// The stage panel frame's pure rules: split bounds, amendment reading, durations and texts.
import { findSectionExact, parseSections } from '../tasks/readers/sections';

export const DEFAULT_SPLIT: Record<string, number> = {
  scope: 40,
  design: 40,
  architecture: 40,
  implementation: 60,
  review: 40,
  release: 40,
};

export function splitBounds(width: number): [number, number] {
  if (width <= 0) return [30, 80];
  let lower = Math.max(30, (240 / width) * 100);
  let upper = Math.min(80, 100 - (380 / width) * 100);
  if (lower > upper) [lower, upper] = [upper, lower];
  return [lower, upper];
}

export function splitPercentAt(pointerX: number, left: number, width: number): number {
  const [lower, upper] = splitBounds(width);
  const percent = width > 0 ? ((pointerX - left) / width) * 100 : lower;
  return Math.min(upper, Math.max(lower, percent));
}

export interface Amendment {
  timestamp: string;
  revision: number;
  changeSummary: string;
  stageAtAmendment: string;
  actor: { kind: 'user' } | { kind: 'agent'; agentType: string; sessionId: string };
}

export function scopeAmendments(events: unknown): Amendment[] {
  if (!Array.isArray(events)) return [];
  const out: Amendment[] = [];
  for (const e of events as Record<string, unknown>[]) {
    if (!e || typeof e !== 'object' || e.type !== 'scope_amended_mid_stage') continue;
    if (typeof e.timestamp !== 'string' || e.timestamp === '') continue;
    const actor = e.actor as Record<string, unknown> | undefined;
    out.push({
      timestamp: e.timestamp,
      revision: typeof e.revision === 'number' ? e.revision : 0,
      changeSummary: typeof e.change_summary === 'string' ? e.change_summary : '',
      stageAtAmendment: typeof e.stage_at_amendment === 'string' ? e.stage_at_amendment : '',
      actor:
        actor && actor.kind === 'agent'
          ? {
              kind: 'agent',
              agentType: typeof actor.agentType === 'string' ? actor.agentType : '',
              sessionId: typeof actor.sessionId === 'string' ? actor.sessionId : '',
            }
          : { kind: 'user' },
    });
  }
  return out;
}

export function actorText(actor: Amendment['actor']): string {
  if (actor.kind === 'user') return 'you';
  const type = actor.agentType.trim();
  return type ? `the ${type} agent` : 'an agent';
}

const STOPPED_LABELS: Record<string, string> = {
  scope: 'Scoping',
  design: 'Designing',
  architecture: 'Planning',
  implementation: 'Implementing',
  review: 'Reviewing',
  release: 'Releasing',
};

export const capitalise = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

export function stoppedLabel(stage: string): string {
  return STOPPED_LABELS[stage] ?? capitalise(stage);
}

export function durationText(ms: number): string {
  const minutes = Math.floor(ms / 60_000);
  if (minutes < 60) return `${minutes} min`;
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  return rest === 0 ? `${hours} hr` : `${hours} hr ${rest} min`;
}

export function sinceText(ms: number): string {
  const seconds = Math.max(0, ms) / 1000;
  if (seconds < 60) return 'just now';
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return minutes === 1 ? '1 min ago' : `${minutes} min ago`;
  const hours = Math.floor(minutes / 60);
  return hours === 1 ? '1 hr ago' : `${hours} hr ago`;
}

export function retryLine(attempt?: number, max?: number): string | null {
  if (attempt === undefined || max === undefined) return null;
  return attempt >= max ? 'All retries exhausted' : `Retry ${attempt}/${max} failed`;
}

// The context card of the design and architecture previews: the given text, else the task
// document's own "What We're Building" section.
export function buildingContext(given: string | null | undefined, body: string | null | undefined): string {
  if (given && given.trim() !== '') return given;
  return findSectionExact(parseSections(body), "What We're Building")?.content ?? '';
}
