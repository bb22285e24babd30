// The side panel of the backlog view for one item: its captured text and groomed fields, each saved
// when the builder leaves it, and the item's actions.
import { useMemo, useState, type KeyboardEvent } from 'react';

import { toastError } from '../../app/stores/toastStore';
import { updateBacklogItem, type BacklogItemChanges } from '../../ipc/commands';
import { errorText } from '../../ipc/errors';
import type { BacklogSize } from '../../ipc/types';
import { Button } from '../../ui/Button';
import { Combobox } from '../../ui/Combobox';
import { SegmentedControl } from '../../ui/controls';
import { Icon } from '../../ui/Icon';
import { useFieldDraft, type FieldDraft } from '../../ui/useFieldDraft';
import { CreateTaskModal } from '../tasks/create/CreateTaskModal';
import { useTaskStore } from '../tasks/taskStore';
import { useBacklogStore } from './backlogStore';
import { ITEM_TYPE_LABELS, ITEM_TYPES, SIZES, isGrooming, sizeLabel, type ItemType, type ViewItem } from './backlogModel';
import { DeleteBacklogItemModal } from './DeleteBacklogItemModal';
import { LabelEditor } from './LabelEditor';
import { openTaskTab, regroom } from './itemActions';

export const MAX_EPIC_CHARS = 40;

type SizeChoice = BacklogSize | 'none';
const SIZE_OPTIONS = [{ value: 'none' as SizeChoice, label: '—' }, ...SIZES.map((s) => ({ value: s as SizeChoice, label: sizeLabel(s) }))];
const TYPE_OPTIONS = ITEM_TYPES.map((t) => ({ value: t, label: ITEM_TYPE_LABELS[t] }));

export interface Reference {
  kind: 'item' | 'task' | 'unknown';
  id: string;
  name: string;
}

export function resolveReference(id: string, items: Record<string, ViewItem>, taskTitles: Record<string, string>): Reference {
  const item = items[id];
  if (item) return { kind: 'item', id, name: item.title || id };
  if (id in taskTitles) return { kind: 'task', id, name: taskTitles[id] };
  return { kind: 'unknown', id, name: id };
}

// "{title} · {id}" for every other item not yet a dependency, sorted, each with its id.
export function dependencySuggestions(item: ViewItem, items: Record<string, ViewItem>): Map<string, string> {
  const entries = Object.values(items)
    .filter((other) => other.id !== item.id && !item.dependsOn.includes(other.id))
    .map((other) => [other.title ? `${other.title} · ${other.id}` : other.id, other.id] as const)
    .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
  return new Map(entries);
}

// The change a left field sends, or none when nothing is to be sent.
export function titleChange(typed: string, current: string): string | null {
  const trimmed = typed.trim();
  return trimmed === '' || trimmed === current ? null : trimmed;
}

export function optionalTextChange(typed: string, current: string | null | undefined): { value: string | null } | null {
  const trimmed = typed.trim();
  const next = trimmed === '' ? null : trimmed;
  return (next ?? '') === (current ?? '') ? null : { value: next };
}

export function BacklogInspectPanel({
  item,
  epicOptions,
  moduleOptions,
  labelOptions = [],
  onClose,
}: {
  item: ViewItem;
  epicOptions: string[];
  moduleOptions: string[];
  labelOptions?: string[];
  onClose: () => void;
}) {
  const items = useBacklogStore((s) => s.items) as Record<string, ViewItem>;
  const tasks = useTaskStore((s) => s.tasks);
  const taskTitles = useMemo(() => Object.fromEntries(Object.values(tasks).map((t) => [t.id, t.title])), [tasks]);
  // What the builder is typing survives the item changing underneath (the groomer finishing, a pull);
  // a field left alone follows the item.
  const rawText = useFieldDraft(item.rawText, item.id);
  const title = useFieldDraft(item.title, item.id);
  const epic = useFieldDraft(item.epic ?? '', item.id);
  const module = useFieldDraft(item.module ?? '', item.id);
  const [dependencyInput, setDependencyInput] = useState('');
  const [scoping, setScoping] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [regrooming, setRegrooming] = useState(false);

  const grooming = isGrooming(item);
  const failed = item.groomingStatus === 'failed';
  const suggestions = useMemo(() => dependencySuggestions(item, items), [item, items]);

  // Sends one changed field; the answer replaces the item in the store. A failure is shown, and the
  // field that was left then follows the item again, so the stored value comes back.
  // Whether the change was taken; a refusal is said with the backlog service's text.
  const save = async (changes: BacklogItemChanges): Promise<boolean> => {
    try {
      useBacklogStore.getState().setItem(await updateBacklogItem(item.id, changes));
      return true;
    } catch (error) {
      toastError(errorText(error));
      return false;
    }
  };

  const leaveRawText = () => {
    const typed = rawText.value;
    if (typed === item.rawText || typed.trim() === '') rawText.settle(typed);
    else {
      rawText.sending(typed);
      void save({ rawText: typed }).then(() => rawText.settle(typed));
    }
  };
  const leaveTitle = () => {
    const typed = title.value;
    const next = titleChange(typed, item.title);
    if (next === null) title.settle(typed);
    else {
      title.sending(next);
      void save({ title: next }).then(() => title.settle(typed));
    }
  };
  const leaveOptional = (field: 'epic' | 'module', draft: FieldDraft<string>) => {
    const typed = draft.value;
    const change = optionalTextChange(typed, item[field]);
    if (change) {
      draft.sending(change.value ?? '');
      void save({ [field]: change.value }).then(() => draft.settle(typed));
    } else draft.settle(typed);
  };
  const addLabel = (label: string) => save({ labels: [...item.labels, label] });
  const removeLabel = (label: string) => void save({ labels: item.labels.filter((l) => l !== label) });
  // The box keeps what was typed in it until the dependency is taken, as the label box does.
  const addDependency = (text: string) => {
    const id = suggestions.get(text) ?? text.trim();
    if (id === '' || id === item.id || item.dependsOn.includes(id)) {
      setDependencyInput('');
      return;
    }
    const typed = dependencyInput;
    void save({ dependsOn: [...item.dependsOn, id] }).then((taken) => {
      if (taken) setDependencyInput((current) => (current === typed ? '' : current));
    });
  };
  const removeDependency = (id: string) => void save({ dependsOn: item.dependsOn.filter((d) => d !== id) });
  const backspaceRemoves = (value: string, list: string[], remove: (v: string) => void) => (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Backspace' && value === '' && list.length > 0) remove(list[list.length - 1]);
  };
  const follow = (ref: Reference) => {
    if (ref.kind === 'item') useBacklogStore.getState().setSelectedItem(ref.id);
    else if (ref.kind === 'task') openTaskTab(ref.id);
  };
  const startRegroom = async () => {
    if (regrooming) return;
    setRegrooming(true);
    await regroom(item.id);
    setRegrooming(false);
  };

  const duplicate = item.duplicateOf ? resolveReference(item.duplicateOf, items, taskTitles) : null;
  return (
    <aside className="backlog-inspect" aria-label="Inspect backlog item" data-testid="backlog-inspect-panel">
      <header className="backlog-inspect__header">
        <strong>Inspect</strong>
        <button type="button" className="icon-button" aria-label="Close inspect panel" onClick={onClose}>
          <Icon name="close" size="sm" />
        </button>
      </header>
      <label className="field__label" htmlFor={`raw-text-${item.id}`}>
        Captured idea
      </label>
      <textarea
        id={`raw-text-${item.id}`}
        className="field__input backlog-inspect__raw"
        spellCheck={false}
        data-recording-block=""
        value={rawText.value}
        onChange={(e) => rawText.edit(e.target.value)}
        onBlur={leaveRawText}
      />
      {failed && item.groomingError && (
        <p role="alert" className="backlog-alert">
          <Icon name="warning" color="warning" /> Grooming failed. {item.groomingError}
        </p>
      )}
      {grooming ? (
        <div className="backlog-inspect__grooming" role="status">
          <Icon name="pending" /> <strong>Grooming this idea…</strong>
          <span className="muted">Title, type, labels are being suggested.</span>
        </div>
      ) : (
        <div className="backlog-inspect__fields">
          <label className="field__label" htmlFor={`title-${item.id}`}>
            Title
          </label>
          <input
            id={`title-${item.id}`}
            className="field__input"
            value={title.value}
            onChange={(e) => title.edit(e.target.value)}
            onBlur={leaveTitle}
            onKeyDown={(e) => e.key === 'Enter' && e.currentTarget.blur()}
          />
          <span className="field__label">Type</span>
          <SegmentedControl
            label="Item type"
            options={TYPE_OPTIONS}
            value={item.type as ItemType}
            onChange={(t) => t !== item.type && void save({ itemType: t })}
          />
          <label className="field__label" htmlFor={`epic-${item.id}`}>
            Epic
          </label>
          <Combobox
            id={`epic-${item.id}`}
            label="Epic"
            value={epic.value}
            suggestions={epicOptions}
            placeholder="Unassigned"
            maxLength={MAX_EPIC_CHARS}
            onChange={epic.edit}
            onBlur={() => leaveOptional('epic', epic)}
          />
          <label className="field__label" htmlFor={`module-${item.id}`}>
            Module
          </label>
          <Combobox
            id={`module-${item.id}`}
            label="Module"
            value={module.value}
            suggestions={moduleOptions}
            placeholder="Unassigned"
            maxLength={MAX_EPIC_CHARS}
            onChange={module.edit}
            onBlur={() => leaveOptional('module', module)}
          />
          <span className="field__label">Size</span>
          <SegmentedControl
            label="Item size"
            options={SIZE_OPTIONS}
            value={(item.size as SizeChoice) ?? 'none'}
            onChange={(s) => s !== (item.size ?? 'none') && void save({ size: s === 'none' ? null : s })}
          />
          <span className="field__label">Labels</span>
          <LabelEditor labels={item.labels} suggestions={labelOptions} onAdd={addLabel} onRemove={removeLabel} />
          <span className="field__label">Depends on</span>
          <div className="backlog-chips">
            {item.dependsOn.map((id) => {
              const ref = resolveReference(id, items, taskTitles);
              return (
                <span key={id} className="backlog-chip" data-unknown={ref.kind === 'unknown' || undefined}>
                  {ref.kind === 'unknown' ? (
                    <span title={`${id} (unknown)`}>{id} (unknown)</span>
                  ) : (
                    <button type="button" className="backlog-link" onClick={() => follow(ref)}>
                      {ref.name}
                    </button>
                  )}
                  <button type="button" aria-label={`Remove dependency ${ref.name}`} onClick={() => removeDependency(id)}>
                    <Icon name="close" size="sm" />
                  </button>
                </span>
              );
            })}
            <Combobox
              label="Add dependency"
              value={dependencyInput}
              placeholder={item.dependsOn.length === 0 ? 'add dependency…' : '+ add'}
              suggestions={[...suggestions.keys()]}
              onChange={setDependencyInput}
              onSelect={addDependency}
              onKeyDown={(e) => {
                if (e.key === 'Enter') addDependency(dependencyInput);
                else backspaceRemoves(dependencyInput, item.dependsOn, removeDependency)(e);
              }}
            />
          </div>
          <span className="field__label">Possible duplicate</span>
          {duplicate ? (
            <div className="backlog-inspect__row">
              <button type="button" className="backlog-link" onClick={() => follow(duplicate)}>
                {duplicate.name}
              </button>
              <Button size="sm" variant="ghost" onClick={() => void save({ duplicateOf: null })}>
                Clear
              </Button>
            </div>
          ) : (
            <span className="muted">— none —</span>
          )}
        </div>
      )}
      {item.promotedTaskId && (
        <p className="backlog-inspect__promoted">
          Promoted to{' '}
          <button type="button" className="backlog-link" onClick={() => openTaskTab(item.promotedTaskId as string)}>
            {item.promotedTaskId}
          </button>
          {item.groomedAt && ' · edits here do not affect the task'}
        </p>
      )}
      <div className="backlog-inspect__actions">
        {item.promotedTaskId ? (
          <Button data-testid="open-scoped-task" onClick={() => openTaskTab(item.promotedTaskId as string)}>
            Open scoped task
          </Button>
        ) : failed ? (
          <>
            <Button data-testid="regroom-button" disabled={regrooming} onClick={() => void startRegroom()}>
              {regrooming ? 'Re-grooming…' : 'Re-groom'}
            </Button>
            <Button data-testid="start-scoping-button" variant="secondary" onClick={() => setScoping(true)}>
              Start scoping
            </Button>
          </>
        ) : (
          <>
            <Button data-testid="start-scoping-button" disabled={grooming} onClick={() => setScoping(true)}>
              Start scoping
            </Button>
            {!grooming && (
              <Button data-testid="regroom-button" variant="secondary" disabled={regrooming} onClick={() => void startRegroom()}>
                {regrooming ? 'Re-grooming…' : 'Re-groom'}
              </Button>
            )}
          </>
        )}
        <Button data-testid="delete-button" variant="ghost" onClick={() => setDeleting(true)}>
          Delete
        </Button>
      </div>
      {scoping && <CreateTaskModal open onClose={() => setScoping(false)} backlogItem={item} />}
      <DeleteBacklogItemModal open={deleting} item={item} onClose={() => setDeleting(false)} />
    </aside>
  );
}
