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

export type HostOs = 'macos' | 'windows' | 'linux' | 'unknown';

// The system the program runs on, from the web view's platform. Not from the user agent: the
// window sends a fixed one that names macOS everywhere.
export function hostOs(platform: string | undefined): HostOs {
  const name = (platform ?? '').toLowerCase();
  if (name.startsWith('mac')) return 'macos';
  if (name.startsWith('win')) return 'windows';
  if (name.includes('linux')) return 'linux';
  return 'unknown';
}

export interface InstallCommand {
  // Which systems the command is for, when it is one of several.
  systems: string | null;
  command: string;
}

// The git installation commands for the builder's system; none where git comes as a download
// (or the system is not known).
export function gitInstallCommands(os: HostOs): InstallCommand[] {
  if (os === 'macos') return [{ systems: null, command: 'brew install git' }];
  if (os === 'linux')
    return [
      { systems: 'Debian, Ubuntu', command: 'sudo apt install git' },
      { systems: 'Fedora, RHEL', command: 'sudo dnf install git' },
    ];
  return [];
}

// "Continue solo" when there is no remote to share through anyway.
export function dismissLabel(reasonKind: string, modeKind: string): string {
  return reasonKind === 'noRemoteConfigured' || modeKind === 'paused' ? 'Continue solo' : 'Continue offline';
}
