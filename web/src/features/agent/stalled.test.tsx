import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { installIpc } from '../../testing/fakeHost';
import { InterjectControl } from './Interject';
import { StalledNotice } from './StalledNotice';
import type { StageController } from './stageController';
import { useStageExecutionStore } from './stageExecutionStore';
import { handleAgentStalled, handleStageStarted } from './terminalWiring';

const error = 'API Error: 500 {"type":"error","error":{"type":"api_error"}}';

function controller(sessionId: string | null, calls: string[]): StageController {
  return {
    binding: { sessionId, status: 'running' },
    aborting: false,
    starting: false,
    abort: async () => void calls.push('abort'),
    start: async () => void calls.push('start'),
  } as unknown as StageController;
}

describe('a stalled stage agent', () => {
  beforeEach(() => installIpc({ interject_stage: { value: null } }));
  afterEach(() => useStageExecutionStore.getState().reset());

  it('is recorded as stalled only for the session its pane follows', () => {
    handleStageStarted({ taskId: 't', sessionId: 's2', stage: 'scope' });
    handleAgentStalled({ taskId: 't', sessionId: 's1', stage: 'scope', error });
    expect(useStageExecutionStore.getState().activeStages.t.status).toBe('running');
    handleAgentStalled({ taskId: 't', sessionId: 's2', stage: 'scope', error });
    expect(useStageExecutionStore.getState().activeStages.t).toMatchObject({ status: 'stalled', stallError: error });
    // A new start of the stage runs again.
    handleStageStarted({ taskId: 't', sessionId: 's3', stage: 'scope' });
    expect(useStageExecutionStore.getState().activeStages.t.status).toBe('running');
  });

  it('shows the error and the ways on; a note sent to the agent makes it work again', async () => {
    const calls: string[] = [];
    handleStageStarted({ taskId: 't', sessionId: 's1', stage: 'scope' });
    const view = render(<StalledNotice controller={controller('s1', calls)} taskId="t" stage="scope" />);
    expect(screen.queryByTestId('agent-stalled')).toBeNull();
    act(() => handleAgentStalled({ taskId: 't', sessionId: 's1', stage: 'scope', error }));
    expect(screen.getByTestId('agent-stalled').textContent).toContain('Scope agent stalled');
    expect(screen.getByText(error)).toBeTruthy();
    fireEvent.click(screen.getByText('Abort'));
    fireEvent.click(screen.getByText('Start again'));
    expect(calls).toEqual(['abort', 'start']);
    fireEvent.click(screen.getByText('Interject'));
    fireEvent.change(screen.getByRole('textbox'), { target: { value: 'Please try again' } });
    fireEvent.click(screen.getByText('Send note'));
    await vi.waitFor(() => expect(useStageExecutionStore.getState().activeStages.t.status).toBe('running'));
    view.rerender(<StalledNotice controller={controller('s1', calls)} taskId="t" stage="scope" />);
    expect(screen.queryByTestId('agent-stalled')).toBeNull();
  });

  it('lets the builder interject while stalled', () => {
    handleStageStarted({ taskId: 't', sessionId: 's1', stage: 'scope' });
    const view = render(<InterjectControl taskId="t" />);
    act(() => handleAgentStalled({ taskId: 't', sessionId: 's1', stage: 'scope', error }));
    expect(view.getByText('Interject')).toBeTruthy();
  });
});
