// The per-task choices the new-task dialog applies after creating a task.
import { useToastStore } from '../../../app/stores/toastStore';
import { setGatePolicies, setStageModels } from '../../../ipc/commands';
import { PRESET_OPTIONS, presetPolicies, type GatePolicy, type PresetId } from '../../autonomy/gatePolicy';
import { STAGES, type Stage, type StageModels } from '../stages';

export type { GatePolicy } from '../../autonomy/gatePolicy';
export type GatePolicies = Record<Stage, GatePolicy>;
export type Autonomy = PresetId;

// The autonomy presets, their texts and maps, are the gate-policy editor's.
export const AUTONOMY_OPTIONS: { value: Autonomy; label: string; hint: string }[] = PRESET_OPTIONS.map((preset) => ({
  value: preset.id,
  label: preset.label,
  hint: preset.description,
}));

export function autonomyPolicies(autonomy: Autonomy): GatePolicies {
  return presetPolicies(autonomy);
}

export async function applyTaskSettings(taskId: string, models: StageModels, policies: GatePolicies): Promise<void> {
  const toast = useToastStore.getState().addToast;
  try {
    await setStageModels(taskId, { ...models });
  } catch (error) {
    console.error('[CreateTaskModal] failed to apply stage models', error);
    toast('Could not apply stage models — stages run on the default model', 'warning');
  }
  if (STAGES.some((stage) => policies[stage] !== 'stop')) {
    try {
      await setGatePolicies(taskId, { ...policies, release: 'stop' });
    } catch (error) {
      console.error('[CreateTaskModal] failed to apply gate policies', error);
      toast('Could not apply gate policies — gates default to stop', 'warning');
    }
  }
}

export function branchError(override: string, branchesLoaded: boolean, branches: string[]): string | null {
  const trimmed = override.trim();
  if (!trimmed || !branchesLoaded || branches.length === 0 || branches.includes(trimmed)) return null;
  return `"${trimmed}" is not a branch in this repo. Pick an existing branch.`;
}
