// What the implementation panes read from the task's event log: test runs and the quality gate,
// the manual test list of a phase and the builder's ticks on it, and each phase's context (what it
// produced and what was decided while it ran).
import { create } from 'zustand';

import { parseTimestamp } from '../../../app/observability/timestamps';
import { entries, numeric, type Entry } from '../../tasks/eventLog';

const text = (value: unknown): string => (typeof value === 'string' ? value : '');

export interface TestRun {
  phase: number;
  passed: number;
  failed: number;
  skipped: number;
  details: string;
  timestamp: string;
}

// Newest first, by position in the log; the entry's phase is an index, the run's phase a number.
export function testRuns(events: unknown): TestRun[] {
  return entries(events)
    .filter((e) => e.type === 'test_results')
    .map((e) => ({
      phase: (numeric(e.phase) ?? 0) + 1,
      passed: numeric(e.passed) ?? 0,
      failed: numeric(e.failed) ?? 0,
      skipped: numeric(e.skipped) ?? 0,
      details: text(e.details),
      timestamp: text(e.timestamp),
    }))
    .reverse();
}

export type GateKind = 'failing' | 'stale' | 'met' | 'awaiting';

export function gateLine(run: TestRun, currentPhase: number): { kind: GateKind; text: string } {
  if (run.failed > 0) return { kind: 'failing', text: 'Tests failing — phase blocked' };
  if (run.phase < currentPhase) return { kind: 'stale', text: `Tests stale — re-run for Phase ${currentPhase}` };
  if (run.passed > 0 && run.phase === currentPhase) return { kind: 'met', text: 'Quality gate met' };
  return { kind: 'awaiting', text: 'Awaiting test run' };
}

// The newest run of each phase, at most five.
export function recentRuns(runs: TestRun[]): TestRun[] {
  const seen = new Set<number>();
  const out: TestRun[] = [];
  for (const run of runs) {
    if (seen.has(run.phase)) continue;
    seen.add(run.phase);
    out.push(run);
    if (out.length === 5) break;
  }
  return out;
}

export function ageText(timestamp: string | undefined, now = Date.now()): string {
  const t = parseTimestamp(timestamp);
  if (!Number.isFinite(t)) return '';
  const seconds = Math.max(0, now - t) / 1000;
  if (seconds < 60) return 'just now';
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `${minutes}m ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h ago`;
  return `${Math.floor(hours / 24)}d ago`;
}

export interface ManualTestList {
  phase: number;
  phaseTitle: string;
  items: string[];
  timestamp?: string;
}

// The text items of a "manual_tests" entry (none for any other entry).
function manualTestItems(e: Entry): string[] {
  if (e.type !== 'manual_tests' || !Array.isArray(e.items)) return [];
  return (e.items as unknown[])
    .map((item) => (item && typeof item === 'object' ? (item as Entry).description : undefined))
    .filter((d): d is string => typeof d === 'string');
}

// The newest usable list of a phase index; an entry without text items is passed over.
export function manualTestList(events: unknown, phaseIndex: number): ManualTestList | undefined {
  const list = entries(events);
  for (let i = list.length - 1; i >= 0; i -= 1) {
    const e = list[i];
    if (numeric(e.phase) !== phaseIndex) continue;
    const items = manualTestItems(e);
    if (items.length === 0) continue;
    const timestamp = typeof e.timestamp === 'string' ? e.timestamp : undefined;
    return { phase: phaseIndex, phaseTitle: text(e.phase_title), items, ...(timestamp ? { timestamp } : {}) };
  }
  return undefined;
}

// Phase numbers (1-based) of every approved phase.
export function approvedPhaseNumbers(events: unknown): Set<number> {
  const out = new Set<number>();
  for (const e of entries(events)) {
    const phase = e.type === 'phase_approved' ? numeric(e.phase) : undefined;
    if (phase !== undefined) out.add(phase + 1);
  }
  return out;
}

// --- the builder's ticks on manual test lists ---

// Ticks belong to the list they were made on. After requested changes the agent posts the phase's
// list again, often with other items: the new list starts unticked, and an approval never sends
// ticks the builder made on items that are no longer on screen. A list posted again unchanged keeps
// its ticks.
export interface PhaseTicks {
  list: string;
  ticks: ReadonlySet<number>;
}

const EMPTY: ReadonlySet<number> = new Set();

const checkKey = (taskId: string, phaseIndex: number) => `${taskId}:phase:${phaseIndex}`;

const listIdentity = (items: readonly string[]) => JSON.stringify(items);

// The ticks of a phase on the list of these items; none when they were made on another list.
export function ticksOn(entry: PhaseTicks | undefined, items: readonly string[] | undefined): ReadonlySet<number> {
  return entry && items && entry.list === listIdentity(items) ? entry.ticks : EMPTY;
}

interface ManualTestChecksState {
  checks: Record<string, PhaseTicks>;
  setCheck: (taskId: string, phaseIndex: number, items: readonly string[], itemIndex: number, checked: boolean) => void;
  getChecks: (taskId: string, phaseIndex: number, items: readonly string[] | undefined) => ReadonlySet<number>;
  resetForPhase: (taskId: string, phaseIndex: number) => void;
  hydrateFromEvents: (taskId: string, events: unknown) => void;
  snapshotForPersistence: (taskId: string, phaseIndex: number, items: readonly string[] | undefined) => number[];
  reset: () => void;
}

export const useManualTestChecks = create<ManualTestChecksState>((set, get) => ({
  checks: {},
  setCheck: (taskId, phaseIndex, items, itemIndex, checked) =>
    set((s) => {
      const key = checkKey(taskId, phaseIndex);
      const next = new Set(ticksOn(s.checks[key], items));
      if (checked) next.add(itemIndex);
      else next.delete(itemIndex);
      return { checks: { ...s.checks, [key]: { list: listIdentity(items), ticks: next } } };
    }),
  getChecks: (taskId, phaseIndex, items) => ticksOn(get().checks[checkKey(taskId, phaseIndex)], items),
  resetForPhase: (taskId, phaseIndex) =>
    set((s) => {
      const checks = { ...s.checks };
      delete checks[checkKey(taskId, phaseIndex)];
      return { checks };
    }),
  // Ticks made in the page win over persisted ones; for a phase only its first persisted entry counts.
  // Persisted ticks were made on the phase's newest list before them; they show only while that list
  // is the one on screen.
  hydrateFromEvents: (taskId, events) => {
    const added: Record<string, PhaseTicks> = {};
    const current = get().checks;
    const lists = new Map<number, string>();
    for (const e of entries(events)) {
      const phase = numeric(e.phase);
      if (phase === undefined) continue;
      const items = manualTestItems(e);
      if (items.length > 0) lists.set(phase, listIdentity(items));
      if (e.type !== 'manual_tests_checks_persisted') continue;
      const key = checkKey(taskId, phase);
      const list = lists.get(phase);
      if (key in current || key in added || list === undefined) continue;
      const indices = Array.isArray(e.checked_indices) ? e.checked_indices.map(numeric) : [];
      added[key] = { list, ticks: new Set(indices.filter((n): n is number => n !== undefined && Number.isInteger(n) && n >= 0)) };
    }
    if (Object.keys(added).length > 0) set((s) => ({ checks: { ...s.checks, ...added } }));
  },
  snapshotForPersistence: (taskId, phaseIndex, items) => [...ticksOn(get().checks[checkKey(taskId, phaseIndex)], items)].sort((a, b) => a - b),
  // The ticks are the open project's: a task of the same id elsewhere (another clone) has its own.
  reset: () => set({ checks: {} }),
}));

// --- a phase's context ---

// "## Summary" and "## Files Changed" from the phase's completion, then the decisions made while it
// ran: those naming the phase, and unnamed ones timed between the end of the phase before and its own.
export function phaseContext(events: unknown, phase: number): string {
  const list = entries(events);
  const completions = (n: number) => list.filter((e) => e.type === 'phase_completed' && numeric(e.phase) === n);
  const stamped = (e: Entry | undefined) => (e && typeof e.timestamp === 'string' && e.timestamp !== '' ? e.timestamp : undefined);
  if (phase === 1 ? list.length === 0 : !completions(phase - 1).some(stamped) && !completions(phase).some(stamped)) return '';
  const sections: string[] = [];
  const completed = completions(phase)[0];
  if (completed) {
    const summary = text(completed.summary).trim();
    if (summary) sections.push(`## Summary\n\n${summary}`);
    const files = Array.isArray(completed.artifacts_created)
      ? completed.artifacts_created.filter((p): p is string => typeof p === 'string' && p.trim() !== '')
      : [];
    if (files.length > 0) sections.push(`## Files Changed\n\n${files.map((p) => `- \`${p}\``).join('\n')}`);
  }
  const newest = (items: Entry[]) => stamped(items[items.length - 1]);
  const start =
    phase > 1
      ? newest(completions(phase - 1))
      : stamped(list.find((e) => e.type === 'stage_advanced' && e.to === 'implementation')) ?? stamped(list[0]);
  const end = newest(completions(phase));
  const blocks: string[] = [];
  for (const e of list) {
    if (e.type !== 'decision') continue;
    const own = numeric(e.phase);
    if (own !== undefined) {
      if (own !== phase) continue;
    } else {
      const at = stamped(e);
      if (!at || (start && at < start) || (end && at >= end)) continue;
    }
    const decision = text(e.decision).trim();
    if (!decision) continue;
    const parts = [`### ${decision}`];
    const rationale = text(e.rationale).trim();
    if (rationale) parts.push(rationale);
    const alternatives = Array.isArray(e.alternatives_considered)
      ? e.alternatives_considered.filter((a): a is string => typeof a === 'string' && a.trim() !== '')
      : [];
    if (alternatives.length > 0) parts.push(`**Alternatives considered:**\n${alternatives.map((a) => `- ${a}`).join('\n')}`);
    blocks.push(parts.join('\n\n'));
  }
  if (blocks.length > 0) sections.push(`## Decisions\n\n${blocks.join('\n\n')}`);
  return sections.join('\n\n');
}

// The newest reported progress of a phase number, from the log.
export function loggedProgress(events: unknown, phase: number): { percentage: number; description: string } | undefined {
  const list = entries(events);
  for (let i = list.length - 1; i >= 0; i -= 1) {
    const e = list[i];
    if (e.type !== 'progress_report' || numeric(e.phase) !== phase) continue;
    return { percentage: numeric(e.percentage) ?? 0, description: text(e.description) };
  }
  return undefined;
}

// The rows of the progress pane's expanded phase: goals, context, acceptance criteria.
export function phaseDetail(plan: { goals?: string; acceptanceCriteria?: string[] } | undefined, context: string): string {
  const parts: string[] = [];
  const goals = plan?.goals?.trim();
  if (goals) parts.push(`## Goals\n\n${goals}`);
  if (context) parts.push(context);
  const criteria = plan?.acceptanceCriteria ?? [];
  if (criteria.length > 0) parts.push(`## Acceptance Criteria\n\n${criteria.map((c) => `- ${c}`).join('\n')}`);
  return parts.join('\n\n');
}
