// "Capture an idea": a rough thought becomes a backlog item that the groomer then classifies.
import { useEffect, useState } from 'react';

import { createBacklogItem } from '../../ipc/commands';
import { errorText } from '../../ipc/errors';
import { Button } from '../../ui/Button';
import { Modal } from '../../ui/Modal';
import { useBacklogStore } from './backlogStore';
import { useDelayedFocus } from './DeleteBacklogItemModal';

export function saveHint(platform: string): string {
  return platform.includes('Mac') ? '⌘Enter to save' : 'Ctrl+Enter to save';
}

export function CaptureIdeaModal({ open, onClose }: { open: boolean; onClose: () => void }) {
  const [text, setText] = useState('');
  const [saving, setSaving] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const field = useDelayedFocus(open);
  useEffect(() => {
    if (open) {
      setText('');
      setFailure(null);
    }
  }, [open]);

  const trimmed = text.trim();
  const save = async () => {
    if (trimmed === '' || saving) return;
    setSaving(true);
    setFailure(null);
    try {
      useBacklogStore.getState().setItem(await createBacklogItem(trimmed));
      onClose();
    } catch (error) {
      // The dialog stays open with the text, for another try.
      setFailure(errorText(error));
    } finally {
      setSaving(false);
    }
  };

  return (
    <Modal open={open} onClose={onClose} label="Capture an idea">
      <div
        onKeyDown={(event) => {
          if (event.key === 'Enter' && (event.metaKey || event.ctrlKey)) {
            event.preventDefault();
            void save();
          }
        }}
      >
        <h2 className="modal__title">Capture an idea</h2>
        <p className="muted">Paste a raw thought. Title, type, and labels are filled in automatically by the grooming agent.</p>
        <textarea
          ref={field}
          className="field__input backlog-capture__text"
          rows={6}
          placeholder="Paste or type your idea..."
          aria-label="Idea"
          data-recording-block=""
          value={text}
          onChange={(e) => setText(e.target.value)}
        />
        {failure !== null && (
          <p className="field__error" role="alert">
            {failure}
          </p>
        )}
        <div className="modal__actions">
          <span className="form-hint">{saveHint(navigator.platform ?? '')}</span>
          <Button variant="secondary" onClick={onClose}>
            Cancel
          </Button>
          <Button disabled={trimmed === '' || saving} onClick={() => void save()}>
            {saving ? 'Saving...' : 'Save'}
          </Button>
        </div>
      </div>
    </Modal>
  );
}
