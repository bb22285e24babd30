import { act, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';

import type { TaskFull } from '../../ipc/types';
import { emit } from '../../testing/fakeHost';
import { useLiveContent } from './liveContent';

const scopeRecord = (body: string, revision?: number) =>
  ({
    id: 'live-1',
    title: 'T',
    stage: 'scope',
    status: 'active',
    type: 'task',
    phase: 0,
    totalPhases: 0,
    body,
    events: revision === undefined ? [] : [{ type: 'scope_update', revision, change_summary: `r${revision}` }],
  }) as unknown as TaskFull;

function Live({ record }: { record: TaskFull | null }) {
  const live = useLiveContent('live-1', 'scope', record);
  return (
    <p data-testid="live">
      {live.revision}|{live.content ?? ''}
    </p>
  );
}

describe('live stage content', () => {
  it('keeps an agent update over a record read before it, and takes a record at or past it', () => {
    const { rerender } = render(<Live record={scopeRecord('from disk')} />);
    expect(screen.getByTestId('live').textContent).toBe('0|from disk');

    act(() => emit('mcp:scope-updated', { taskId: 'live-1', content: 'live text', revision: 1, changeSummary: 'first' }));
    expect(screen.getByTestId('live').textContent).toBe('1|live text');

    // A read that started before the update answers after it: it is behind, so it is ignored.
    rerender(<Live record={scopeRecord('from disk')} />);
    expect(screen.getByTestId('live').textContent).toBe('1|live text');

    // The record that caught up, then one with a newer revision, are taken.
    rerender(<Live record={scopeRecord('live text', 1)} />);
    expect(screen.getByTestId('live').textContent).toBe('1|live text');
    rerender(<Live record={scopeRecord('second pass', 2)} />);
    expect(screen.getByTestId('live').textContent).toBe('2|second pass');
  });
});
