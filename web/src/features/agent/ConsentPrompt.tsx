// The builder's consent that agents may use this program's tools without asking. It is asked once
// per page load when the main view first shows, and again before an agent starts while it has never
// been given or refused (an agent must not be the first to learn the answer). Granting also lets the
// agent CLI skip its dangerous-mode prompt and trust this repository, and revoking in Settings undoes
// that; without the grant nothing of the agent CLI's own settings changes and it asks in the terminal.
import { useEffect, useRef } from 'react';
import { create } from 'zustand';

import { toastError, withToast } from '../../app/stores/toastStore';
import { declineMcpConsent, getMcpConsentStatus, grantMcpConsent } from '../../ipc/commands';
import { errorText } from '../../ipc/errors';
import { Button } from '../../ui/Button';
import { Modal } from '../../ui/Modal';

const FOCUS_ALLOW_MS = 50;

interface ConsentPromptState {
  open: boolean;
  busy: boolean;
  closed: (() => void) | null;
}

const usePrompt = create<ConsentPromptState>(() => ({ open: false, busy: false, closed: null }));

let asking: Promise<void> | null = null;
let askedOnMainView = false;

async function ask(): Promise<void> {
  let status;
  try {
    status = await getMcpConsentStatus();
  } catch {
    return;
  }
  if (status.status !== 'not-asked' || !status.claudeCodeDetected || !status.settingsWritable) return;
  await new Promise<void>((resolve) => usePrompt.setState({ open: true, busy: false, closed: resolve }));
}

function askOnce(): Promise<void> {
  if (!asking) asking = ask().finally(() => (asking = null));
  return asking;
}

// Records the answer; the dialog closes only once it has landed. A failure keeps it open with the
// backend's text in an error toast, so the builder can answer again.
async function answer(grant: boolean): Promise<void> {
  const { open, busy, closed } = usePrompt.getState();
  if (!open || busy) return;
  usePrompt.setState({ busy: true });
  const landed = grant
    ? await withToast(grantMcpConsent, 'MCP permission granted')
    : await declineMcpConsent().then(
        () => true,
        (error: unknown) => {
          toastError(errorText(error));
          return false;
        },
      );
  if (!landed) {
    usePrompt.setState({ busy: false });
    return;
  }
  usePrompt.setState({ open: false, busy: false, closed: null });
  closed?.();
}

// Resolves once the consent has been asked for (when it still had to be); the agent then starts
// whatever the answer. Starts that come together share one question.
export function askConsentBeforeAgentStart(): Promise<void> {
  return askOnce();
}

// The first time the main view shows in this page's life; errors mean no question.
export function askConsentOnMainView(): void {
  if (askedOnMainView) return;
  askedOnMainView = true;
  void askOnce();
}

export function resetConsentPrompt(): void {
  usePrompt.setState({ open: false, busy: false, closed: null });
  asking = null;
  askedOnMainView = false;
}

function ProductMark() {
  return (
    <span className="wordmark wordmark--inline" role="img" aria-label="quorvel">
      quorvel<span>›</span>
    </span>
  );
}

export function ConsentPrompt() {
  const { open, busy } = usePrompt();
  const allow = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (!open) return;
    const timer = setTimeout(() => allow.current?.focus(), FOCUS_ALLOW_MS);
    return () => clearTimeout(timer);
  }, [open]);
  return (
    <Modal open={open} label="Allow quorvel to run its own tools" onClose={() => void answer(false)}>
      <h2 className="modal__title">
        Allow <ProductMark /> to run its own tools without asking
      </h2>
      <p>
        <ProductMark /> uses a small set of tools inside Claude Code to drive your tasks. Granting this once means Claude
        Code stops asking you about them in every session, project, and worktree. You can undo this anytime in Settings
        &gt; Claude Code integration.
      </p>
      <p className="muted">
        Allowing also switches off Claude Code&apos;s prompt for its bypass-permissions mode and marks this repository as
        trusted; undoing it in Settings removes exactly these changes.
      </p>
      <div className="modal__actions">
        <Button variant="secondary" disabled={busy} onClick={() => void answer(false)}>
          Not now
        </Button>
        <Button ref={allow} variant="primary" disabled={busy} onClick={() => void answer(true)}>
          {busy ? 'Working...' : 'Allow'}
        </Button>
      </div>
    </Modal>
  );
}
