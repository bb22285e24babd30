// Which step of collaboration setup comes next: the first failed readiness check decides, and the
// number of failed checks is the number of steps.
import type { CheckResult, ReadinessReport } from './syncStatus';

export const CHECK_ORDER = ['gitPresent', 'remoteConfigured', 'authAvailable', 'pushAllowed'] as const;

export interface SetupStep {
  reason: { kind: string; found?: string; minimum?: string };
  remediation: string;
  step: number;
  total: number;
}

export function failedChecks(report: ReadinessReport | null | undefined): CheckResult[] {
  if (!report) return [];
  return CHECK_ORDER.map((name) => report[name]).filter((check): check is CheckResult => check?.kind === 'fail');
}

export function nextSetupStep(report: ReadinessReport | null | undefined): SetupStep | null {
  const failed = failedChecks(report);
  if (failed.length === 0) return null;
  const first = failed[0];
  const reason = (first.reason as SetupStep['reason'] | undefined) ?? { kind: 'unknown' };
  return {
    reason: { ...reason, kind: typeof reason.kind === 'string' ? reason.kind : 'unknown' },
    remediation: typeof first.remediation === 'string' ? first.remediation : '',
    step: 1,
    total: failed.length,
  };
}

export type HostOs = 'macos' | 'windows' | 'linux';

export function hostOs(userAgent: string | undefined): HostOs {
  if (!userAgent) return 'macos';
  const ua = userAgent.toLowerCase();
  if (ua.includes('mac')) return 'macos';
  if (ua.includes('win')) return 'windows';
  return 'linux';
}

// The git installation command for the builder's system; none where git comes as a download.
export function gitInstallCommand(os: HostOs): string | null {
  if (os === 'macos') return 'brew install git';
  if (os === 'linux') return 'sudo apt install git';
  return null;
}

// "Continue solo" when there is no remote to share through anyway.
export function dismissLabel(reasonKind: string, modeKind: string): string {
  return reasonKind === 'noRemoteConfigured' || modeKind === 'paused' ? 'Continue solo' : 'Continue offline';
}
