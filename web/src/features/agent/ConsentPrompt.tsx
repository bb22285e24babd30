// The builder's consent that agents may use this program's tools without asking, asked for when the
// first agent starts while it has never been given or refused. Granting also lets the agent CLI
// skip its dangerous-mode prompt and trust this repository, and revoking in Settings undoes that;
// without the grant nothing of the agent CLI's own settings changes and it asks in the terminal.
import { create } from 'zustand';

import { toastError } from '../../app/stores/toastStore';
import { declineMcpConsent, getMcpConsentStatus, grantMcpConsent } from '../../ipc/commands';
import { errorText } from '../../ipc/errors';
import { Button } from '../../ui/Button';
import { Modal } from '../../ui/Modal';

interface ConsentPromptState {
  open: boolean;
  answer: ((grant: boolean) => void) | null;
}

const usePrompt = create<ConsentPromptState>(() => ({ open: false, answer: null }));

let asking: Promise<void> | null = null;

async function ask(): Promise<void> {
  let status;
  try {
    status = await getMcpConsentStatus();
  } catch {
    return;
  }
  if (status.status !== 'not-asked' || !status.claudeCodeDetected || !status.settingsWritable) return;
  const grant = await new Promise<boolean>((resolve) => usePrompt.setState({ open: true, answer: resolve }));
  usePrompt.setState({ open: false, answer: null });
  try {
    await (grant ? grantMcpConsent() : declineMcpConsent());
  } catch (error) {
    // The agent starts anyway (it asks in its terminal); the builder learns the answer did not land.
    console.warn('[consent] recording the answer failed:', errorText(error));
    toastError(errorText(error));
  }
}

// Resolves once the consent has been asked for (when it still had to be); the agent then starts
// whatever the answer. Starts that come together share one question.
export function askConsentBeforeAgentStart(): Promise<void> {
  if (!asking) asking = ask().finally(() => (asking = null));
  return asking;
}

export function resetConsentPrompt(): void {
  usePrompt.setState({ open: false, answer: null });
  asking = null;
}

export function ConsentPrompt() {
  const { open, answer } = usePrompt();
  return (
    <Modal open={open} label="Agent tool access" onClose={() => answer?.(false)}>
      <div className="modal__content">
        <h2 className="modal__title">Let agents use quorvel&apos;s tools without asking?</h2>
        <p>
          Agents report progress, ask for approvals and write the task&apos;s content through quorvel&apos;s own tools.
          Allowing this adds a rule to the agent CLI&apos;s user settings, switches off its prompt for the bypass-permissions
          mode and marks this repository as trusted. You can revoke it in Settings, which undoes exactly these changes.
        </p>
        <p className="muted">If you do not allow it, the agent asks in its terminal before each tool.</p>
        <div className="modal__actions">
          <Button variant="ghost" onClick={() => answer?.(false)}>
            Ask in the terminal
          </Button>
          <Button variant="accent" onClick={() => answer?.(true)}>
            Allow
          </Button>
        </div>
      </div>
    </Modal>
  );
}
