// Creates a task from a chat: its story brief is assembled from the insights the builder selects.
import { useEffect, useMemo, useRef, useState } from 'react';

import { useAppStore } from '../../app/stores/appStore';
import { toastError } from '../../app/stores/toastStore';
import { createTaskFromChat } from '../../ipc/commands';
import { errorText } from '../../ipc/errors';
import { Button } from '../../ui/Button';
import { SegmentedControl } from '../../ui/controls';
import { Modal } from '../../ui/Modal';
import { startAgentWithNotice } from '../agent/stageActions';
import { summaryFromRecord, useTaskStore } from '../tasks/taskStore';
import { useChatStore, type Chat } from './chatStore';
import { byKind, guessTaskType, KIND_BADGE, storyBrief, taskTitleFromChat, type ChatTaskType } from './chatModel';

const TYPE_OPTIONS: { value: ChatTaskType; label: string }[] = [
  { value: 'task', label: 'Task' },
  { value: 'bug', label: 'Bug' },
  { value: 'improvement', label: 'Improvement' },
];

export function CreateTaskFromChat({ chat, onClose }: { chat: Chat; onClose: () => void }) {
  const promoted = useMemo(() => new Set(chat.promotedInsightIds), [chat.promotedInsightIds]);
  const [title, setTitle] = useState(() => taskTitleFromChat(chat.title));
  const [selected, setSelected] = useState<Set<string>>(() => new Set(chat.insights.filter((i) => !promoted.has(i.id)).map((i) => i.id)));
  const [showPromoted, setShowPromoted] = useState(false);
  const [showBrief, setShowBrief] = useState(false);
  const [pickedType, setPickedType] = useState<ChatTaskType | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const titleInput = useRef<HTMLInputElement>(null);

  useEffect(() => {
    const timer = setTimeout(() => titleInput.current?.focus(), 50);
    return () => clearTimeout(timer);
  }, []);

  const chosen = chat.insights.filter((i) => selected.has(i.id));
  const taskType = pickedType ?? guessTaskType(chosen);
  const listed = chat.insights.filter((i) => showPromoted || !promoted.has(i.id));
  const promotedCount = chat.insights.filter((i) => promoted.has(i.id)).length;
  const brief = storyBrief(chat, chosen);
  const canCreate = title.trim() !== '' && chosen.length > 0 && !busy;

  const toggle = (id: string) =>
    setSelected((current) => {
      const next = new Set(current);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  const create = async () => {
    if (busy) return;
    if (title.trim() === '') return setError('Title cannot be empty.');
    if (chosen.length === 0) return setError('Select at least one insight to create a task.');
    setBusy(true);
    setError(null);
    try {
      const insightIds = chosen.map((i) => i.id);
      const record = await createTaskFromChat({ title: title.trim(), taskType, initialContext: brief }, chat.chatId, insightIds);
      useTaskStore.getState().setTask(summaryFromRecord(record));
      useAppStore.getState().openTab({ id: record.id, title: record.title, type: 'task' });
      void startAgentWithNotice(record.id, 'scope');
      // The command has the chat record the promotion; this brings the open chat in line (and
      // records it again, to no effect, should the chat not have taken it then).
      useChatStore
        .getState()
        .annotatePromoted(chat.chatId, record.id, insightIds)
        .catch((failure) => toastError(`The task was created, but the chat could not note it: ${errorText(failure)}`));
      onClose();
    } catch (failure) {
      setError(errorText(failure));
      setBusy(false);
    }
  };

  return (
    <Modal open onClose={onClose} label="Create task from chat" size="wide">
      <form
        className="chat-task"
        onSubmit={(e) => {
          e.preventDefault();
          void create();
        }}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && (e.metaKey || e.ctrlKey)) {
            e.preventDefault();
            void create();
          }
        }}
      >
        <h2>Create task from chat</h2>
        <label className="field">
          <span className="field__label">Title</span>
          <input ref={titleInput} className="field__input" value={title} onChange={(e) => setTitle(e.target.value)} />
        </label>
        <SegmentedControl label="Task type" options={TYPE_OPTIONS} value={taskType} onChange={setPickedType} />
        <div className="chat-task__insights">
          <div className="chat-task__insights-head">
            <span>Insights from this chat</span>
            {promotedCount > 0 && (
              <button type="button" className="link-button" onClick={() => setShowPromoted(!showPromoted)}>
                {showPromoted ? 'Hide' : 'Show'} already-promoted ({promotedCount})
              </button>
            )}
          </div>
          {chat.insights.length === 0 ? (
            <p className="muted">No insights to include — record an insight in the chat first.</p>
          ) : listed.length === 0 ? (
            <p className="muted">
              Every insight has already been promoted. Click “Show already-promoted” to include them again, or record new insights in the chat.
            </p>
          ) : (
            <div role="group" aria-label="Insights to include" className="chat-task__list" data-recording-block>
              {byKind(listed).map((group) =>
                group.insights.map((insight) => (
                  <label key={insight.id} className="chat-task__item">
                    <input
                      type="checkbox"
                      aria-label={`Include insight: ${insight.title}`}
                      checked={selected.has(insight.id)}
                      onChange={() => toggle(insight.id)}
                    />
                    <span className="insight__badge" data-kind={insight.kind}>
                      {KIND_BADGE[group.kind]}
                    </span>
                    <span className="insight__title">{insight.title}</span>
                    {promoted.has(insight.id) && <span className="chat-task__pill">promoted</span>}
                  </label>
                )),
              )}
            </div>
          )}
        </div>
        <button type="button" className="link-button" aria-expanded={showBrief} onClick={() => setShowBrief(!showBrief)}>
          {showBrief ? 'Hide' : 'Show'} Story brief preview
        </button>
        {showBrief && (
          <pre className="chat-task__brief" data-recording-block>
            {brief}
          </pre>
        )}
        {error && (
          <div className="chat-task__error" role="alert">
            {error}
          </div>
        )}
        <div className="modal__actions">
          <Button variant="secondary" onClick={onClose}>
            Cancel
          </Button>
          <Button type="submit" disabled={!canCreate}>
            {busy ? 'Creating...' : 'Create'}
          </Button>
        </div>
      </form>
    </Modal>
  );
}
