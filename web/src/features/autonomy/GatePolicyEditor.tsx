// The small editor of a task's gate policies in the stage navigation bar: presets, one switch per
// stage of the task's workflow, and the autonomy suggestion.
import { useLayoutEffect, useMemo, useRef, useState } from 'react';
import { createPortal } from 'react-dom';

import { setGatePolicies } from '../../ipc/commands';
import type { TaskFull } from '../../ipc/types';
import { Button } from '../../ui/Button';
import { SegmentedControl } from '../../ui/controls';
import { Icon } from '../../ui/Icon';
import { usePopoverDismiss } from '../../ui/usePopoverDismiss';
import { STAGES, stageLabel, workflowStages, type Stage } from '../tasks/stages';
import { useTaskDetail } from '../tasks/taskDetail';
import { suggestionRule, useAutonomyStore } from './autonomyStore';
import './autonomy.css';
import { currentPreset, effectivePolicy, POLICY_OPTIONS, PRESET_OPTIONS, PRESETS, type GatePolicy, type PresetId } from './gatePolicy';

const GAP = 8;
export const SAVE_FAILED_TEXT = 'Could not save gate policies. Try again.';

// Below the trigger, left-aligned; above it when it would cross the bottom; pulled left when it
// would cross the right edge; never closer than 8 px to the top or left.
export function placePopover(
  trigger: { left: number; top: number; bottom: number },
  size: { width: number; height: number },
  viewport: { width: number; height: number },
): { left: number; top: number } {
  let top = trigger.bottom + GAP;
  if (top + size.height > viewport.height - GAP) top = trigger.top - GAP - size.height;
  let left = trigger.left;
  if (left + size.width > viewport.width - GAP) left = viewport.width - GAP - size.width;
  return { left: Math.max(GAP, left), top: Math.max(GAP, top) };
}

// The first stage of the workflow, in canonical order, still stopping and quickly approved of late.
export function suggestionStage(workflow: readonly Stage[], policies: unknown, suggestionFor: (stage: string) => boolean): Stage | null {
  return STAGES.find((stage) => workflow.includes(stage) && stage !== 'release' && effectivePolicy(policies, stage) === 'stop' && suggestionFor(stage)) ?? null;
}

// Exactly the workflow's stages; release always "stop".
export function policiesToSave(workflow: readonly Stage[], pick: (stage: Stage) => GatePolicy): Record<string, GatePolicy> {
  return Object.fromEntries(workflow.map((stage) => [stage, stage === 'release' ? 'stop' : pick(stage)]));
}

export function GatePolicyEditor({ taskId, record, onSaved }: { taskId: string; record?: TaskFull | null; onSaved?: (task: TaskFull) => void }) {
  const detail = useTaskDetail(record === undefined ? taskId : null);
  const task = record === undefined ? detail.task : record;
  const workflow = useMemo(() => workflowStages((task?.workflow as { stages?: string[] } | undefined)?.stages), [task]);
  const policies = task?.gatePolicies;
  const records = useAutonomyStore((s) => s.gateRecords);
  const dismissed = useAutonomyStore((s) => s.dismissedSuggestions);
  // Worked out on every render: the records and dismissals above re-render it when they change.
  const suggested = suggestionStage(workflow, policies, (stage) => !dismissed.includes(stage) && suggestionRule(records, stage));
  const preset = currentPreset(workflow, policies);
  const presetLabel = preset === 'custom' ? 'Custom' : PRESETS[preset].label;

  const [open, setOpen] = useState(false);
  const [saving, setSaving] = useState(false);
  const [failed, setFailed] = useState(false);
  const savingRef = useRef(false);
  const trigger = useRef<HTMLButtonElement>(null);
  const popover = useRef<HTMLDivElement>(null);
  const [position, setPosition] = useState<{ left: number; top: number } | null>(null);

  const close = () => {
    setOpen(false);
    setFailed(false);
    trigger.current?.focus();
  };
  useLayoutEffect(() => {
    if (!open || !trigger.current || !popover.current) return;
    const t = trigger.current.getBoundingClientRect();
    const p = popover.current.getBoundingClientRect();
    setPosition(placePopover(t, { width: p.width, height: p.height }, { width: window.innerWidth, height: window.innerHeight }));
    popover.current.focus();
  }, [open]);

  usePopoverDismiss(open, popover, trigger, close);

  const save = async (pick: (stage: Stage) => GatePolicy) => {
    if (savingRef.current) return;
    savingRef.current = true;
    setSaving(true);
    setFailed(false);
    try {
      const saved = await setGatePolicies(taskId, policiesToSave(workflow, pick) as Record<string, 'stop' | 'auto'>);
      if (onSaved) onSaved(saved);
      else detail.refetch();
    } catch {
      setFailed(true);
    } finally {
      savingRef.current = false;
      setSaving(false);
    }
  };

  const current = (stage: Stage) => effectivePolicy(policies, stage);
  const choosePreset = (id: PresetId) => void save((stage) => PRESETS[id].policies[stage]);
  const setStage = (target: Stage, value: GatePolicy) => {
    if (value !== current(target)) void save((stage) => (stage === target ? value : current(stage)));
  };

  if (!task) return null;
  const label = suggested ? stageLabel(suggested) : '';
  return (
    <>
      <Button
        ref={trigger}
        variant="ghost"
        size="sm"
        aria-label={`Autonomy: ${presetLabel}`}
        aria-haspopup="dialog"
        aria-expanded={open}
        onClick={() => (open ? close() : setOpen(true))}
      >
        <Icon name="options" size="sm" color="inherit" />
        {presetLabel}
        {suggested && <span className="attention-dot" data-testid="autonomy-attention-dot" aria-hidden="true" />}
      </Button>
      {open &&
        createPortal(
          <div
            ref={popover}
            className="popover gate-editor"
            role="dialog"
            aria-label="Autonomy settings"
            tabIndex={-1}
            style={position ?? { visibility: 'hidden', top: 0, left: 0 }}
          >
            {suggested && (
              <div className="gate-editor__suggestion">
                <p>
                  You approved the last three {label} gates within seconds. Switch {label} to auto?
                </p>
                <div className="gate-editor__row">
                  <Button size="sm" variant="accent" disabled={saving} onClick={() => setStage(suggested, 'auto')}>
                    Switch
                  </Button>
                  <Button size="sm" variant="ghost" onClick={() => useAutonomyStore.getState().dismissSuggestion(suggested)}>
                    No thanks
                  </Button>
                </div>
              </div>
            )}
            <div className="gate-editor__row">
              <span className="form-label">Preset</span>
              {PRESET_OPTIONS.map((option) => (
                <Button
                  key={option.id}
                  size="sm"
                  variant={preset === option.id ? 'secondary' : 'ghost'}
                  aria-pressed={preset === option.id}
                  disabled={saving}
                  title={option.description}
                  onClick={() => choosePreset(option.id)}
                >
                  {option.label}
                </Button>
              ))}
            </div>
            <ul className="gate-editor__stages">
              {workflow.map((stage) => (
                <li key={stage} className="gate-editor__row">
                  <span className="gate-editor__stage">{stageLabel(stage)}</span>
                  {stage === 'release' ? (
                    <span className="gate-editor__locked">
                      <Icon name="lock" size="sm" color="inherit" /> Stop
                    </span>
                  ) : (
                    <SegmentedControl
                      options={POLICY_OPTIONS}
                      value={current(stage)}
                      label={`${stageLabel(stage)} gate policy`}
                      disabled={saving}
                      onChange={(value) => setStage(stage, value)}
                    />
                  )}
                </li>
              ))}
            </ul>
            <p className="muted">Completing a task is yours alone.</p>
            {failed && (
              <p className="field__error" role="alert">
                {SAVE_FAILED_TEXT}
              </p>
            )}
          </div>,
          document.body,
        )}
    </>
  );
}
