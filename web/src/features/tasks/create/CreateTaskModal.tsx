// The one dialog through which the builder starts new work: a description (with pasted
// screenshots), an issue to import, or a backlog item to scope.
import { useEffect, useRef, useState } from 'react';

import { useAppStore } from '../../../app/stores/appStore';
import { useToastStore } from '../../../app/stores/toastStore';
import {
  createTask,
  getRepoHeadBranch,
  importExternal,
  listRepoBranches,
  promoteBacklogItem,
  readConfig,
  updateBacklogItem,
} from '../../../ipc/commands';
import { errorText } from '../../../ipc/errors';
import type { BacklogItem, TaskFull } from '../../../ipc/types';
import { Button } from '../../../ui/Button';
import { Combobox } from '../../../ui/Combobox';
import { Icon } from '../../../ui/Icon';
import { Modal } from '../../../ui/Modal';
import { SegmentedControl } from '../../../ui/controls';
import { useFieldDraft } from '../../../ui/useFieldDraft';
import { startAgentWithNotice } from '../../agent/stageActions';
import { useBacklogStore } from '../../backlog/backlogStore';
import { IS_MAC } from '../../shell/shortcuts';
import {
  DIFFICULTIES,
  DIFFICULTY_LABELS,
  MODEL_LABELS,
  MODEL_SLOT_LABELS,
  MODEL_SLOTS,
  MODELS,
  modelPreset,
  STAGES,
  stageLabel,
  type Difficulty,
  type Model,
  type StageModels,
} from '../stages';
import { summaryFromRecord, useTaskStore } from '../taskStore';
import { applyTaskSettings, AUTONOMY_OPTIONS, autonomyPolicies, branchError, type Autonomy, type GatePolicies } from './settings';
import {
  detectIssue,
  detectionHint,
  DIFFICULTY_DESCRIPTIONS,
  difficultyForSize,
  TASK_TYPES,
  titleFromDescription,
  type TaskType,
} from './vocabulary';

interface PastedImage {
  id: string;
  dataUrl: string;
  name: string;
}

export interface CreateTaskModalProps {
  open: boolean;
  onClose: () => void;
  defaultType?: TaskType;
  // Where the keyboard goes on close when the control the dialog was opened from is gone.
  returnFocus?: () => HTMLElement | null;
  backlogItem?: (BacklogItem & { size?: string | null; epic?: string | null; module?: string | null }) | null;
}

function newUuid(): string {
  try {
    return crypto.randomUUID();
  } catch {
    return Math.random().toString(16).slice(2).padEnd(8, '0');
  }
}

function extensionFor(type: string): string {
  if (type === 'image/jpeg') return 'jpg';
  return type.split('/')[1] || 'png';
}

export function CreateTaskModal({ open, onClose, defaultType, backlogItem, returnFocus }: CreateTaskModalProps) {
  const scoping = Boolean(backlogItem);
  const [mode, setMode] = useState<'new' | 'import'>('new');
  // The title text and the type start from the backlog item and follow it while the builder leaves
  // them alone; what the builder changed is kept over a fresh copy of the item, unless that very
  // value changed on the item meanwhile (the groomer, a colleague): then the newer one shows, so
  // starting the scoping does not put the older one back. Each opening starts over.
  const [opening, setOpening] = useState(0);
  const itemId = backlogItem?.id ?? null;
  const draftKey = `${opening}:${itemId ?? ''}`;
  const textDraft = useFieldDraft(backlogItem?.title ?? '', draftKey);
  const typeDraft = useFieldDraft<TaskType>((backlogItem?.type as TaskType | undefined) ?? defaultType ?? 'task', draftKey);
  const text = textDraft.value;
  const setText = textDraft.edit;
  const taskType = typeDraft.value;
  const setTaskType = typeDraft.edit;
  const [autonomy, setAutonomy] = useState<Autonomy>('drive');
  const [complexity, setComplexity] = useState<Difficulty>('medium');
  const [models, setModels] = useState<StageModels>(modelPreset('medium'));
  const [policies, setPolicies] = useState<GatePolicies>(autonomyPolicies('drive'));
  const [advanced, setAdvanced] = useState(false);
  const [override, setOverride] = useState('');
  const [overrideError, setOverrideError] = useState<string | null>(null);
  const [branches, setBranches] = useState<string[]>([]);
  const [branchesLoaded, setBranchesLoaded] = useState(false);
  const [defaultBranch, setDefaultBranch] = useState<string | null>(null);
  const [importInput, setImportInput] = useState('');
  const [importing, setImporting] = useState(false);
  const [importError, setImportError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [formError, setFormError] = useState<string | null>(null);
  const [images, setImages] = useState<PastedImage[]>([]);
  const textArea = useRef<HTMLTextAreaElement>(null);
  const importField = useRef<HTMLInputElement>(null);

  // Reset on every opening and when the opener hands another item or type. A fresh copy of the same
  // backlog item (a store refresh) keeps what the builder has typed, as the drafts above say.
  useEffect(() => {
    if (!open) return;
    const difficulty = backlogItem ? (difficultyForSize(backlogItem.size) ?? 'medium') : 'medium';
    setMode('new');
    setOpening((n) => n + 1);
    setAutonomy('drive');
    setComplexity(difficulty);
    setModels(modelPreset(difficulty));
    setPolicies(autonomyPolicies('drive'));
    setAdvanced(false);
    setOverride('');
    setOverrideError(null);
    setImportInput('');
    setImporting(false);
    setImportError(null);
    setBusy(false);
    setFormError(null);
    setImages([]);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, itemId, defaultType]);

  useEffect(() => {
    if (!open) return undefined;
    const timer = setTimeout(() => (mode === 'new' ? textArea.current : importField.current)?.focus(), 50);
    return () => clearTimeout(timer);
  }, [open, mode]);

  useEffect(() => {
    if (!open || scoping || !advanced) return undefined;
    let live = true;
    listRepoBranches().then(
      (list) => live && setBranches(list),
      () => live && setBranches([]),
    ).finally(() => live && setBranchesLoaded(true));
    readConfig().then(
      async (config) => {
        const base = ((config.defaults as { baseBranch?: string } | undefined)?.baseBranch ?? '').trim();
        if (base) {
          if (live) setDefaultBranch(base);
          return;
        }
        const head = await getRepoHeadBranch();
        if (live && head.trim()) setDefaultBranch(head.trim());
      },
      () => undefined,
    ).catch(() => undefined);
    return () => {
      live = false;
    };
  }, [open, scoping, advanced]);

  useEffect(() => {
    const el = textArea.current;
    if (!el) return;
    el.style.height = 'auto';
    el.style.height = `${el.scrollHeight}px`;
  }, [text]);

  const checkBranch = (): boolean => {
    const error = branchError(override, branchesLoaded, branches);
    setOverrideError(error);
    return error === null;
  };

  const finish = async (record: TaskFull) => {
    await applyTaskSettings(record.id, models, policies);
    useTaskStore.getState().setTask(summaryFromRecord(record));
    useAppStore.getState().openTab({ id: record.id, title: record.title, type: 'task' });
    onClose();
    await startAgentWithNotice(record.id, 'scope');
  };

  const create = async () => {
    const trimmed = text.trim();
    if (!trimmed || busy) return;
    if (!checkBranch()) return;
    setBusy(true);
    setFormError(null);
    try {
      const record = await createTask({
        title: titleFromDescription(trimmed),
        taskType,
        initialContext: trimmed,
        images: images.length > 0 ? images.map((i) => i.dataUrl) : null,
        baseBranchOverride: override.trim() || null,
      });
      await finish(record);
    } catch (error) {
      // Shown, and the dialog keeps everything the builder entered.
      setFormError(errorText(error));
    } finally {
      setBusy(false);
    }
  };

  const startScoping = async () => {
    const trimmed = text.trim();
    if (!trimmed || busy || !backlogItem) return;
    setBusy(true);
    setFormError(null);
    try {
      const title = titleFromDescription(trimmed);
      const changes: { title?: string; itemType?: TaskType } = {};
      if (title !== backlogItem.title) changes.title = title;
      if (taskType !== backlogItem.type) changes.itemType = taskType;
      if (Object.keys(changes).length > 0) useBacklogStore.getState().setItem(await updateBacklogItem(backlogItem.id, changes));
      const record = (await promoteBacklogItem(backlogItem.id)) as unknown as TaskFull;
      useToastStore.getState().addToast(`Promoted to ${record.id}`, 'success');
      await finish(record);
    } catch (error) {
      setFormError(errorText(error));
    } finally {
      setBusy(false);
    }
  };

  const runImport = async () => {
    const input = importInput.trim();
    if (!input || importing) return;
    if (!checkBranch()) return;
    setImporting(true);
    setImportError(null);
    try {
      const detected = detectIssue(input);
      const record = await importExternal({
        sourceSystem: detected?.system ?? 'unknown',
        sourceId: detected?.id ?? input,
        sourceUrl: detected?.url ?? null,
        externalTitle: null,
        taskType,
        baseBranchOverride: override.trim() || null,
      });
      await finish(record);
    } catch (error) {
      setImportError(errorText(error));
    } finally {
      setImporting(false);
    }
  };

  const onPaste = (event: React.ClipboardEvent) => {
    if (scoping) return;
    for (const item of Array.from(event.clipboardData?.items ?? [])) {
      if (!item.type.startsWith('image/')) continue;
      const file = item.getAsFile();
      if (!file) continue;
      event.preventDefault();
      const reader = new FileReader();
      reader.onload = () => {
        if (typeof reader.result !== 'string') return;
        const dataUrl = reader.result;
        setImages((list) => [...list, { id: newUuid(), dataUrl, name: `paste-${newUuid().slice(0, 8)}.${extensionFor(item.type)}` }]);
      };
      reader.readAsDataURL(file);
      return;
    }
  };

  const detected = detectIssue(importInput);
  const typeHint = TASK_TYPES.find((t) => t.value === taskType)?.description;
  const autonomyHint = AUTONOMY_OPTIONS.find((o) => o.value === autonomy)?.hint;
  const modifier = IS_MAC ? '⌘' : 'Ctrl+';

  const settingsBlock = (
    <div className="settings-block">
      <div className="form-row">
        <span className="form-label">Type</span>
        <SegmentedControl label="Task type" options={TASK_TYPES} value={taskType} onChange={setTaskType} />
        <span className="form-hint" aria-live="polite">
          {typeHint}
        </span>
      </div>
      <div className="form-row">
        <span className="form-label">Complexity</span>
        <SegmentedControl
          label="Task complexity"
          options={DIFFICULTIES.map((d) => ({ value: d, label: DIFFICULTY_LABELS[d] }))}
          value={complexity}
          onChange={(d) => {
            setComplexity(d);
            setModels(modelPreset(d));
          }}
        />
        <span className="form-hint" aria-live="polite">
          {DIFFICULTY_DESCRIPTIONS[complexity]}
        </span>
      </div>
      <div className="form-row">
        <span className="form-label">Autonomy</span>
        <SegmentedControl
          label="Autonomy preset"
          options={AUTONOMY_OPTIONS}
          value={autonomy}
          onChange={(a) => {
            setAutonomy(a);
            setPolicies(autonomyPolicies(a));
          }}
        />
        <span className="form-hint" aria-live="polite">
          {autonomyHint}
        </span>
      </div>
      <button type="button" className="disclosure" aria-expanded={advanced} onClick={() => setAdvanced((v) => !v)}>
        <Icon name="chevron-r" size="sm" color="inherit" /> Advanced
      </button>
      {advanced && (
        <div style={{ display: 'flex', flexDirection: 'column', gap: 12 }}>
          {!scoping && (
            <div className="form-row">
              <span className="form-label">Base branch</span>
              <Combobox
                id="task-base-branch-override"
                label="Base branch override"
                value={override}
                suggestions={branches}
                placeholder={defaultBranch ?? 'Use project default'}
                aria-describedby="task-base-branch-help"
                aria-invalid={overrideError ? true : undefined}
                onChange={(value) => {
                  setOverride(value);
                  setOverrideError(null);
                }}
              />
              <span className="form-hint" id="task-base-branch-help">
                Starts this task from a different branch, for this task only.
                {defaultBranch ? ` Leave blank to use the project default (${defaultBranch}).` : ' Leave blank to use the project default.'}
              </span>
              {overrideError && (
                <p className="field__error" role="alert">
                  {overrideError}
                </p>
              )}
            </div>
          )}
          <div className="form-row">
            <span className="form-label">Models per stage</span>
            <div className="model-grid">
              {MODEL_SLOTS.map((slot) => (
                <label key={slot} htmlFor={`stage-model-${slot}`} style={{ display: 'contents' }}>
                  <span>{MODEL_SLOT_LABELS[slot]}</span>
                  <select
                    id={`stage-model-${slot}`}
                    value={models[slot]}
                    onChange={(event) => {
                      const value = event.target.value as Model;
                      if (MODELS.includes(value)) setModels((m) => ({ ...m, [slot]: value }));
                    }}
                  >
                    {MODELS.map((model) => (
                      <option key={model} value={model}>
                        {MODEL_LABELS[model]}
                      </option>
                    ))}
                  </select>
                </label>
              ))}
            </div>
          </div>
          <div className="form-row">
            <span className="form-label">Gates per stage</span>
            <div className="model-grid">
              {STAGES.map((stage) => (
                <div key={stage} style={{ display: 'contents' }}>
                  <span>{stageLabel(stage)}</span>
                  {stage === 'release' ? (
                    <span>
                      <Icon name="lock" size="sm" /> Stop
                    </span>
                  ) : (
                    <SegmentedControl
                      label={`${stageLabel(stage)} gate policy`}
                      options={[
                        { value: 'stop', label: 'Stop' },
                        { value: 'auto', label: 'Auto' },
                      ]}
                      value={policies[stage]}
                      onChange={(value) => setPolicies((p) => ({ ...p, [stage]: value }))}
                    />
                  )}
                </div>
              ))}
            </div>
            <span className="form-hint">Completing a task is yours alone.</span>
          </div>
        </div>
      )}
    </div>
  );

  const heading = scoping ? 'Start scoping' : 'Create task';
  return (
    <Modal open={open} onClose={onClose} label={heading} size={advanced ? 'wide' : 'default'} returnFocus={returnFocus}>
      <h2 className="modal__title">{heading}</h2>
      {scoping ? (
        <p className="muted">This creates a real task and starts the scope agent. The original backlog item is preserved with a Scoping badge.</p>
      ) : (
        <SegmentedControl
          role="tablist"
          label="Creation mode"
          options={[
            { value: 'new', label: 'New' },
            { value: 'import', label: 'Import' },
          ]}
          value={mode}
          onChange={setMode}
        />
      )}
      {mode === 'new' || scoping ? (
        <div
          role="tabpanel"
          className="form-row"
          onKeyDown={(event) => {
            if (event.key === 'Enter' && (event.metaKey || event.ctrlKey)) {
              event.preventDefault();
              void (scoping ? startScoping() : create());
            }
          }}
        >
          {scoping && (
            <label className="form-label" htmlFor="new-task-text">
              Task title
            </label>
          )}
          <textarea
            id="new-task-text"
            ref={textArea}
            className="field__input"
            rows={scoping ? 1 : 3}
            placeholder="What do you want to build?"
            aria-label={scoping ? undefined : 'What do you want to build?'}
            value={text}
            onChange={(event) => setText(event.target.value)}
            onPaste={onPaste}
          />
          {images.length > 0 && (
            <ul className="thumbs" aria-label="Pasted images">
              {images.map((image) => (
                <li key={image.id}>
                  <img src={image.dataUrl} alt={image.name} />
                  <button type="button" aria-label={`Remove ${image.name}`} onClick={() => setImages((list) => list.filter((i) => i.id !== image.id))}>
                    ×
                  </button>
                </li>
              ))}
            </ul>
          )}
          <span className="form-hint">
            {modifier}Enter to {scoping ? 'start scoping' : 'create'}
          </span>
          {settingsBlock}
          {scoping && backlogItem && (
            <div className="form-row">
              <span className="form-label">Context that will be embedded</span>
              <ul className="check-list">
                {backlogItem.epic && <li>Epic: {backlogItem.epic}</li>}
                {backlogItem.module && <li>Module: {backlogItem.module}</li>}
                {backlogItem.labels?.length > 0 && <li>Labels: {backlogItem.labels.join(', ')}</li>}
                <li>Original paste (preserved verbatim)</li>
              </ul>
            </div>
          )}
          {formError && (
            <p className="field__error" role="alert">
              {formError}
            </p>
          )}
          <div className="modal__actions">
            {scoping && (
              <Button variant="secondary" disabled={busy} onClick={onClose}>
                Cancel
              </Button>
            )}
            <Button variant="accent" disabled={text.trim() === '' || busy} onClick={() => void (scoping ? startScoping() : create())}>
              {scoping ? (busy ? 'Starting...' : 'Start scoping') : busy ? 'Creating...' : 'Create'}
            </Button>
          </div>
        </div>
      ) : (
        <div
          role="tabpanel"
          className="form-row"
          onKeyDown={(event) => {
            if (event.key === 'Enter') {
              event.preventDefault();
              void runImport();
            }
          }}
        >
          <label className="form-label" htmlFor="issue-url-or-id">
            Issue URL or ID
          </label>
          <input
            id="issue-url-or-id"
            ref={importField}
            className="field__input"
            placeholder="Paste a URL or issue ID"
            value={importInput}
            aria-invalid={importError ? true : undefined}
            aria-describedby={importError ? 'issue-url-or-id-error' : undefined}
            onChange={(event) => {
              setImportInput(event.target.value);
              setImportError(null);
            }}
          />
          {importError && (
            <p id="issue-url-or-id-error" className="field__error" role="alert">
              {importError}
            </p>
          )}
          {detected && !importError && (
            <span className="form-hint" aria-live="polite">
              {detectionHint(detected)}
            </span>
          )}
          {settingsBlock}
          <div className="modal__actions">
            <Button variant="accent" disabled={importInput.trim() === '' || importing} onClick={() => void runImport()}>
              {importing ? 'Importing...' : 'Import'}
            </Button>
          </div>
        </div>
      )}
    </Modal>
  );
}

export default CreateTaskModal;
