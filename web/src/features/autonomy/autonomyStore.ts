// The memory behind the autonomy suggestion: how long each stage waited for the builder and whether
// the builder approved it or sent it back, across all tasks, and the stages for which the builder
// declined the suggestion. Kept in local storage.
import { create } from 'zustand';

import { readStorage, writeStorage } from '../../app/stores/storage';
import { isStage, type Stage } from '../tasks/stages';

export type GateOutcome = 'approved' | 'changes_requested';

export interface GateRecord {
  stage: Stage;
  decisionMs: number;
  outcome: GateOutcome;
}

export const AUTONOMY_STORAGE_KEY = 'quorvel:autonomy';
export const MAX_GATE_RECORDS = 200;
export const MAX_DECISION_MS = 86_400_000;
export const QUICK_DECISION_MS = 12_000;

function isGateRecord(value: unknown): value is GateRecord {
  if (!value || typeof value !== 'object') return false;
  const r = value as Record<string, unknown>;
  return (
    isStage(r.stage) &&
    typeof r.decisionMs === 'number' &&
    Number.isFinite(r.decisionMs) &&
    r.decisionMs >= 0 &&
    (r.outcome === 'approved' || r.outcome === 'changes_requested')
  );
}

export function loadAutonomy(text: string | null): { gateRecords: GateRecord[]; dismissedSuggestions: string[] } {
  const empty = { gateRecords: [], dismissedSuggestions: [] };
  if (text === null) return empty;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return empty;
  }
  if (!parsed || typeof parsed !== 'object') return empty;
  const { gateRecords, dismissedSuggestions } = parsed as Record<string, unknown>;
  const records = Array.isArray(gateRecords) ? gateRecords.filter(isGateRecord) : [];
  const dismissed = Array.isArray(dismissedSuggestions)
    ? [...new Set(dismissedSuggestions.filter((s): s is string => typeof s === 'string'))]
    : [];
  return {
    gateRecords: records.slice(-MAX_GATE_RECORDS).map((r) => ({ stage: r.stage, decisionMs: r.decisionMs, outcome: r.outcome })),
    dismissedSuggestions: dismissed,
  };
}

// When to suggest switching a stage's gate to "auto": its last three decisions were quick approvals
// and none of its last five sent it back. Never for release.
export function suggestionRule(records: readonly GateRecord[], stage: string): boolean {
  if (stage === 'release') return false;
  const ofStage = records.filter((r) => r.stage === stage);
  if (ofStage.length < 3) return false;
  if (ofStage.slice(-5).some((r) => r.outcome === 'changes_requested')) return false;
  return ofStage.slice(-3).every((r) => r.outcome === 'approved' && r.decisionMs <= QUICK_DECISION_MS);
}

interface AutonomyState {
  gateRecords: GateRecord[];
  dismissedSuggestions: string[];
  recordGateDecision: (record: GateRecord) => void;
  dismissSuggestion: (stage: string) => void;
  suggestionFor: (stage: string) => boolean;
}

function persist(state: Pick<AutonomyState, 'gateRecords' | 'dismissedSuggestions'>): void {
  writeStorage(AUTONOMY_STORAGE_KEY, JSON.stringify({ gateRecords: state.gateRecords, dismissedSuggestions: state.dismissedSuggestions }));
}

export const useAutonomyStore = create<AutonomyState>((set, get) => ({
  ...loadAutonomy(readStorage(AUTONOMY_STORAGE_KEY)),
  recordGateDecision: (record) => {
    set((s) => ({ gateRecords: [...s.gateRecords, record].slice(-MAX_GATE_RECORDS) }));
    persist(get());
  },
  dismissSuggestion: (stage) => {
    if (get().dismissedSuggestions.includes(stage)) return;
    set((s) => ({ dismissedSuggestions: [...s.dismissedSuggestions, stage] }));
    persist(get());
  },
  suggestionFor: (stage) => !get().dismissedSuggestions.includes(stage) && suggestionRule(get().gateRecords, stage),
}));

// One waiting period of one task is recorded at most once per outcome for the life of the page.
const recorded = new Set<string>();

export function recordGateDecision(
  taskId: string,
  stage: string,
  needsYouSince: string | null | undefined,
  outcome: GateOutcome,
  now = Date.now(),
): void {
  if (!needsYouSince || !isStage(stage)) return;
  const since = Date.parse(needsYouSince);
  if (Number.isNaN(since)) return;
  const key = `${taskId}:${stage}:${needsYouSince}:${outcome}`;
  if (recorded.has(key)) return;
  recorded.add(key);
  const decisionMs = Math.min(MAX_DECISION_MS, Math.max(0, now - since));
  useAutonomyStore.getState().recordGateDecision({ stage, decisionMs, outcome });
}

export function forgetRecordedDecisions(): void {
  recorded.clear();
}
