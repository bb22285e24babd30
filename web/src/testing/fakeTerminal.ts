// A stand-in for the terminal widget library: records what the page does to each widget.
import type { TerminalModules } from '../features/terminal/terminalPool';

export class FakeTerminal {
  static instances: FakeTerminal[] = [];
  written: string[] = [];
  resets = 0;
  disposed = false;
  focused = 0;
  opened: HTMLElement | null = null;
  cols = 80;
  rows = 24;
  options: Record<string, unknown>;
  unicode = { activeVersion: '6' };
  addons: unknown[] = [];
  private dataListeners: ((data: string) => void)[] = [];

  constructor(options: Record<string, unknown>) {
    this.options = { ...options };
    FakeTerminal.instances.push(this);
  }
  open(host: HTMLElement) {
    this.opened = host;
  }
  // Parsed at once: the callback comes before write returns.
  write(data: string, callback?: () => void) {
    this.written.push(data);
    callback?.();
  }
  text(): string {
    return this.written.join('');
  }
  reset() {
    this.resets += 1;
    this.written = [];
  }
  focus() {
    this.focused += 1;
  }
  loadAddon(addon: { activate?: (t: FakeTerminal) => void }) {
    this.addons.push(addon);
    addon.activate?.(this);
  }
  onData(listener: (data: string) => void) {
    this.dataListeners.push(listener);
    return { dispose: () => (this.dataListeners = this.dataListeners.filter((l) => l !== listener)) };
  }
  type(data: string) {
    for (const listener of this.dataListeners) listener(data);
  }
  dispose() {
    this.disposed = true;
  }
}

export class FakeFit {
  fits = 0;
  activate() {}
  fit() {
    this.fits += 1;
  }
  dispose() {}
}

export class FakeWebgl {
  static created = 0;
  static failNext = false;
  disposed = false;
  constructor() {
    if (FakeWebgl.failNext) {
      FakeWebgl.failNext = false;
      throw new Error('no WebGL here');
    }
    FakeWebgl.created += 1;
  }
  activate() {}
  onContextLoss() {
    return { dispose() {} };
  }
  dispose() {
    this.disposed = true;
  }
}

export const fakeTerminalModules = {
  Terminal: FakeTerminal,
  FitAddon: FakeFit,
  Unicode11Addon: class {
    activate() {}
    dispose() {}
  },
  WebglAddon: FakeWebgl,
} as unknown as TerminalModules;

export function resetFakeTerminals(): void {
  FakeTerminal.instances = [];
  FakeWebgl.created = 0;
  FakeWebgl.failNext = false;
}
