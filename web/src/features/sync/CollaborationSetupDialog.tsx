// Step by step through what keeps this project from sharing work: opened when the backend's
// readiness probes find a problem, one failed check at a time.
import { useEffect, useRef, useState } from 'react';

import { useToastStore } from '../../app/stores/toastStore';
import { dismissOnboardingToOffline, runReadinessProbes } from '../../ipc/commands';
import { errorText } from '../../ipc/errors';
import { Button } from '../../ui/Button';
import { copyText } from '../../ui/clipboard';
import { Icon } from '../../ui/Icon';
import { Modal } from '../../ui/Modal';
import { dismissLabel, failedChecks, gitInstallCommands, hostOs, nextSetupStep, type SetupStep } from './collaboration';
import { useSyncStatusStore, type ReadinessReport } from './syncStatus';
import './sync.css';

const COPIED_MS = 1500;
const TITLE = 'Set up quorvel for collaboration';

function CopyableCommand({ command }: { command: string }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  const copy = async () => {
    if (!(await copyText(command))) {
      useToastStore.getState().addToast('Could not copy command', 'error');
      return;
    }
    setCopied(true);
    useToastStore.getState().addToast('Command copied', 'success');
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };
  return (
    <div className="collab__command">
      <code>
        <span className="muted">$ </span>
        {command}
      </code>
      <button type="button" className="icon-button" aria-label="Copy command" onClick={() => void copy()}>
        <Icon name={copied ? 'check' : 'copy'} size="sm" />
      </button>
    </div>
  );
}

function StepBody({ step, remoteUnreached }: { step: SetupStep; remoteUnreached: boolean }) {
  const { reason } = step;
  // The credentials check fails the same way when the remote never answered; the sync's own mode
  // tells the two apart, and a remote that was not reached says nothing of a sign-in.
  if (reason.kind === 'authMissing' && remoteUnreached)
    return (
      <>
        <h3 className="collab__heading">Reach your remote</h3>
        <p>quorvel could not reach your remote, so it cannot check your sign-in yet. Check your network connection, then re-check.</p>
      </>
    );
  switch (reason.kind) {
    case 'gitNotInstalled': {
      const os = hostOs(typeof navigator !== 'undefined' ? navigator.platform : undefined);
      const commands = gitInstallCommands(os);
      return (
        <>
          <h3 className="collab__heading">Install git</h3>
          <p>quorvel uses git to share your backlog, tasks, and code with your team. We could not find git on your machine.</p>
          {commands.map(({ systems, command }) => (
            <div key={command}>
              {systems && <p className="muted">{systems}:</p>}
              <CopyableCommand command={command} />
            </div>
          ))}
          {os === 'linux' && <p className="muted">On other systems, install git with your package manager.</p>}
          {commands.length === 0 && <p>Download git from git-scm.com/downloads and install it.</p>}
        </>
      );
    }
    case 'gitVersionTooOld':
      return (
        <>
          <h3 className="collab__heading">Update git</h3>
          <p>
            quorvel needs git {reason.minimum ?? ''} or newer. Your machine has {reason.found ?? ''}.
          </p>
        </>
      );
    case 'noRemoteConfigured':
      return (
        <>
          <h3 className="collab__heading">Connect a remote</h3>
          <p>This project has no git remote configured. Without one, quorvel cannot share your backlog or tasks with collaborators.</p>
          <ul className="collab__list">
            <li>Connect this project to an existing remote repo (GitHub, GitLab, Bitbucket, self-hosted, etc.)</li>
            <li>Create a new repo on your git host and add it as the origin</li>
            <li>Continue solo and connect a remote later</li>
          </ul>
        </>
      );
    case 'authMissing':
      return (
        <>
          <h3 className="collab__heading">Sign in to your git host</h3>
          <p>
            We reached your remote but cannot authenticate as the current builder. Sign in to your git host (GitHub, GitLab,
            Bitbucket, etc.) so quorvel can push your changes.
          </p>
        </>
      );
    case 'pushDenied':
      return (
        <>
          <h3 className="collab__heading">Push permission</h3>
          <p>
            You are signed in, but pushes to this repository are denied. Ask a repo admin to add you as a collaborator, or point
            quorvel at a repo where you have push access.
          </p>
        </>
      );
    case 'pushAuthMissing':
      return (
        <>
          <h3 className="collab__heading">Set up credentials to publish</h3>
          <p>
            quorvel can reach this remote but has no usable credentials to publish your work. Set up any one of the options below,
            then re-check.
          </p>
          <ul className="collab__list">
            <li>
              Sign in to the GitHub CLI: <code>gh auth login</code>
            </li>
            <li>Add an SSH key for this remote</li>
            <li>Configure a credential helper or token</li>
          </ul>
        </>
      );
    default:
      return (
        <>
          <h3 className="collab__heading">Sync needs attention</h3>
          <p>quorvel could not finish its readiness check.</p>
        </>
      );
  }
}

export function CollaborationSetupDialog() {
  const pending = useSyncStatusStore((s) => s.onboardingPending);
  const step = nextSetupStep(pending);
  if (!step) return null;
  return <OpenDialog step={step} />;
}

function OpenDialog({ step }: { step: SetupStep }) {
  const modeKind = useSyncStatusStore((s) => s.mode.kind);
  const remoteUnreached = useSyncStatusStore((s) => s.mode.kind === 'offline' && s.mode.reason?.kind === 'networkUnreachable');
  const [busy, setBusy] = useState<'dismiss' | 'recheck' | null>(null);
  const dismissButton = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    const timer = setTimeout(() => dismissButton.current?.focus(), 50);
    return () => clearTimeout(timer);
  }, []);

  const toast = useToastStore.getState().addToast;
  const dismiss = async () => {
    if (busy) return;
    setBusy('dismiss');
    try {
      await dismissOnboardingToOffline();
      useSyncStatusStore.getState().setOnboardingPending(null);
    } catch (error) {
      toast(errorText(error), 'error');
    } finally {
      setBusy(null);
    }
  };
  const recheck = async () => {
    if (busy) return;
    setBusy('recheck');
    try {
      const report = (await runReadinessProbes()) as unknown as ReadinessReport;
      if (failedChecks(report).length > 0) {
        useSyncStatusStore.getState().setOnboardingPending(report);
      } else {
        useSyncStatusStore.getState().setOnboardingPending(null);
        toast('Tooling looks ready', 'success');
      }
    } catch (error) {
      toast(errorText(error), 'error');
    } finally {
      setBusy(null);
    }
  };

  const label = dismissLabel(step.reason.kind, modeKind);
  return (
    <Modal open onClose={() => void dismiss()} label={TITLE}>
      <h2 className="modal__title">{TITLE}</h2>
      <div className="collab__progress">
        <span className="collab__dots" aria-hidden="true">
          {Array.from({ length: step.total }, (_, i) => (
            <span key={i} className="collab__dot" data-current={i === 0 || undefined} />
          ))}
        </span>
        <span role="progressbar" aria-valuemin={1} aria-valuemax={step.total} aria-valuenow={step.step}>
          Step {step.step} of {step.total}
        </span>
      </div>
      <div className="collab__body">
        <StepBody step={step} remoteUnreached={remoteUnreached} />
        {step.remediation && <p className="form-hint">{step.remediation}</p>}
      </div>
      <div className="modal__actions">
        <Button ref={dismissButton} variant="secondary" disabled={busy !== null} onClick={() => void dismiss()}>
          {busy === 'dismiss' ? 'Working...' : label}
        </Button>
        <Button disabled={busy !== null} onClick={() => void recheck()}>
          {busy === 'recheck' ? 'Checking...' : 'Re-check'}
        </Button>
      </div>
    </Modal>
  );
}
