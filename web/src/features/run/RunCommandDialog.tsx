// Asks the builder for the project's run command, or for confirmation of the one the shared
// configuration carries, before it runs in the builder's shell.
import { useEffect, useRef, useState } from 'react';

import { Button } from '../../ui/Button';
import { Modal } from '../../ui/Modal';
import { saveAndRun, startFailureText } from './runFlow';
import { useRunTerminalStore } from './runTerminalStore';

// Characters that change what the builder sees of a text without showing themselves: control
// characters (a line break starts a second command in the shell, yet a one-line field drops it
// from view) and the marks that reorder the text around them.
const UNSEEN = /[\u0000-\u001f\u007f-\u009f\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;

// A line break is named and kept, so each command the shell will run stands on a line of its own.
function visibleCommand(command: string): string {
  return command.replace(UNSEEN, (c) => `\\u{${c.charCodeAt(0).toString(16)}}${c === '\n' ? '\n' : ''}`);
}

const TEXTS = {
  missing: {
    title: 'Set run command',
    intro: "quorvel hasn't captured how this project runs yet. Confirm or edit the command used to start it.",
    submit: 'Save and run',
  },
  confirm: {
    title: 'Confirm run command',
    intro:
      "This command comes from the project's shared configuration, which anyone who can push to the repository can change. It runs in your own shell: check it before it runs.",
    submit: 'Confirm and run',
  },
};

export function RunCommandDialog() {
  const dialog = useRunTerminalStore((s) => s.dialog);
  const closeDialog = useRunTerminalStore((s) => s.closeDialog);
  const [text, setText] = useState(dialog?.suggestion ?? '');
  const [error, setError] = useState<string | null>(null);
  const [submitting, setSubmitting] = useState(false);
  const [shownFor, setShownFor] = useState(dialog);
  const input = useRef<HTMLInputElement>(null);

  // A dialog opened again starts from its own suggestion in its first frame (never an empty field).
  if (dialog !== shownFor) {
    setShownFor(dialog);
    setText(dialog?.suggestion ?? '');
    setError(null);
  }

  useEffect(() => {
    if (!dialog) return undefined;
    const timer = setTimeout(() => {
      const field = input.current;
      if (!field) return;
      field.focus();
      field.setSelectionRange(field.value.length, field.value.length);
    }, 50);
    return () => clearTimeout(timer);
  }, [dialog]);

  if (!dialog) return null;
  const texts = TEXTS[dialog.reason];

  const submit = async () => {
    const command = text.trim();
    if (!command || submitting) return;
    setSubmitting(true);
    setError(null);
    try {
      await saveAndRun(dialog.taskId, command);
      closeDialog();
    } catch (failure) {
      setError(startFailureText(failure));
    } finally {
      setSubmitting(false);
    }
  };

  return (
    <Modal open onClose={() => !submitting && closeDialog()} label={texts.title}>
      <h2 className="modal__title">{texts.title}</h2>
      <p>{texts.intro}</p>
      <label className="form-label" htmlFor="run-command-dialog-input">
        Command
      </label>
      <input
        ref={input}
        id="run-command-dialog-input"
        className="field__input"
        aria-label="Run command"
        placeholder="pnpm dev"
        value={text}
        data-recording-block=""
        onChange={(event) => setText(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === 'Enter') {
            event.preventDefault();
            void submit();
          }
        }}
      />
      {dialog.reason === 'confirm' && (
        // The field shows one line and scrolls: the whole text that runs is shown here, wrapped.
        <pre className="run-command-dialog__exact" aria-label="Command that runs">
          {visibleCommand(text.trim())}
        </pre>
      )}
      <p className="muted">Runs in this task&apos;s worktree. Saved for next time.</p>
      {error && (
        <p className="field__error" role="alert">
          {error}
        </p>
      )}
      <div className="modal__actions">
        <Button variant="ghost" disabled={submitting} onClick={closeDialog}>
          Cancel
        </Button>
        <Button variant="primary" disabled={text.trim() === ''} onClick={() => void submit()}>
          {submitting ? 'Starting...' : texts.submit}
        </Button>
      </div>
    </Modal>
  );
}
