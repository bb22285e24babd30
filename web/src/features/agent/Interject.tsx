// Types a note into a running agent without stopping it.
import { useRef, useState } from 'react';

import { useToastStore } from '../../app/stores/toastStore';
import { interjectStage } from '../../ipc/commands';
import { Button } from '../../ui/Button';
import { usePopoverDismiss } from '../../ui/usePopoverDismiss';
import { useStageExecutionStore } from './stageExecutionStore';
import { resumeAfterStall } from './terminalWiring';

export function InterjectControl({ taskId }: { taskId: string }) {
  const sessionId = useStageExecutionStore((s) => s.ptySessions[taskId]);
  // A stalled agent waits for exactly this: a note that makes it try again.
  const running = useStageExecutionStore((s) => {
    const status = s.activeStages[taskId]?.status;
    return status === 'running' || status === 'stalled';
  });
  const [open, setOpen] = useState(false);
  const [text, setText] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const popover = useRef<HTMLDivElement>(null);

  usePopoverDismiss(open, popover, button, () => {
    setOpen(false);
    setError(null);
    button.current?.focus();
  });

  if (!sessionId || !running) return null;

  const send = async () => {
    const message = text.trim();
    if (!message || sending) return;
    setSending(true);
    try {
      await interjectStage(sessionId, message);
      resumeAfterStall(taskId);
      useToastStore.getState().addToast('Note delivered to the agent', 'success');
      setText('');
      setOpen(false);
    } catch {
      setError('Could not reach the agent session. It may have exited.');
    } finally {
      setSending(false);
    }
  };

  const rect = button.current?.getBoundingClientRect();
  return (
    <>
      <Button
        ref={button}
        variant="ghost"
        size="sm"
        aria-haspopup="dialog"
        aria-expanded={open}
        onClick={() => setOpen((v) => !v)}
      >
        Interject
      </Button>
      {open && (
        <div
          ref={popover}
          className="popover"
          role="dialog"
          aria-label="Interject"
          style={rect ? { top: rect.bottom + 8, left: Math.max(8, Math.min(rect.left, window.innerWidth - 328)) } : undefined}
        >
          <textarea
            rows={3}
            autoFocus
            className="field__input"
            placeholder="Tell the agent something it should know right now"
            value={text}
            onChange={(event) => {
              setText(event.target.value);
              setError(null);
            }}
          />
          {error && (
            <p className="field__error" role="alert">
              {error}
            </p>
          )}
          <Button size="sm" loading={sending} disabled={text.trim() === ''} onClick={() => void send()}>
            Send note
          </Button>
        </div>
      )}
    </>
  );
}
