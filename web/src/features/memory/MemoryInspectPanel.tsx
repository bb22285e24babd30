// Beside the memory list while an entry is selected: every recorded fact about the entry, its
// summary, content and importance edited in place, archiving, and replacing it by a successor.
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';

import { toastError, withToast } from '../../app/stores/toastStore';
import { errorText } from '../../ipc/errors';
import { Button } from '../../ui/Button';
import { Icon } from '../../ui/Icon';
import { useFieldDraft, type FieldDraft } from '../../ui/useFieldDraft';
import { useNow } from '../../ui/useNow';
import { useTaskStore } from '../tasks/taskStore';
import { openTaskTab } from './memoryActions';
import { feedbackTotal, relativeAge } from './memoryModel';
import { useMemoryStore, type EntryChanges, type MemoryEntryView } from './memoryStore';

const COMMIT_KEYS = new Set(['ArrowLeft', 'ArrowRight', 'Home', 'End', 'PageUp', 'PageDown']);

function Header({ title, onClose }: { title: string; onClose: () => void }) {
  return (
    <div className="memory-inspect__header">
      <h3>{title}</h3>
      <button type="button" className="icon-button" aria-label="Close inspect panel" onClick={onClose}>
        <Icon name="close" />
      </button>
    </div>
  );
}

// Sends one changed field, then hands the field back to the entry: the saved value, or on failure
// the old one.
async function commit(changes: EntryChanges, settle: () => void): Promise<void> {
  try {
    await useMemoryStore.getState().updateEntry(changes);
  } catch (error) {
    toastError(errorText(error));
  } finally {
    settle();
  }
}

function Usefulness({ entry }: { entry: MemoryEntryView }) {
  const total = feedbackTotal(entry);
  if (total === 0) return <span>No feedback yet</span>;
  const h = entry.helpfulCount ?? 0;
  return (
    <span className="memory-inspect__usefulness">
      <span>{h} helpful</span>
      <span>{entry.noiseCount ?? 0} noise</span>
      <span>{entry.misleadingCount ?? 0} misleading</span>
      <span>
        {Math.round((h / total) * 100)}% helpful ({h}/{total} feedback)
      </span>
    </span>
  );
}

function SupersedeForm({ entry, onCancel, onClose }: { entry: MemoryEntryView; onCancel: () => void; onClose: () => void }) {
  const [summary, setSummary] = useState(entry.summary);
  const [content, setContent] = useState(entry.content);
  const [importance, setImportance] = useState(entry.importance);
  const [running, setRunning] = useState(false);
  const first = useRef<HTMLInputElement>(null);
  useEffect(() => first.current?.focus(), []);

  const create = async () => {
    const s = summary.trim();
    const c = content.trim();
    if (!s || !c) {
      toastError('Successor summary and content are required.');
      return;
    }
    setRunning(true);
    await withToast(
      () => useMemoryStore.getState().supersedeEntry({ oldId: entry.id, summary: s, content: c, importance }),
      'Successor created; original archived.',
    );
    setRunning(false);
  };

  return (
    <aside className="memory-inspect" aria-label="Supersede memory entry" data-testid="memory-supersede-form">
      <Header title="Replace this entry" onClose={onClose} />
      <div className="memory-inspect__field">
        <span className="memory-inspect__label">Current</span>
        <span>{entry.summary}</span>
      </div>
      <label className="memory-inspect__field" htmlFor={`supersede-summary-${entry.id}`}>
        <span className="memory-inspect__label">Successor summary</span>
        <input id={`supersede-summary-${entry.id}`} ref={first} value={summary} onChange={(e) => setSummary(e.target.value)} />
      </label>
      <label className="memory-inspect__field" htmlFor={`supersede-content-${entry.id}`}>
        <span className="memory-inspect__label">Successor content</span>
        <textarea
          id={`supersede-content-${entry.id}`}
          spellCheck={false}
          rows={6}
          value={content}
          onChange={(e) => setContent(e.target.value)}
        />
      </label>
      <label className="memory-inspect__field" htmlFor={`supersede-importance-${entry.id}`}>
        <span className="memory-inspect__label">Importance · {importance.toFixed(2)}</span>
        <input
          id={`supersede-importance-${entry.id}`}
          type="range"
          min={0}
          max={1}
          step={0.05}
          aria-label="Successor importance"
          value={importance}
          onChange={(e) => setImportance(Number(e.target.value))}
        />
      </label>
      <div className="memory-inspect__actions">
        <Button variant="secondary" disabled={running} onClick={onCancel}>
          Cancel
        </Button>
        <Button disabled={running} onClick={() => void create()}>
          {running ? 'Creating…' : 'Create successor'}
        </Button>
      </div>
    </aside>
  );
}

export function MemoryInspectPanel({ entry, onClose }: { entry: MemoryEntryView; onClose: () => void }) {
  const [mode, setMode] = useState<'inspect' | 'supersede'>('inspect');
  // What the builder is editing survives the entry changing underneath (a reload, a pull, another
  // window's save); a field left alone follows the entry.
  const summary = useFieldDraft(entry.summary, entry.id);
  const content = useFieldDraft(entry.content, entry.id);
  const importance = useFieldDraft(entry.importance, entry.id);
  const sourceTitle = useTaskStore((s) => s.tasks[entry.sourceTaskId]?.title);
  const now = useNow();

  // Another selection returns to inspect mode; a change to this entry leaves a supersede form, and
  // what is typed into it, open.
  useEffect(() => {
    setMode('inspect');
  }, [entry.id]);

  if (mode === 'supersede') return <SupersedeForm entry={entry} onCancel={() => setMode('inspect')} onClose={onClose} />;

  const commitText = (field: 'summary' | 'content', draft: FieldDraft<string>) => {
    const typed = draft.value;
    const trimmed = typed.trim();
    if (!trimmed || trimmed === entry[field]) draft.settle(typed);
    else {
      draft.sending(trimmed);
      void commit({ id: entry.id, [field]: trimmed }, () => draft.settle(typed));
    }
  };
  const commitImportance = () => {
    const moved = importance.value;
    if (moved === entry.importance) importance.settle(moved);
    else {
      importance.sending(moved);
      void commit({ id: entry.id, importance: moved }, () => importance.settle(moved));
    }
  };
  const archived = entry.archived;
  const archive = () =>
    void withToast(() => useMemoryStore.getState().archiveEntry(entry.id), 'Entry archived');

  return (
    <aside className="memory-inspect" aria-label="Inspect memory entry" data-testid="memory-inspect-panel">
      <Header title="Inspect" onClose={onClose} />
      <label className="memory-inspect__field" htmlFor={`mem-summary-${entry.id}`}>
        <span className="memory-inspect__label">Summary</span>
        <input
          id={`mem-summary-${entry.id}`}
          disabled={archived}
          value={summary.value}
          onChange={(e) => summary.edit(e.target.value)}
          onBlur={() => commitText('summary', summary)}
          onKeyDown={(e: KeyboardEvent<HTMLInputElement>) => {
            if (e.key === 'Enter') e.currentTarget.blur();
          }}
        />
      </label>
      <div className="memory-inspect__row">
        <div className="memory-inspect__field">
          <span className="memory-inspect__label">Category</span>
          <span className="badge badge--default">{entry.categoryLabel || entry.category}</span>
        </div>
        <div className="memory-inspect__field">
          <span className="memory-inspect__label">File</span>
          <code>{entry.file}</code>
        </div>
      </div>
      <label className="memory-inspect__field" htmlFor={`mem-importance-${entry.id}`}>
        <span className="memory-inspect__label">Importance · {importance.value.toFixed(2)}</span>
        <input
          id={`mem-importance-${entry.id}`}
          type="range"
          min={0}
          max={1}
          step={0.05}
          aria-label="Importance"
          disabled={archived}
          value={importance.value}
          onChange={(e) => importance.edit(Number(e.target.value))}
          onMouseUp={commitImportance}
          onTouchEnd={commitImportance}
          onKeyUp={(e) => {
            if (COMMIT_KEYS.has(e.key)) commitImportance();
          }}
        />
      </label>
      <div className="memory-inspect__field">
        <span className="memory-inspect__label">Source task</span>
        <button
          type="button"
          className="link-button"
          disabled={archived}
          onClick={() => {
            if (sourceTitle !== undefined) openTaskTab(entry.sourceTaskId);
          }}
        >
          {sourceTitle ?? entry.sourceTaskId}
        </button>
      </div>
      <dl className="memory-inspect__facts">
        <dt>Created</dt>
        <dd title={entry.createdAt}>{relativeAge(entry.createdAt, now)}</dd>
        <dt>Updated</dt>
        <dd title={entry.updatedAt}>{relativeAge(entry.updatedAt, now)}</dd>
        <dt>Last used</dt>
        <dd>
          {entry.lastUsedAt ? relativeAge(entry.lastUsedAt, now) : '—'} ({entry.useCount}x)
        </dd>
        <dt>Usefulness</dt>
        <dd>
          <Usefulness entry={entry} />
        </dd>
      </dl>
      {entry.supersededBy && <p className="muted">Replaced by a successor entry ({entry.supersededBy}).</p>}
      {entry.supersedes && <p className="muted">Supersedes earlier entry ({entry.supersedes}).</p>}
      <label className="memory-inspect__field" htmlFor={`mem-content-${entry.id}`}>
        <span className="memory-inspect__label">Content</span>
        <textarea
          id={`mem-content-${entry.id}`}
          spellCheck={false}
          rows={8}
          disabled={archived}
          value={content.value}
          onChange={(e) => content.edit(e.target.value)}
          onBlur={() => commitText('content', content)}
        />
      </label>
      {archived ? (
        <p className="memory-inspect__notice" role="status">
          This entry is archived. It stays on record for audit but is excluded from agent injection and the default
          list.
        </p>
      ) : (
        <div className="memory-inspect__actions">
          <Button variant="secondary" onClick={() => setMode('supersede')}>
            Supersede
          </Button>
          <Button variant="ghost" onClick={archive}>
            Archive
          </Button>
        </div>
      )}
    </aside>
  );
}
