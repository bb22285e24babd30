// The page-wide pool of terminal widgets: one widget per pane, kept alive (parked off screen) while
// no view shows it, so switching tabs, stages or views neither loses its scroll history nor
// rebuilds it. At most six widgets are kept unless more are shown at once.
import type { FitAddon } from '@xterm/addon-fit';
import type { Unicode11Addon } from '@xterm/addon-unicode11';
import type { WebglAddon } from '@xterm/addon-webgl';
import type { IDisposable, ITerminalOptions, Terminal } from '@xterm/xterm';

import { openExternal } from '../../app/hostWindow';
import { forgetOnProjectSwitch } from '../../app/projectCaches';
import { hasGpuRenderer } from './gpuRenderer';
import { foldViewportSync } from './viewportSync';

export const POOL_CAP = 6;
export const POOL_GLOBAL_KEY = '__quorvel_terminal_pool_v1__';
export const ATTACH_FAILURE = 'terminal-pool: failed to attach host to container';
const ANCHOR_STYLE =
  'position:absolute;left:-99999px;top:0;width:1px;height:1px;overflow:hidden;visibility:hidden;pointer-events:none;';

export const TERMINAL_THEME = {
  background: '#0C0C0F',
  foreground: '#FAFAF9',
  cursor: '#FAFAF9',
  cursorAccent: '#0C0C0F',
  selectionBackground: 'rgba(251, 191, 36, 0.25)',
  selectionForeground: '#FAFAF9',
  black: '#0C0C0F',
  brightBlack: '#44403C',
  red: '#C9A09A',
  brightRed: '#C9A09A',
  green: '#FBBF24',
  brightGreen: '#FBBF24',
  yellow: '#B8975A',
  brightYellow: '#FCD34D',
  blue: '#A0B4C4',
  brightBlue: '#A0B4C4',
  magenta: '#8B5CF6',
  brightMagenta: '#8B5CF6',
  cyan: '#06B6D4',
  brightCyan: '#06B6D4',
  white: '#E7E5E4',
  brightWhite: '#FAFAF9',
};

export const TERMINAL_OPTIONS: ITerminalOptions = {
  // Only names a Linux font can carry: the widget's first measurement looks up every family the
  // system lacks, which made opening the first widget about 30 ms slower.
  fontFamily: "'JetBrains Mono', monospace",
  fontSize: 13,
  lineHeight: 1.2,
  scrollback: 10_000,
  cursorStyle: 'bar',
  cursorInactiveStyle: 'bar',
  cursorBlink: false,
  // The Unicode 11 width tables are a proposed interface of the widget.
  allowProposedApi: true,
  theme: TERMINAL_THEME,
  // A hyperlink in the output (only web links are made clickable) opens in the builder's browser,
  // as web links elsewhere on the page do. The widget's own handler asks with a dialog and then
  // opens a window, which this window never creates: the builder confirmed and nothing opened.
  linkHandler: {
    activate: (_event, uri) => {
      openExternal(uri).catch(() => undefined);
    },
  },
};

// The widget library, loaded on first need (it is a chunk of its own).
export interface TerminalModules {
  Terminal: new (options: ITerminalOptions) => Terminal;
  FitAddon: new () => FitAddon;
  Unicode11Addon: new () => Unicode11Addon;
  WebglAddon: new () => WebglAddon;
}

export interface PoolEntry {
  paneId: string;
  terminal: Terminal;
  fitAddon: FitAddon;
  host: HTMLDivElement;
  pinnedAt: number;
  lastAttachedAt: number;
  attached: boolean;
  dataSink: ((data: string) => void) | null;
  webglAddon: WebglAddon | null;
  webglContextLossDispose: IDisposable | null;
  webglLoadAttempted: boolean;
  lastEmittedCols: number | null;
  lastEmittedRows: number | null;
  onDataDispose: IDisposable | null;
  lastStage: string | null;
  opened: boolean;
}

export interface Acquired {
  terminal: Terminal;
  fitAddon: FitAddon;
  host: HTMLDivElement;
  isFreshConstruct: boolean;
  crossStageReset: boolean;
}

function quietly(step: () => void): void {
  try {
    step();
  } catch {
    // every clean-up step ignores its failure
  }
}

export class TerminalPool {
  readonly entries = new Map<string, PoolEntry>();
  attachedPaneId: string | null = null;
  tick = 0;
  offScreenAnchor: HTMLDivElement | null = null;

  constructor(private readonly modules: TerminalModules) {}

  get size(): number {
    return this.entries.size;
  }

  acquire(paneId: string, container: HTMLElement, stage?: string): Acquired {
    let entry = this.entries.get(paneId);
    let fresh = false;
    // A widget that cannot be placed is rebuilt once; a second failure is the caller's.
    for (let attempt = 0; ; attempt += 1) {
      if (!entry) {
        this.evictIfAtCap();
        entry = this.build(paneId);
        fresh = true;
      }
      try {
        container.appendChild(entry.host);
        break;
      } catch {
        this.disposeEntry(entry);
        this.entries.delete(paneId);
        entry = undefined;
        if (attempt === 1) throw new Error(ATTACH_FAILURE);
      }
    }
    this.open(entry);
    let crossStageReset = false;
    if (stage !== undefined) {
      if (entry.lastStage !== null && entry.lastStage !== stage) {
        entry.terminal.reset();
        entry.pinnedAt = 0;
        crossStageReset = true;
      }
      entry.lastStage = stage;
    }
    entry.attached = true;
    this.attachedPaneId = paneId;
    this.tick += 1;
    entry.lastAttachedAt = this.tick;
    return { terminal: entry.terminal, fitAddon: entry.fitAddon, host: entry.host, isFreshConstruct: fresh, crossStageReset };
  }

  // Builds and opens a pane's widget, parked off screen, ahead of the view that will show it: an
  // agent's first output then finds a widget ready instead of waiting while the page builds and
  // opens one (the first widget's opening is the slowest, as its code runs for the first time).
  prepare(paneId: string): void {
    if (this.entries.has(paneId)) return;
    this.evictIfAtCap();
    const entry = this.build(paneId);
    this.anchor().appendChild(entry.host);
    this.open(entry);
  }

  release(paneId: string): void {
    const entry = this.entries.get(paneId);
    if (!entry) return;
    entry.dataSink = null;
    if (this.attachedPaneId === paneId) this.attachedPaneId = null;
    entry.attached = false;
    this.tick += 1;
    entry.lastAttachedAt = this.tick;
    this.dropWebgl(entry);
    quietly(() => this.anchor().appendChild(entry.host));
  }

  destroy(paneId: string): void {
    const entry = this.entries.get(paneId);
    if (!entry) return;
    this.disposeEntry(entry);
    this.entries.delete(paneId);
    if (this.attachedPaneId === paneId) this.attachedPaneId = null;
  }

  resetScrollback(paneId: string): void {
    const entry = this.entries.get(paneId);
    if (!entry) return;
    quietly(() => entry.terminal.reset());
    entry.pinnedAt = 0;
  }

  setDataSink(paneId: string, sink: ((data: string) => void) | null): void {
    const entry = this.entries.get(paneId);
    if (entry) entry.dataSink = sink;
  }

  // True once per new grid size, so the backend hears only of real changes.
  shouldEmitResize(paneId: string, cols: number, rows: number): boolean {
    const entry = this.entries.get(paneId);
    if (!entry) return false;
    if (entry.lastEmittedCols === cols && entry.lastEmittedRows === rows) return false;
    entry.lastEmittedCols = cols;
    entry.lastEmittedRows = rows;
    return true;
  }

  // Without a GPU the widget keeps its own DOM renderer (see gpuRenderer).
  loadWebglIfNeeded(paneId: string): void {
    const entry = this.entries.get(paneId);
    if (!entry || entry.webglLoadAttempted) return;
    entry.webglLoadAttempted = true;
    if (!hasGpuRenderer()) return;
    try {
      const addon = new this.modules.WebglAddon();
      entry.webglContextLossDispose = addon.onContextLoss(() => {
        // Back to the widget's own renderer.
        quietly(() => entry.webglContextLossDispose?.dispose());
        quietly(() => addon.dispose());
        entry.webglContextLossDispose = null;
        entry.webglAddon = null;
      });
      entry.terminal.loadAddon(addon);
      entry.webglAddon = addon;
    } catch {
      // the default renderer stays
      quietly(() => entry.webglContextLossDispose?.dispose());
      entry.webglContextLossDispose = null;
      entry.webglAddon = null;
    }
  }

  getPaneState(paneId: string): { pinnedAt: number } | undefined {
    const entry = this.entries.get(paneId);
    return entry ? { pinnedAt: entry.pinnedAt } : undefined;
  }

  advancePaneState(paneId: string, pinnedAt: number): void {
    const entry = this.entries.get(paneId);
    if (entry) entry.pinnedAt = pinnedAt;
  }

  // Empties every widget, keeping it: a pane of the same key in the next project (a task of the
  // same id in a clone of the repository) starts blank and replays its own output from the start.
  clearContents(): void {
    for (const entry of this.entries.values()) {
      quietly(() => entry.terminal.reset());
      entry.pinnedAt = 0;
      entry.lastStage = null;
    }
  }

  // Disposes every widget (used when a test or a reloaded page replaces the pool).
  disposeAll(): void {
    for (const entry of this.entries.values()) this.disposeEntry(entry);
    this.entries.clear();
    this.attachedPaneId = null;
  }

  private build(paneId: string): PoolEntry {
    const { Terminal, FitAddon, Unicode11Addon } = this.modules;
    const terminal = new Terminal({ ...TERMINAL_OPTIONS });
    const fitAddon = new FitAddon();
    terminal.loadAddon(fitAddon);
    quietly(() => terminal.loadAddon(new Unicode11Addon()));
    const host = document.createElement('div');
    host.setAttribute('data-quorvel-pooled-terminal', paneId);
    host.setAttribute('data-recording-block', '');
    host.setAttribute('style', 'width:100%;height:100%;');
    const entry: PoolEntry = {
      paneId,
      terminal,
      fitAddon,
      host,
      pinnedAt: 0,
      lastAttachedAt: this.tick,
      attached: false,
      dataSink: null,
      webglAddon: null,
      webglContextLossDispose: null,
      webglLoadAttempted: false,
      lastEmittedCols: null,
      lastEmittedRows: null,
      onDataDispose: null,
      lastStage: null,
      opened: false,
    };
    this.entries.set(paneId, entry);
    return entry;
  }

  // Only when a widget is about to be built while the pool is full: the detached widget used least
  // recently goes. When every widget is shown, the pool grows instead.
  private evictIfAtCap(): void {
    if (this.entries.size < POOL_CAP) return;
    let oldest: PoolEntry | null = null;
    for (const entry of this.entries.values()) {
      if (entry.attached) continue;
      if (!oldest || entry.lastAttachedAt < oldest.lastAttachedAt) oldest = entry;
    }
    if (!oldest) return;
    this.disposeEntry(oldest);
    this.entries.delete(oldest.paneId);
  }

  private dropWebgl(entry: PoolEntry): void {
    if (!entry.webglLoadAttempted) return;
    quietly(() => entry.webglContextLossDispose?.dispose());
    quietly(() => entry.webglAddon?.dispose());
    entry.webglContextLossDispose = null;
    entry.webglAddon = null;
    quietly(() => {
      for (const canvas of Array.from(entry.host.querySelectorAll('canvas'))) {
        quietly(() => {
          const context = (canvas.getContext('webgl2') ?? canvas.getContext('webgl')) as WebGLRenderingContext | null;
          context?.getExtension('WEBGL_lose_context')?.loseContext();
        });
      }
    });
    entry.webglLoadAttempted = false;
  }

  private open(entry: PoolEntry): void {
    if (entry.opened) return;
    entry.terminal.open(entry.host);
    entry.opened = true;
    quietly(() => foldViewportSync(entry.terminal));
    quietly(() => {
      entry.terminal.unicode.activeVersion = '11';
    });
    entry.onDataDispose = entry.terminal.onData((data) => entry.dataSink?.(data));
  }

  private disposeEntry(entry: PoolEntry): void {
    quietly(() => entry.onDataDispose?.dispose());
    entry.onDataDispose = null;
    this.dropWebgl(entry);
    quietly(() => {
      const canvas = entry.host.querySelector('canvas');
      if (canvas) {
        canvas.width = 0;
        canvas.height = 0;
      }
    });
    quietly(() => entry.terminal.dispose());
    quietly(() => entry.host.remove());
  }

  private anchor(): HTMLDivElement {
    if (!this.offScreenAnchor || !this.offScreenAnchor.isConnected) {
      const anchor = document.createElement('div');
      anchor.setAttribute('data-quorvel-terminal-pool-anchor', '');
      anchor.setAttribute('style', ANCHOR_STYLE);
      document.body.appendChild(anchor);
      this.offScreenAnchor = anchor;
    }
    return this.offScreenAnchor;
  }
}

type PoolGlobal = typeof globalThis & { [POOL_GLOBAL_KEY]?: TerminalPool };

// The pool of this page, or none before the widget library was first loaded.
export function terminalPool(): TerminalPool | null {
  return (globalThis as PoolGlobal)[POOL_GLOBAL_KEY] ?? null;
}

forgetOnProjectSwitch(() => terminalPool()?.clearContents());

// Installs a pool over the given widget library (tests pass doubles); a pool already on the page
// is kept unless told to replace it, so a reloaded script module finds the same widgets.
export function installTerminalPool(modules: TerminalModules, options: { replaceExisting?: boolean } = {}): TerminalPool {
  const global = globalThis as PoolGlobal;
  const existing = global[POOL_GLOBAL_KEY];
  if (existing && !options.replaceExisting) return existing;
  existing?.disposeAll();
  const pool = new TerminalPool(modules);
  global[POOL_GLOBAL_KEY] = pool;
  return pool;
}

let loading: Promise<TerminalPool> | null = null;

export function ensureTerminalPool(): Promise<TerminalPool> {
  const existing = terminalPool();
  if (existing) return Promise.resolve(existing);
  if (!loading) {
    loading = Promise.all([
      import('@xterm/xterm'),
      import('@xterm/addon-fit'),
      import('@xterm/addon-unicode11'),
      import('@xterm/addon-webgl'),
    ]).then(
      ([xterm, fit, unicode, webgl]) =>
        installTerminalPool({
          Terminal: xterm.Terminal,
          FitAddon: fit.FitAddon,
          Unicode11Addon: unicode.Unicode11Addon,
          WebglAddon: webgl.WebglAddon,
        }),
      (error: unknown) => {
        loading = null;
        throw error;
      },
    );
  }
  return loading;
}

// Readies a pane's widget while its agent starts (see TerminalPool.prepare); a failure here only
// means the view builds the widget itself, as it otherwise would.
export function prepareTerminal(paneId: string): void {
  void ensureTerminalPool().then(
    (pool) => quietly(() => pool.prepare(paneId)),
    () => undefined,
  );
}
