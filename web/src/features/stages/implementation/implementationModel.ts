// The implementation panel's derived values: where the phases stand, what the approval bar and the
// banners say, and which intel tabs are present.
import { driftNotice, loopBackState, phaseChangeRequest, type DriftNotice, type LoopBackState } from '../../tasks/eventLog';
import { implementationPhases, phaseOutcomes, type PhasePlanEntry } from '../../tasks/readers/plan';
import { nextStage, stageApprovalState } from '../../tasks/stages';
import { implementationPhaseStatus } from './diffPrefetch';
import { manualTestList, testRuns } from './progressModel';

export type PhaseStatusValue = 'awaiting_approval' | 'changes_requested' | 'approved';

export interface ImplementationValues {
  approved: number;
  total: number;
  current: number;
  allDone: boolean;
  finalPhase: boolean;
  readyToAdvance: boolean;
  awaitingApproval: boolean;
  pendingRevision: boolean;
  next: string;
  advanceLabel: string;
  phaseStatus: PhaseStatusValue | undefined;
  armed: boolean;
  phaseTitle: string;
  changeRequest: { feedback?: string; timestamp?: string } | undefined;
  drift: DriftNotice | undefined;
  loopBack: LoopBackState;
  plan: PhasePlanEntry[];
  outcomes: Map<number, string>;
}

type RecordLike = Record<string, unknown> | null | undefined;

export function implementationValues(record: RecordLike): ImplementationValues {
  const approved = typeof record?.phase === 'number' ? record.phase : 0;
  const rawTotal = typeof record?.totalPhases === 'number' ? record.totalPhases : 0;
  const total = rawTotal > 0 ? rawTotal : 1;
  const current = Math.min(approved + 1, total);
  const allDone = approved >= total;
  const { awaitingApproval, pendingRevision } = stageApprovalState(record as never);
  const workflow = (record?.workflow as { stages?: unknown[] } | undefined)?.stages;
  const next = nextStage('implementation', Array.isArray(workflow) ? (workflow as string[]) : null) ?? 'review';
  const phaseStatus = implementationPhaseStatus(record);
  const body = typeof record?.body === 'string' ? record.body : '';
  const plan = implementationPhases(body);
  const outcomes = phaseOutcomes(body);
  return {
    approved,
    total,
    current,
    allDone,
    finalPhase: current >= total,
    readyToAdvance: allDone && awaitingApproval,
    awaitingApproval,
    pendingRevision,
    next,
    advanceLabel: next === 'release' ? 'Advance to Release' : 'Advance to Review',
    phaseStatus,
    armed: phaseStatus === 'awaiting_approval' || phaseStatus === 'changes_requested',
    phaseTitle: plan.find((p) => p.number === current)?.title ?? outcomes.get(current) ?? '',
    changeRequest: phaseStatus === 'changes_requested' ? phaseChangeRequest(record?.events, current - 1) : undefined,
    drift: driftNotice(record?.events, current),
    loopBack: loopBackState(record as never),
    plan,
    outcomes,
  };
}

export function approveLabel(finalPhase: boolean, next: string | null | undefined): string {
  if (!finalPhase) return 'Approve and continue';
  return next ? `Approve and start ${next}` : 'Approve and start next stage';
}

export function approvalHeadline(phase: number, title: string): string {
  return title ? `Phase ${phase}: ${title} is ready for your review` : `Phase ${phase} is ready for your review`;
}

const FEEDBACK_PREVIEW = 120;

export function feedbackPreview(feedback: string): { text: string; cut: boolean } {
  if (feedback.length <= FEEDBACK_PREVIEW) return { text: feedback, cut: false };
  return { text: `${feedback.slice(0, FEEDBACK_PREVIEW).replace(/\s+$/, '')}…`, cut: true };
}

export function clockTime(timestamp: string | undefined): string | null {
  const t = timestamp ? new Date(timestamp) : null;
  if (!t || Number.isNaN(t.getTime())) return null;
  return `${String(t.getHours()).padStart(2, '0')}:${String(t.getMinutes()).padStart(2, '0')}`;
}

// What the backend records when it could take no snapshot of the worktree at all: nothing in it
// changed that could be named, it was gone or unreadable.
const UNCHECKED_WORKTREE = new Set(['worktree path missing', 'git status check failed']);

export function driftText(drift: DriftNotice): { title: string; detail: string } {
  const phase = drift.kind === 'phase';
  const what = drift.whatChanged?.trim();
  const clicked = phase ? `You approved phase ${drift.phase}` : 'You clicked Advance';
  if (what && UNCHECKED_WORKTREE.has(what)) {
    return {
      title: `${clicked}, but the worktree could not be checked`,
      detail:
        `The task's worktree could not be read when you clicked (it may have been moved or deleted), so the ${phase ? 'approval' : 'advance'} did not go through. ` +
        'The agent is reconciling now and will re-arm the gate shortly.',
    };
  }
  return {
    title: `${clicked}, but the worktree changed`,
    detail:
      `The worktree ${what ? `${what} ` : ''}changed between when the ${phase ? 'approval' : 'advance'} was armed and when you clicked. ` +
      'The agent is reconciling now and will re-arm the gate shortly.',
  };
}

export type Attention = 'action' | 'live' | 'failure';

export interface IntelTab {
  id: 'phase' | 'changes' | 'run' | 'tests' | 'results';
  label: string;
  icon: 'code' | 'diff' | 'terminal' | 'list' | 'check';
  attention?: Attention;
}

export function intelTabs(input: {
  readOnly: boolean;
  hasWorktree: boolean;
  runAlive: boolean;
  events: unknown;
  values: Pick<ImplementationValues, 'armed' | 'current' | 'loopBack'>;
  selectedPhase: number | null;
}): IntelTab[] {
  const { values, events, readOnly } = input;
  const runs = testRuns(events);
  const shownPhase = input.selectedPhase ?? values.current;
  const tabs: IntelTab[] = [{ id: 'phase', label: 'Phase', icon: 'code', attention: !readOnly && values.loopBack.active ? 'action' : undefined }];
  if (!readOnly && input.hasWorktree) tabs.push({ id: 'changes', label: 'Changes', icon: 'diff', attention: values.armed ? 'action' : undefined });
  if (!readOnly) tabs.push({ id: 'run', label: 'Run', icon: 'terminal', attention: input.runAlive ? 'live' : undefined });
  if (manualTestList(events, shownPhase - 1)) {
    const currentList = manualTestList(events, values.current - 1) !== undefined;
    tabs.push({ id: 'tests', label: 'Tests', icon: 'list', attention: !readOnly && (values.armed || currentList) ? 'action' : undefined });
  }
  if (runs.length > 0) tabs.push({ id: 'results', label: 'Results', icon: 'check', attention: runs[0].failed > 0 ? 'failure' : undefined });
  return tabs;
}

export function tabName(tab: IntelTab): string {
  if (tab.attention === 'action') return `${tab.label} — action needed`;
  if (tab.attention === 'failure') return `${tab.label} — tests failing`;
  return tab.label;
}

// The phase the overview starts: one past the approved ones, within the planned total.
// The phase numbers the panels draw an element for. The count is the task record's, which anyone
// who commits to the project can set, up to some four billion: past this many the panels draw the
// first ones only (their "Phase x of N" texts still give the record's count), so that such a record
// cannot freeze the window.
export const MAX_DRAWN_PHASES = 100;

export function drawnPhaseNumbers(total: number): number[] {
  const count = Number.isFinite(total) && total > 0 ? Math.min(Math.floor(total), MAX_DRAWN_PHASES) : 0;
  return Array.from({ length: count }, (_, i) => i + 1);
}

export function overviewPhase(record: RecordLike, plannedCount: number): { current: number; total: number } {
  const approved = typeof record?.phase === 'number' ? record.phase : 0;
  const declared = typeof record?.totalPhases === 'number' && record.totalPhases > 0 ? record.totalPhases : 0;
  const total = declared || plannedCount || 1;
  return { current: Math.min(approved + 1, total), total };
}

export interface LoopBackEntry {
  fromStage?: string;
  reason?: string;
  detail?: string;
  actor?: { kind?: string; agentType?: string };
  occurredAt?: string;
}

export function senderText(actor: LoopBackEntry['actor']): string {
  return actor?.kind === 'agent' ? `${actor.agentType ?? ''} agent` : 'sent manually';
}
