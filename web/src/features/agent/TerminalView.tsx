// A terminal showing the output of the agent bound to a pane (a small form of the pooled
// terminal): what arrived before the view mounted is replayed, new output is written as it comes,
// keystrokes and size changes go to the bound session.
import { useEffect, useRef } from 'react';
import '@xterm/xterm/css/xterm.css';

import { ptyResize, ptyWrite } from '../../ipc/commands';
import { useStageExecutionStore } from './stageExecutionStore';
import { onPaneOutput } from './terminalWiring';

export function TerminalView({ paneId, hidden }: { paneId: string; hidden?: boolean }) {
  const host = useRef<HTMLDivElement>(null);
  const fitRef = useRef<(() => void) | null>(null);

  useEffect(() => {
    let disposed = false;
    let cleanup: (() => void) | null = null;
    void (async () => {
      const [{ Terminal }, { FitAddon }] = await Promise.all([import('@xterm/xterm'), import('@xterm/addon-fit')]);
      if (disposed || !host.current) return;
      const term = new Terminal({
        fontFamily: getComputedStyle(document.documentElement).getPropertyValue('--font-mono') || 'monospace',
        fontSize: 12,
        cursorBlink: false,
        convertEol: false,
        scrollback: 5000,
        theme: { background: '#0c0c0f', foreground: '#e7e5e4', cursor: '#fbbf24', selectionBackground: '#fbbf2440' },
      });
      const fit = new FitAddon();
      term.loadAddon(fit);
      term.open(host.current);
      const doFit = () => {
        try {
          fit.fit();
        } catch {
          // not laid out yet
        }
      };
      fitRef.current = doFit;
      doFit();
      for (const chunk of useStageExecutionStore.getState().ptyBuffers[paneId] ?? []) term.write(chunk);
      const stopOutput = onPaneOutput(paneId, (text) => term.write(text));
      const session = () => useStageExecutionStore.getState().getPtySession(paneId);
      const input = term.onData((data) => {
        const id = session();
        if (id) ptyWrite(id, data).catch(() => undefined);
      });
      const resize = term.onResize(({ cols, rows }) => {
        const id = session();
        if (id) ptyResize(id, cols, rows).catch(() => undefined);
      });
      const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(doFit) : null;
      observer?.observe(host.current);
      cleanup = () => {
        observer?.disconnect();
        stopOutput();
        input.dispose();
        resize.dispose();
        term.dispose();
      };
    })();
    return () => {
      disposed = true;
      fitRef.current = null;
      cleanup?.();
    };
  }, [paneId]);

  useEffect(() => {
    if (!hidden) fitRef.current?.();
  }, [hidden]);

  return <div className="terminal-host" ref={host} hidden={hidden} data-recording-block="" />;
}
