import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { useToastStore } from '../../app/stores/toastStore';
import { setBeforeAgentStart } from '../../ipc/agentStartGate';
import { startStageAgent } from '../../ipc/commands';
import { installIpc } from '../../testing/fakeHost';
import { askConsentBeforeAgentStart, ConsentPrompt, resetConsentPrompt } from './ConsentPrompt';

const status = (value: string) => ({ value: { status: value, claudeCodeDetected: true, wildcardPresent: false, settingsWritable: true } });

describe("the builder's tool consent", () => {
  beforeEach(() => setBeforeAgentStart(askConsentBeforeAgentStart));
  afterEach(() => {
    setBeforeAgentStart(async () => undefined);
    resetConsentPrompt();
  });

  it.each([
    ['Allow', 'grant_mcp_consent'],
    ['Ask in the terminal', 'decline_mcp_consent'],
  ])('is asked for before the first agent starts; "%s" records it, then the agent starts', async (button, recorded) => {
    const { sent } = installIpc({
      get_mcp_consent_status: status('not-asked'),
      grant_mcp_consent: { value: null },
      decline_mcp_consent: { value: null },
      start_stage_agent: { value: { sessionId: 's', taskId: 't' } },
    });
    render(<ConsentPrompt />);
    const started = startStageAgent('t', 'scope');
    await screen.findByRole('dialog', { name: 'Agent tool access' });
    expect(sent.map((m) => m.cmd)).toEqual(['get_mcp_consent_status']);
    fireEvent.click(screen.getByText(button));
    await expect(started).resolves.toEqual({ sessionId: 's', taskId: 't' });
    expect(sent.map((m) => m.cmd)).toEqual(['get_mcp_consent_status', recorded, 'start_stage_agent']);
    await waitFor(() => expect(screen.queryByRole('dialog', { name: 'Agent tool access' })).toBeNull());
  });

  it.each(['granted', 'declined', 'revoked'])('is not asked again once %s', async (value) => {
    const { sent } = installIpc({ get_mcp_consent_status: status(value), start_stage_agent: { value: { sessionId: 's', taskId: 't' } } });
    render(<ConsentPrompt />);
    await startStageAgent('t', 'scope');
    expect(sent.map((m) => m.cmd)).toEqual(['get_mcp_consent_status', 'start_stage_agent']);
    expect(screen.queryByRole('dialog', { name: 'Agent tool access' })).toBeNull();
  });

  it('a grant the backend refuses is shown with its text, and the agent still starts', async () => {
    useToastStore.setState({ toasts: [] });
    installIpc({
      get_mcp_consent_status: status('not-asked'),
      grant_mcp_consent: { error: 'Failed to write ~/.claude/settings.json: Read-only file system' },
      start_stage_agent: { value: { sessionId: 's', taskId: 't' } },
    });
    render(<ConsentPrompt />);
    const started = startStageAgent('t', 'scope');
    await screen.findByRole('dialog', { name: 'Agent tool access' });
    fireEvent.click(screen.getByText('Allow'));
    await expect(started).resolves.toEqual({ sessionId: 's', taskId: 't' });
    expect(useToastStore.getState().toasts.map((t) => [t.variant, t.message])).toEqual([
      ['error', 'Failed to write ~/.claude/settings.json: Read-only file system'],
    ]);
  });
});
