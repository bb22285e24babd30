// A view of one pane's pooled terminal widget: borrows the widget while mounted, fits it to its
// element, and reports keystrokes and grid-size changes. It renders one element and nothing else.
import { useEffect, useRef } from 'react';
import type { Terminal } from '@xterm/xterm';
import '@xterm/xterm/css/xterm.css';

import { reportError } from '../../app/observability/crashReporter';
import styles from './terminal.module.css';
import { ensureTerminalPool, type TerminalPool } from './terminalPool';

export interface PooledTerminalViewProps {
  paneId: string;
  stage?: string;
  onData?: (data: string) => void;
  onResize?: (cols: number, rows: number) => void;
  onTerminalReady?: (terminal: Terminal) => void;
  onTerminalDispose?: () => void;
  onCrossStageReset?: () => void;
  active?: boolean;
  autoFocus?: boolean;
}

function nextFrame(run: () => void): () => void {
  if (typeof requestAnimationFrame !== 'function') {
    const timer = setTimeout(run, 16);
    return () => clearTimeout(timer);
  }
  const id = requestAnimationFrame(run);
  return () => cancelAnimationFrame(id);
}

function afterTask(run: () => void): () => void {
  const timer = setTimeout(run, 0);
  return () => clearTimeout(timer);
}

function fontsReady(): Promise<unknown> | null {
  const fonts = (document as Document & { fonts?: FontFaceSet }).fonts;
  if (!fonts || fonts.status === 'loaded') return null;
  return fonts.ready;
}

interface Attachment {
  pool: TerminalPool;
  terminal: Terminal;
  fit: () => void;
}

export function PooledTerminalView(props: PooledTerminalViewProps) {
  const { paneId, stage, active = true, autoFocus = true } = props;
  const element = useRef<HTMLDivElement>(null);
  const latest = useRef(props);
  latest.current = props;
  const attachment = useRef<Attachment | null>(null);
  const activeRef = useRef(active);
  activeRef.current = active;

  useEffect(() => {
    let gone = false;
    const cancels: (() => void)[] = [];
    let observer: ResizeObserver | null = null;
    let onFocus: (() => void) | null = null;
    let acquiredPool: TerminalPool | null = null;

    const attach = (pool: TerminalPool) => {
      const container = element.current;
      if (gone || !container) return;
      let acquired;
      try {
        acquired = pool.acquire(paneId, container, stage);
      } catch (error) {
        reportError({ category: 'terminal.attach', extra: { paneId } }, error);
        return;
      }
      acquiredPool = pool;
      const { terminal, fitAddon } = acquired;
      if (acquired.crossStageReset) latest.current.onCrossStageReset?.();
      terminal.options.cursorBlink = activeRef.current;
      pool.setDataSink(paneId, (data) => latest.current.onData?.(data));

      const fit = () => {
        if (gone || attachment.current?.terminal !== terminal) return;
        const waiting = fontsReady();
        if (waiting) {
          void waiting.then(fit);
          return;
        }
        if (container.clientWidth === 0 || container.clientHeight === 0) return;
        try {
          fitAddon.fit();
        } catch {
          return;
        }
        if (pool.shouldEmitResize(paneId, terminal.cols, terminal.rows)) latest.current.onResize?.(terminal.cols, terminal.rows);
      };
      attachment.current = { pool, terminal, fit };
      if (activeRef.current) {
        pool.loadWebglIfNeeded(paneId);
        if (latest.current.autoFocus ?? true) terminal.focus();
      }
      latest.current.onTerminalReady?.(terminal);

      let framePending: (() => void) | null = null;
      if (typeof ResizeObserver === 'function') {
        observer = new ResizeObserver(() => {
          if (!activeRef.current || framePending) return;
          framePending = nextFrame(() => {
            framePending = null;
            fit();
          });
        });
        observer.observe(container);
      }
      cancels.push(() => framePending?.());
      if (activeRef.current) {
        fit();
        cancels.push(nextFrame(fit));
      }
      onFocus = () => {
        if (activeRef.current && (latest.current.autoFocus ?? true)) terminal.focus();
      };
      window.addEventListener('focus', onFocus);
    };

    ensureTerminalPool().then(
      (pool) => {
        if (gone) return;
        // Building a widget is a long task on the page's thread (100-250 ms without a GPU): a new
        // one waits for the next frame, so what the opened view has ready (its panel, a change's
        // file list) is drawn first.
        if (pool.entries.has(paneId)) attach(pool);
        else cancels.push(nextFrame(() => cancels.push(afterTask(() => attach(pool)))));
      },
      (error: unknown) => reportError({ category: 'terminal.load' }, error),
    );

    return () => {
      gone = true;
      if (onFocus) window.removeEventListener('focus', onFocus);
      for (const cancel of cancels) cancel();
      observer?.disconnect();
      attachment.current = null;
      if (acquiredPool) {
        acquiredPool.release(paneId);
        latest.current.onTerminalDispose?.();
      }
    };
  }, [paneId, stage]);

  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return undefined;
    }
    const current = attachment.current;
    if (!current) return undefined;
    current.terminal.options.cursorBlink = active;
    if (!active) return undefined;
    current.pool.loadWebglIfNeeded(paneId);
    return nextFrame(() => {
      current.fit();
      if (autoFocus) current.terminal.focus();
    });
  }, [active, autoFocus, paneId]);

  return <div ref={element} className={styles.terminal} />;
}
