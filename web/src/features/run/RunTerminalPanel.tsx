// A task's run terminal: the project's run command in the builder's shell, with Start, Stop and
// Restart.
import { useState } from 'react';
import type { Terminal } from '@xterm/xterm';

import { Button } from '../../ui/Button';
import { Icon } from '../../ui/Icon';
import { PooledTerminalView } from '../terminal/PooledTerminalView';
import { startRunFlow } from './runFlow';
import { runPaneKey, useRunTerminalStore, type RunSession } from './runTerminalStore';
import { useRunTerminalBinding } from './useRunTerminalBinding';
import './run.css';

export function RunTerminalPanel({ taskId, active = true }: { taskId: string; active?: boolean }) {
  const record = useRunTerminalStore((s) => s.sessions[taskId] as RunSession | undefined);
  const [terminal, setTerminal] = useState<Terminal | null>(null);
  const binding = useRunTerminalBinding({ taskId, sessionId: record?.sessionId ?? null, terminal });
  const status = record?.status ?? 'idle';
  const [starting, setStarting] = useState(false);

  const start = async () => {
    if (starting) return;
    setStarting(true);
    try {
      await startRunFlow(taskId);
    } finally {
      setStarting(false);
    }
  };

  return (
    <section className="run-panel" data-status={status} role="complementary" aria-label="Run terminal">
      <header className="run-panel__header">
        <Icon name="terminal" size="sm" color="inherit" />
        <strong>Run</strong>
        {status === 'alive' && (
          <>
            <span className="run-panel__live" aria-hidden="true" />
            <code className="run-panel__command" data-recording-block="">
              {record?.command}
            </code>
          </>
        )}
        {status === 'exited' && <span className="muted">Exited</span>}
        <span className="run-panel__spacer" />
        {status === 'idle' && (
          <Button size="sm" variant="ghost" aria-label="Start run terminal" loading={starting} onClick={() => void start()}>
            <Icon name="run" size="sm" color="inherit" /> Start
          </Button>
        )}
        {status === 'alive' && (
          <Button size="sm" variant="ghost" aria-label="Stop run terminal" onClick={binding.stop}>
            <Icon name="stop" size="sm" color="inherit" /> Stop
          </Button>
        )}
        {status === 'exited' && record && (
          <Button size="sm" variant="ghost" aria-label="Restart run terminal" onClick={() => void binding.restart(record.command)}>
            <Icon name="refresh" size="sm" color="inherit" /> Restart
          </Button>
        )}
      </header>
      {record && (
        <PooledTerminalView
          paneId={runPaneKey(taskId)}
          active={active}
          autoFocus={false}
          onData={binding.write}
          onResize={binding.resize}
          onTerminalReady={setTerminal}
          onTerminalDispose={() => setTerminal(null)}
        />
      )}
    </section>
  );
}
