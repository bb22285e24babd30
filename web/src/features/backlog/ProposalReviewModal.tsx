// "Review proposed work": the oldest queued proposal of backlog items from an agent, one card per
// item to keep, edit or dismiss; the answer goes to the backlog service. Agent text is shown as
// text, never as markup.
import { useMemo, useState } from 'react';

import { useAppStore } from '../../app/stores/appStore';
import { mcpRespondProposal } from '../../ipc/commands';
import { errorText } from '../../ipc/errors';
import type { ProposalResolution } from '../../ipc/types';
import { Button } from '../../ui/Button';
import { Combobox } from '../../ui/Combobox';
import { SegmentedControl } from '../../ui/controls';
import { Icon } from '../../ui/Icon';
import { Modal } from '../../ui/Modal';
import { useTaskStore } from '../tasks/taskStore';
import './backlog.css';
import { ITEM_TYPE_LABELS, ITEM_TYPES, SIZES, plural, sizeLabel, type ViewItem } from './backlogModel';
import { useBacklogStore, useProposalQueueStore } from './backlogStore';
import { MAX_EPIC_CHARS } from './BacklogInspectPanel';
import { LabelEditor } from './LabelEditor';
import {
  blankKeptTitle,
  dependencyName,
  dismissAll,
  draftsFor,
  epicGroups,
  originDescriptor,
  proposalsOf,
  resolutions,
  type Draft,
} from './proposalModel';

const TYPE_OPTIONS = ITEM_TYPES.map((t) => ({ value: t as string, label: ITEM_TYPE_LABELS[t] }));
const SIZE_OPTIONS = [{ value: '', label: '—' }, ...SIZES.map((s) => ({ value: s as string, label: sizeLabel(s) }))];

function distinct(values: (string | null | undefined)[]): string[] {
  return [...new Set(values.filter((v): v is string => Boolean(v && v.trim())))].sort();
}

function ProposalCard({
  draft,
  failed,
  siblings,
  itemTitles,
  epics,
  modules,
  labels,
  onChange,
}: {
  draft: Draft;
  failed: boolean;
  siblings: Draft[];
  itemTitles: Record<string, string>;
  epics: string[];
  modules: string[];
  labels: string[];
  onChange: (change: Partial<Draft>) => void;
}) {
  const title = draft.title.trim();
  const id = draft.localId;
  return (
    <div role="group" aria-label={title || 'Untitled item'} className="proposal-card" data-keep={draft.keep} data-failed={failed || undefined}>
      <div className="proposal-card__header">
        {draft.keep ? (
          <button
            type="button"
            className="icon-button"
            aria-label={draft.expanded ? 'Collapse item' : 'Expand item'}
            aria-expanded={draft.expanded}
            onClick={() => onChange({ expanded: !draft.expanded })}
          >
            <Icon name={draft.expanded ? 'chevron-dn' : 'chevron-r'} size="sm" />
          </button>
        ) : (
          <span className="proposal-card__spacer" />
        )}
        <span className="proposal-card__title" title={title} data-recording-block="">
          {title || 'Untitled item'}
        </span>
        <button
          type="button"
          className="proposal-pill"
          aria-pressed={draft.keep}
          aria-label={draft.keep ? 'Dismiss this item' : 'Keep this item'}
          onClick={() => onChange({ keep: !draft.keep })}
        >
          <span className="proposal-pill__dot" /> {draft.keep ? 'Keep' : 'Dismissed'}
        </button>
      </div>
      {draft.keep && draft.expanded && (
        <div className="proposal-card__fields">
          <label className="field__label" htmlFor={`proposal-title-${id}`}>
            Title
          </label>
          <input
            id={`proposal-title-${id}`}
            className="field__input"
            value={draft.title}
            aria-invalid={title === '' || undefined}
            onChange={(e) => onChange({ title: e.target.value })}
          />
          {title === '' && (
            <p role="alert" className="field__error">
              A title is required to keep this item.
            </p>
          )}
          <div className="proposal-card__pair">
            <span>
              <span className="field__label">Type</span>
              <SegmentedControl label="Item type" options={TYPE_OPTIONS} value={draft.type} onChange={(type) => onChange({ type })} />
            </span>
            <span>
              <span className="field__label">Size</span>
              <SegmentedControl label="Item size" options={SIZE_OPTIONS} value={draft.size} onChange={(size) => onChange({ size })} />
            </span>
          </div>
          <div className="proposal-card__pair">
            <span>
              <label className="field__label" htmlFor={`proposal-epic-${id}`}>
                Epic
              </label>
              <Combobox
                id={`proposal-epic-${id}`}
                label="Epic"
                value={draft.epic}
                suggestions={epics}
                placeholder="Unassigned"
                maxLength={MAX_EPIC_CHARS}
                onChange={(epic) => onChange({ epic })}
              />
            </span>
            <span>
              <label className="field__label" htmlFor={`proposal-module-${id}`}>
                Module
              </label>
              <Combobox
                id={`proposal-module-${id}`}
                label="Module"
                value={draft.module}
                suggestions={modules}
                placeholder="Unassigned"
                maxLength={MAX_EPIC_CHARS}
                onChange={(module) => onChange({ module })}
              />
            </span>
          </div>
          <span className="field__label">Labels</span>
          <LabelEditor
            labels={draft.labels}
            suggestions={labels}
            onAdd={(label) => {
              onChange({ labels: [...draft.labels, label] });
              return true;
            }}
            onRemove={(label) => onChange({ labels: draft.labels.filter((l) => l !== label) })}
          />
          {draft.dependsOn.length > 0 && (
            <>
              <span className="field__label">Depends on</span>
              <div className="backlog-chips">
                {draft.dependsOn.map((ref) => {
                  const name = dependencyName(ref, siblings, itemTitles);
                  return (
                    <span key={ref} className="backlog-chip">
                      {name}
                      <button type="button" aria-label={`Remove dependency ${name}`} onClick={() => onChange({ dependsOn: draft.dependsOn.filter((d) => d !== ref) })}>
                        <Icon name="close" size="sm" />
                      </button>
                    </span>
                  );
                })}
              </div>
            </>
          )}
          <label className="field__label" htmlFor={`proposal-desc-${id}`}>
            Description
          </label>
          <textarea
            id={`proposal-desc-${id}`}
            className="field__input"
            rows={3}
            value={draft.description}
            onChange={(e) => onChange({ description: e.target.value })}
          />
          {draft.reason && (
            <p className="muted" data-recording-block="">
              why (from agent): {draft.reason}
            </p>
          )}
          {failed && (
            <p role="alert" className="field__error">
              Creating this item failed. Try saving again.
            </p>
          )}
        </div>
      )}
    </div>
  );
}

export function ProposalReviewModal() {
  // Only the open project's proposals: an answer writes into the project open at the time.
  const projectPath = useAppStore((s) => s.projectPath);
  const head = useProposalQueueStore((s) => proposalsOf(s.queue, projectPath).head);
  const waiting = useProposalQueueStore((s) => proposalsOf(s.queue, projectPath).waiting);
  const stored = useProposalQueueStore((s) => (head ? s.drafts[head.requestId] : undefined));
  const items = useBacklogStore((s) => s.items) as Record<string, ViewItem>;
  const taskTitle = useTaskStore((s) => (head?.taskId ? s.tasks[head.taskId]?.title : undefined));
  const [saving, setSaving] = useState(false);
  // The last refused answer: the kept cards it may have failed and the backend's reason.
  const [failed, setFailed] = useState<{ requestId: string; ids: Set<string>; reason: string } | null>(null);

  const drafts = useMemo(() => stored ?? (head ? draftsFor(head) : []), [stored, head]);
  const suggestions = useMemo(() => {
    const all = Object.values(items);
    return {
      epics: distinct(all.map((i) => i.epic)),
      modules: distinct(all.map((i) => i.module)),
      labels: distinct(all.flatMap((i) => i.labels)),
      titles: Object.fromEntries(all.filter((i) => i.title).map((i) => [i.id, i.title])),
    };
  }, [items]);
  if (!head) return null;

  const setDrafts = (next: Draft[]) => useProposalQueueStore.getState().setDrafts(head.requestId, next);
  const change = (localId: string, patch: Partial<Draft>) => setDrafts(drafts.map((d) => (d.localId === localId ? { ...d, ...patch } : d)));
  const failedIds = failed?.requestId === head.requestId ? failed.ids : new Set<string>();
  const failedReason = failed?.requestId === head.requestId ? failed.reason : null;
  const kept = drafts.filter((d) => d.keep).length;
  const single = drafts.length === 1;
  const groups = epicGroups(head, drafts);
  const descriptor = originDescriptor(head, taskTitle);

  const answer = async (items_: ProposalResolution[], mayFail: string[]) => {
    if (saving) return;
    setSaving(true);
    try {
      const created = await mcpRespondProposal(head.requestId, { agent: head.agent ?? '', originDescriptor: descriptor }, items_);
      for (const item of created) useBacklogStore.getState().setItem(item);
      setFailed(null);
      useProposalQueueStore.getState().resolve(head.requestId);
    } catch (error) {
      setFailed({ requestId: head.requestId, ids: new Set(mayFail), reason: errorText(error) });
    } finally {
      setSaving(false);
    }
  };
  const save = () => {
    if (kept > 0 && blankKeptTitle(drafts)) return;
    void answer(
      resolutions(drafts),
      drafts.filter((d) => d.keep).map((d) => d.localId),
    );
  };

  return (
    <Modal open onClose={() => undefined} label="Review proposed work" size="wide" dismissible={false}>
      <h2 className="modal__title">Review proposed work</h2>
      <div role="note" aria-label="Proposal provenance" className="proposal-note" data-recording-block="">
        <Icon name="brain" />
        <div>
          {head.origin === 'chat' ? (
            <div>Proposed by {head.agent} during this chat</div>
          ) : (
            <>
              <div>Captured by {head.agent}</div>
              <div>
                during {taskTitle ? `task “${taskTitle}”` : 'this task'}
                {head.stage ? ` (${head.stage})` : ''}
              </div>
            </>
          )}
          {head.reason && <div>“{head.reason}”</div>}
        </div>
      </div>
      {!single && (
        <div className="proposal-summary">
          <span>
            {drafts.length} items proposed across {plural(groups.length, 'epic', 'epics')}
          </span>
          <Button size="sm" variant="ghost" disabled={saving} onClick={() => setDrafts(drafts.map((d) => ({ ...d, keep: true })))}>
            Keep all
          </Button>
          <Button size="sm" variant="ghost" disabled={saving} onClick={() => setDrafts(drafts.map((d) => ({ ...d, keep: false })))}>
            Dismiss all
          </Button>
        </div>
      )}
      <div className="proposal-cards">
        {groups.map((group) => (
          <div key={group.epic}>
            {!single && <h3 className="proposal-group">{group.epic}</h3>}
            {group.drafts.map((draft) => (
              <ProposalCard
                key={draft.localId}
                draft={draft}
                failed={failedIds.has(draft.localId)}
                siblings={drafts}
                itemTitles={suggestions.titles}
                epics={suggestions.epics}
                modules={suggestions.modules}
                labels={suggestions.labels}
                onChange={(patch) => change(draft.localId, patch)}
              />
            ))}
          </div>
        ))}
      </div>
      {failedReason !== null && (
        <p role="alert" className="field__error">
          {failedReason}
        </p>
      )}
      <div className="modal__actions">
        <span className="muted">
          {kept} of {drafts.length} kept
        </span>
        {waiting > 0 && <span className="muted">{plural(waiting, 'more proposal waiting', 'more proposals waiting')}</span>}
        <Button variant="secondary" disabled={saving} onClick={() => void answer(dismissAll(drafts), [])}>
          Cancel
        </Button>
        <Button
          variant={kept > 0 ? 'primary' : 'secondary'}
          loading={saving}
          disabled={saving || (kept > 0 && blankKeptTitle(drafts))}
          onClick={save}
        >
          {kept > 0 ? `Save ${plural(kept, 'item', 'items')}` : 'Close'}
        </Button>
      </div>
    </Modal>
  );
}
