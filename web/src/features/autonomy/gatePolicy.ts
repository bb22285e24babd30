// Gate policies and the gate decision: whether a stage whose work is complete may pass without the
// builder. Release always stops; a stage without a policy stops.
import type { Stage } from '../tasks/stages';

export type GatePolicy = 'stop' | 'auto';
export type GatePolicies = Partial<Record<string, unknown>>;

export function effectivePolicy(policies: unknown, stage: string): GatePolicy {
  if (stage === 'release') return 'stop';
  const value = policies && typeof policies === 'object' ? (policies as GatePolicies)[stage] : undefined;
  if (value === undefined || value === null || value === 'stop') return 'stop';
  return 'auto';
}

export type GateDecision = { action: 'hold' } | { action: 'approve' } | { action: 'escalate'; reason: string };

interface ReviewReportFields {
  verdict?: unknown;
  automatedChecks?: unknown;
  acceptanceCriteria?: unknown;
  headlineFindings?: unknown;
}

function items(value: unknown): Record<string, unknown>[] {
  return Array.isArray(value) ? value.filter((v): v is Record<string, unknown> => v !== null && typeof v === 'object') : [];
}

// In this order: the policy, then for review the reviewer's structured report.
export function gateDecision(stage: string, policy: GatePolicy, report: ReviewReportFields | null | undefined): GateDecision {
  if (policy === 'stop' || stage === 'release') return { action: 'hold' };
  if (stage === 'review') {
    if (!report || typeof report !== 'object') return { action: 'escalate', reason: 'The reviewer did not submit a structured report' };
    if (report.verdict !== 'approve') return { action: 'escalate', reason: 'The reviewer requested changes' };
    const check = items(report.automatedChecks).find((c) => c.result === 'fail');
    if (check) return { action: 'escalate', reason: `Automated check failed: ${String(check.name ?? '')}` };
    const criterion = items(report.acceptanceCriteria).find((c) => c.status === 'fail');
    if (criterion) return { action: 'escalate', reason: `Acceptance criterion failed: ${String(criterion.acId ?? '')}` };
    const finding = items(report.headlineFindings).find((f) => f.severity === 'critical');
    if (finding) return { action: 'escalate', reason: `Critical finding: ${String(finding.impact ?? '')}` };
  }
  return { action: 'approve' };
}

// --- presets of the gate-policy editor and the new-task dialog ---

export type PresetId = 'drive' | 'delegate';

export const PRESETS: Record<PresetId, { label: string; description: string; policies: Record<Stage, GatePolicy> }> = {
  drive: {
    label: 'Drive',
    description: 'Every stage stops and waits for your approval before moving on.',
    policies: { scope: 'stop', design: 'stop', architecture: 'stop', implementation: 'stop', review: 'stop', release: 'stop' },
  },
  delegate: {
    label: 'Delegate',
    description: 'Stages advance on their own and notify you; scope and release still stop.',
    policies: { scope: 'stop', design: 'auto', architecture: 'auto', implementation: 'auto', review: 'auto', release: 'stop' },
  },
};

export const PRESET_OPTIONS: { id: PresetId; label: string; description: string }[] = (['drive', 'delegate'] as const).map((id) => ({
  id,
  label: PRESETS[id].label,
  description: PRESETS[id].description,
}));

export const POLICY_OPTIONS: { value: GatePolicy; label: string }[] = [
  { value: 'stop', label: 'Stop' },
  { value: 'auto', label: 'Auto' },
];

export function presetPolicies(id: PresetId): Record<Stage, GatePolicy> {
  return { ...PRESETS[id].policies };
}

// "drive" or "delegate" when every stage of the task's workflow has that preset's effective
// policy; "custom" otherwise.
export function currentPreset(workflow: readonly Stage[], policies: unknown): PresetId | 'custom' {
  for (const id of ['drive', 'delegate'] as const) {
    if (workflow.every((stage) => effectivePolicy(policies, stage) === PRESETS[id].policies[stage])) return id;
  }
  return 'custom';
}
