import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { useToastStore } from '../../app/stores/toastStore';
import { setBeforeAgentStart } from '../../ipc/agentStartGate';
import { startStageAgent } from '../../ipc/commands';
import { installIpc } from '../../testing/fakeHost';
import { askConsentBeforeAgentStart, askConsentOnMainView, ConsentPrompt, resetConsentPrompt } from './ConsentPrompt';

const DIALOG = 'Allow quorvel to run its own tools';
const status = (value: string, detected = true, writable = true) => ({
  value: { status: value, claudeCodeDetected: detected, wildcardPresent: false, settingsWritable: writable },
});
const commands = (sent: { cmd: string }[]) => sent.map((m) => m.cmd);
const toasts = () => useToastStore.getState().toasts.map((t) => [t.variant, t.message]);

describe("the builder's tool consent", () => {
  beforeEach(() => {
    setBeforeAgentStart(askConsentBeforeAgentStart);
    useToastStore.setState({ toasts: [] });
  });
  afterEach(() => {
    setBeforeAgentStart(async () => undefined);
    resetConsentPrompt();
  });

  it.each([
    ['Allow', 'grant_mcp_consent', [['success', 'MCP permission granted']]],
    ['Not now', 'decline_mcp_consent', []],
  ])('is asked for before the first agent starts; "%s" records it, then the agent starts', async (button, recorded, shown) => {
    const { sent } = installIpc({
      get_mcp_consent_status: status('not-asked'),
      grant_mcp_consent: { value: null },
      decline_mcp_consent: { value: null },
      start_stage_agent: { value: { sessionId: 's', taskId: 't' } },
    });
    render(<ConsentPrompt />);
    const started = startStageAgent('t', 'scope');
    await screen.findByRole('dialog', { name: DIALOG });
    expect(commands(sent)).toEqual(['get_mcp_consent_status']);
    fireEvent.click(screen.getByText(button));
    await expect(started).resolves.toEqual({ sessionId: 's', taskId: 't' });
    expect(commands(sent)).toEqual(['get_mcp_consent_status', recorded, 'start_stage_agent']);
    expect(toasts()).toEqual(shown);
    await waitFor(() => expect(screen.queryByRole('dialog', { name: DIALOG })).toBeNull());
  });

  it.each([
    ['granted', true, true],
    ['declined', true, true],
    ['revoked', true, true],
    ['not-asked', false, true],
    ['not-asked', true, false],
  ])('is not asked when the status is %s (agent CLI found: %s, settings writable: %s)', async (value, detected, writable) => {
    const { sent } = installIpc({
      get_mcp_consent_status: status(value, detected, writable),
      start_stage_agent: { value: { sessionId: 's', taskId: 't' } },
    });
    render(<ConsentPrompt />);
    await startStageAgent('t', 'scope');
    expect(commands(sent)).toEqual(['get_mcp_consent_status', 'start_stage_agent']);
    expect(screen.queryByRole('dialog', { name: DIALOG })).toBeNull();
  });

  it('is asked once per page load when the main view first shows; Escape declines', async () => {
    const { sent } = installIpc({ get_mcp_consent_status: status('not-asked'), decline_mcp_consent: { value: null } });
    render(<ConsentPrompt />);
    askConsentOnMainView();
    const dialog = await screen.findByRole('dialog', { name: DIALOG });
    await waitFor(() => expect(document.activeElement?.textContent).toBe('Allow'));
    fireEvent.keyDown(dialog, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('dialog', { name: DIALOG })).toBeNull());
    askConsentOnMainView();
    await Promise.resolve();
    expect(commands(sent)).toEqual(['get_mcp_consent_status', 'decline_mcp_consent']);
  });

  it('an answer the backend refuses keeps the dialog open with its text, and the agent waits for an answer that lands', async () => {
    installIpc({
      get_mcp_consent_status: status('not-asked'),
      grant_mcp_consent: { error: 'Failed to write ~/.claude/settings.json: Read-only file system' },
      decline_mcp_consent: { value: null },
      start_stage_agent: { value: { sessionId: 's', taskId: 't' } },
    });
    render(<ConsentPrompt />);
    let startedYet = false;
    const started = startStageAgent('t', 'scope').then((v) => {
      startedYet = true;
      return v;
    });
    await screen.findByRole('dialog', { name: DIALOG });
    fireEvent.click(screen.getByText('Allow'));
    await waitFor(() =>
      expect(toasts()).toEqual([['error', 'Failed to write ~/.claude/settings.json: Read-only file system']]),
    );
    expect(screen.getByRole('dialog', { name: DIALOG })).toBeTruthy();
    expect(screen.getByText('Allow').closest('button')?.disabled).toBe(false);
    expect(startedYet).toBe(false);
    fireEvent.click(screen.getByText('Not now'));
    await expect(started).resolves.toEqual({ sessionId: 's', taskId: 't' });
  });

  it('both buttons are disabled and Allow reads "Working..." while the answer is recorded', async () => {
    let finish: (() => void) | undefined;
    const host = installIpc({ get_mcp_consent_status: status('not-asked'), grant_mcp_consent: { value: null } });
    const original = host.postMessage.getMockImplementation();
    host.postMessage.mockImplementation(async (text: string) => {
      if (JSON.parse(text).cmd === 'grant_mcp_consent') await new Promise<void>((resolve) => (finish = resolve));
      return original!(text);
    });
    render(<ConsentPrompt />);
    askConsentOnMainView();
    await screen.findByRole('dialog', { name: DIALOG });
    fireEvent.click(screen.getByText('Allow'));
    await screen.findByText('Working...');
    expect(screen.getByText('Working...').closest('button')?.disabled).toBe(true);
    expect(screen.getByText('Not now').closest('button')?.disabled).toBe(true);
    finish?.();
    await waitFor(() => expect(screen.queryByRole('dialog', { name: DIALOG })).toBeNull());
  });
});
