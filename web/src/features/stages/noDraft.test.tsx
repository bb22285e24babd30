import { cleanup, render, screen } from '@testing-library/react';
import type { ReactElement } from 'react';
import { afterEach, describe, expect, it } from 'vitest';

import { installIpc } from '../../testing/fakeHost';
import type { TaskSummary } from '../../ipc/types';
import { useTaskStore } from '../tasks/taskStore';
import { ArchitecturePreview } from './architecture/ArchitecturePreview';
import { DesignPreview } from './design/DesignPanel';
import { ScopePreview } from './ScopePreview';

const WAITING = 'Waiting for first draft...';
const CLOSED = 'No draft was written before the task was closed.';

const previews: [string, () => ReactElement][] = [
  [
    'scope',
    () => (
      <ScopePreview
        taskId="t1"
        content={null}
        revision={0}
        brief=""
        body={null}
        workflow={{ stages: [], classified: false }}
        technicalDetail={false}
        onToggleTechnicalDetail={() => undefined}
      />
    ),
  ],
  ['design', () => <DesignPreview taskId="t1" content={null} body="" detailExpanded={false} onDetailToggle={() => undefined} isStale={false} />],
  [
    'architecture',
    () => (
      <ArchitecturePreview
        taskId="t1"
        intel={{ pass: 'phases' }}
        body=""
        answers={{}}
        onAnswersChange={() => undefined}
        drafting={false}
        technicalDetailExpanded={false}
        isStale={false}
      />
    ),
  ],
];

function withTask(status: string) {
  const task = { id: 't1', title: 'A task', stage: 'scope', status, type: 'task', createdAt: '', updatedAt: '' } as unknown as TaskSummary;
  useTaskStore.setState({ tasks: { t1: task } });
}

// A stage preview with no draft waits for one only while the task is open: a closed task's agent
// will write none.
describe('a stage preview without a draft', () => {
  afterEach(() => {
    cleanup();
    useTaskStore.getState().reset();
  });

  const cases = previews.flatMap(([name, draw]) =>
    (
      [
        ['in_progress', WAITING],
        ['cancelled', CLOSED],
        ['completed', CLOSED],
        ['archived', CLOSED],
      ] as const
    ).map(([status, text]) => [name, status, text, draw] as const),
  );
  it.each(cases)('%s preview, task %s: %s', async (_name, status, text, draw) => {
    installIpc({ list_design_assets: { value: [] }, list_discussions: { value: [] } });
    withTask(status);
    render(draw());
    expect(await screen.findByText(text, { exact: false })).toBeTruthy();
    expect(screen.queryByText(text === WAITING ? CLOSED : WAITING, { exact: false })).toBeNull();
  });
});
