import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';

import { installIpc } from '../../testing/fakeHost';
import { useAutonomyStore, type GateRecord } from './autonomyStore';
import { GatePolicyEditor, placePopover, SAVE_FAILED_TEXT } from './GatePolicyEditor';

const task = (workflow: string[] | null, gatePolicies?: Record<string, string>) =>
  ({ id: 't', title: 'T', stage: 'scope', status: 'in_progress', type: 'task', phase: 0, totalPhases: 0, body: '', workflow: workflow ? { stages: workflow } : undefined, gatePolicies }) as never;

const quick = (stage: string): GateRecord[] => [1, 2, 3].map(() => ({ stage: stage as never, decisionMs: 2000, outcome: 'approved' }));

function open(record: unknown, answer: { value: unknown } | { error: unknown } = { value: task(null) }) {
  const ipc = installIpc({ set_gate_policies: answer });
  const saved: unknown[] = [];
  render(<GatePolicyEditor taskId="t" record={record as never} onSaved={(t) => saved.push(t)} />);
  fireEvent.click(screen.getByRole('button', { name: /^Autonomy: / }));
  return { ...ipc, saved, dialog: screen.getByRole('dialog', { name: 'Autonomy settings' }) };
}

describe('gate-policy editor', () => {
  beforeEach(() => useAutonomyStore.setState({ gateRecords: [], dismissedSuggestions: [] }));

  it.each([
    ['no policies', null, undefined, 'Drive'],
    ['delegate over a short workflow', ['scope', 'implementation', 'review'], { scope: 'stop', implementation: 'auto', review: 'auto' }, 'Delegate'],
    ['a mix', null, { design: 'auto' }, 'Custom'],
    ['release marked auto still reads as stop', null, { release: 'auto' }, 'Drive'],
  ])('shows the preset of %s', (_name, workflow, policies, label) => {
    installIpc({});
    render(<GatePolicyEditor taskId="t" record={task(workflow, policies)} />);
    expect(screen.getByRole('button', { name: `Autonomy: ${label}` })).toBeTruthy();
  });

  it('a preset saves exactly the workflow’s stages, release stopping', async () => {
    const { sent, saved, dialog } = open(task(['scope', 'implementation', 'review', 'release']));
    fireEvent.click(screen.getByRole('button', { name: 'Delegate' }));
    await waitFor(() => expect(saved).toHaveLength(1));
    expect(sent[0].args).toEqual({ id: 't', policies: { scope: 'stop', implementation: 'auto', review: 'auto', release: 'stop' } });
    expect(dialog.querySelector('[aria-label="Release gate policy"]')).toBeNull();
    expect(dialog.textContent).toContain('Completing a task is yours alone.');
  });

  it('one stage switched keeps every other stage’s effective policy', async () => {
    const { sent } = open(task(null, { design: 'auto', review: 'bogus' }));
    const review = screen.getByRole('radiogroup', { name: 'Review gate policy' });
    fireEvent.click(review.querySelector('[role=radio]')!);
    await waitFor(() => expect(sent).toHaveLength(1));
    expect(sent[0].args).toEqual({
      id: 't',
      policies: { scope: 'stop', design: 'auto', architecture: 'stop', implementation: 'stop', review: 'stop', release: 'stop' },
    });
  });

  it('suggests the first quick stage, moves on after "No thanks", and saves a switch once', async () => {
    useAutonomyStore.setState({ gateRecords: [...quick('architecture'), ...quick('design')] });
    const { sent } = open(task(null));
    expect(screen.getByTestId('autonomy-attention-dot')).toBeTruthy();
    expect(screen.getByText(/You approved the last three Design gates within seconds\. Switch Design to auto\?/)).toBeTruthy();
    act(() => fireEvent.click(screen.getByRole('button', { name: 'No thanks' })));
    expect(sent).toHaveLength(0);
    expect(screen.getByText(/Switch Architecture to auto\?/)).toBeTruthy();
    const button = screen.getByRole('button', { name: 'Switch' });
    fireEvent.click(button);
    fireEvent.click(button);
    await waitFor(() => expect(sent).toHaveLength(1));
    expect((sent[0].args as { policies: Record<string, string> }).policies.architecture).toBe('auto');
  });

  it('a refused save shows only its fixed text; Escape closes and clears it', async () => {
    open(task(null), { error: 'Unknown stage in gate policies: x' });
    fireEvent.click(screen.getByRole('button', { name: 'Delegate' }));
    expect((await screen.findByRole('alert')).textContent).toBe(SAVE_FAILED_TEXT);
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Autonomy: Drive' }));
  });

  it.each([
    ['below the trigger', { left: 100, top: 50, bottom: 80 }, { left: 100, top: 88 }],
    ['above when it would cross the bottom', { left: 100, top: 700, bottom: 730 }, { left: 100, top: 392 }],
    ['pulled left at the right edge', { left: 900, top: 50, bottom: 80 }, { left: 652, top: 88 }],
    ['never above the top edge', { left: 2, top: 100, bottom: 600 }, { left: 8, top: 8 }],
  ])('placement: %s', (_name, trigger, place) => {
    expect(placePopover(trigger, { width: 340, height: 300 }, { width: 1000, height: 768 })).toEqual(place);
  });
});
