import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { installIpc } from '../../testing/fakeHost';
import { FakeTerminal, FakeWebgl, fakeTerminalModules, resetFakeTerminals } from '../../testing/fakeTerminal';
import { isSoftwareRenderer, setGpuProbe } from './gpuRenderer';
import { ATTACH_FAILURE, installTerminalPool, POOL_CAP, TERMINAL_OPTIONS, terminalPool, type TerminalPool } from './terminalPool';

function container(): HTMLDivElement {
  const div = document.createElement('div');
  document.body.appendChild(div);
  return div;
}

describe('terminal pool', () => {
  let pool: TerminalPool;
  beforeEach(() => {
    resetFakeTerminals();
    setGpuProbe(() => true);
    pool = installTerminalPool(fakeTerminalModules, { replaceExisting: true });
  });
  afterEach(() => {
    pool.disposeAll();
    document.body.innerHTML = '';
  });

  it('builds a widget once, parks it off screen between views and hands the same one back', () => {
    const first = container();
    const a = pool.acquire('t1', first, 'scope');
    expect(a.isFreshConstruct).toBe(true);
    expect(a.host.parentElement).toBe(first);
    expect(a.host.getAttribute('data-quorvel-pooled-terminal')).toBe('t1');
    expect(a.host.hasAttribute('data-recording-block')).toBe(true);
    const term = a.terminal as unknown as FakeTerminal;
    expect(term.opened).toBe(a.host);
    expect(term.unicode.activeVersion).toBe('11');
    expect(term.options).toMatchObject({ scrollback: 10_000, fontSize: 13, cursorStyle: 'bar', cursorBlink: false });
    expect(term.options.theme).toEqual(TERMINAL_OPTIONS.theme);
    const typed: string[] = [];
    pool.setDataSink('t1', (data) => typed.push(data));
    term.type('ls\r');
    pool.advancePaneState('t1', 42);
    pool.release('t1');
    term.type('lost');
    const anchor = document.querySelector('[data-quorvel-terminal-pool-anchor]');
    expect(a.host.parentElement).toBe(anchor);
    expect(pool.attachedPaneId).toBeNull();
    const b = pool.acquire('t1', container(), 'scope');
    expect([b.isFreshConstruct, b.terminal === a.terminal, b.crossStageReset]).toEqual([false, true, false]);
    expect(pool.getPaneState('t1')).toEqual({ pinnedAt: 42 });
    expect(typed).toEqual(['ls\r']);
    expect(terminalPool()).toBe(pool);
  });

  it('prepares a pane\'s widget off screen, which its view then takes as it is; a pane with a widget keeps it', () => {
    pool.prepare('t1');
    const anchor = document.querySelector('[data-quorvel-terminal-pool-anchor]');
    const term = FakeTerminal.instances[0];
    expect(term.opened?.parentElement).toBe(anchor);
    expect(term.unicode.activeVersion).toBe('11');
    expect(pool.attachedPaneId).toBeNull();
    pool.prepare('t1');
    const into = container();
    const a = pool.acquire('t1', into, 'scope');
    expect([FakeTerminal.instances.length, a.terminal === (term as unknown), a.isFreshConstruct, a.crossStageReset]).toEqual([1, true, false, false]);
    expect([a.host.parentElement, term.opened]).toEqual([into, a.host]);
    const typed: string[] = [];
    pool.setDataSink('t1', (data) => typed.push(data));
    term.type('y');
    expect(typed).toEqual(['y']);
    // A shown widget is not replaced by a prepared one.
    pool.prepare('t1');
    expect([FakeTerminal.instances.length, a.host.parentElement]).toEqual([1, into]);
  });

  it('a prepared widget counts against the cap like any parked one', () => {
    for (let i = 0; i < POOL_CAP; i += 1) pool.acquire(`p${i}`, container());
    for (let i = 0; i < POOL_CAP; i += 1) pool.release(`p${i}`);
    pool.prepare('next');
    expect(pool.size).toBe(POOL_CAP);
    expect(pool.getPaneState('p0')).toBeUndefined();
    pool.prepare('later');
    expect([pool.size, pool.getPaneState('p1')]).toEqual([POOL_CAP, undefined]);
  });

  it.each([
    ['same stage', 'architecture', 'architecture', false],
    ['another stage', 'architecture', 'design', true],
    ['no stage given', 'architecture', undefined, false],
  ])('cross-stage reset: %s', (_name, first, second, reset) => {
    const a = pool.acquire('t', container(), first);
    pool.advancePaneState('t', 10);
    pool.release('t');
    const b = pool.acquire('t', container(), second);
    expect(b.crossStageReset).toBe(reset);
    expect((a.terminal as unknown as FakeTerminal).resets).toBe(reset ? 1 : 0);
    expect(pool.getPaneState('t')?.pinnedAt).toBe(reset ? 0 : 10);
  });

  it('evicts the least recently used parked widget at the cap, but grows when every widget is shown', () => {
    for (let i = 0; i < POOL_CAP; i += 1) pool.acquire(`p${i}`, container());
    for (const i of [3, 0, 1, 2, 4, 5]) pool.release(`p${i}`);
    pool.acquire('p7', container());
    expect(pool.size).toBe(POOL_CAP);
    expect(pool.getPaneState('p3')).toBeUndefined();
    expect(FakeTerminal.instances[3].disposed).toBe(true);

    pool.disposeAll();
    for (let i = 0; i < POOL_CAP; i += 1) pool.acquire(`q${i}`, container());
    pool.acquire('q7', container());
    expect(pool.size).toBe(POOL_CAP + 1);
  });

  it('reports a size once per new grid size', () => {
    pool.acquire('t', container());
    expect([pool.shouldEmitResize('t', 80, 24), pool.shouldEmitResize('t', 80, 24), pool.shouldEmitResize('t', 100, 24)]).toEqual([true, false, true]);
    expect(pool.shouldEmitResize('unknown', 1, 1)).toBe(false);
  });

  it('loads the GPU renderer once per attachment, gives it up when parked and survives its failure', () => {
    pool.acquire('t', container());
    pool.loadWebglIfNeeded('t');
    pool.loadWebglIfNeeded('t');
    expect(FakeWebgl.created).toBe(1);
    pool.release('t');
    pool.acquire('t', container());
    FakeWebgl.failNext = true;
    pool.loadWebglIfNeeded('t');
    pool.loadWebglIfNeeded('t');
    expect(FakeWebgl.created).toBe(1);
    pool.release('t');
    pool.acquire('t', container());
    pool.loadWebglIfNeeded('t');
    expect(FakeWebgl.created).toBe(2);
  });

  it('keeps the DOM renderer where WebGL would run on a software rasteriser', () => {
    let probes = 0;
    setGpuProbe(() => {
      probes += 1;
      return false;
    });
    pool.acquire('a', container());
    pool.loadWebglIfNeeded('a');
    pool.acquire('b', container());
    pool.loadWebglIfNeeded('b');
    expect([FakeWebgl.created, probes]).toEqual([0, 1]);
  });

  it.each([
    ['llvmpipe (LLVM 15.0.6, 256 bits)', true],
    ['ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero) (0x0000C0DE)), SwiftShader driver)', true],
    ['softpipe', true],
    ['Mesa Intel(R) UHD Graphics 620 (KBL GT2)', false],
    ['AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)', false],
  ])('tells a software rasteriser by its name: %s', (renderer, software) => {
    expect(isSoftwareRenderer(renderer)).toBe(software);
  });

  it('rebuilds a widget that cannot be placed once, then reports the failure', () => {
    const broken = { appendChild: () => { throw new Error('no'); } } as unknown as HTMLElement;
    expect(() => pool.acquire('t', broken)).toThrow(ATTACH_FAILURE);
    expect(pool.size).toBe(0);
    expect(FakeTerminal.instances.map((t) => t.disposed)).toEqual([true, true]);
  });

  it('destroys a pane for good and resets scrollback on demand', () => {
    const a = pool.acquire('t', container());
    pool.advancePaneState('t', 5);
    pool.resetScrollback('t');
    expect(pool.getPaneState('t')).toEqual({ pinnedAt: 0 });
    expect((a.terminal as unknown as FakeTerminal).resets).toBe(1);
    pool.destroy('t');
    expect(a.host.isConnected).toBe(false);
    expect(pool.getPaneState('t')).toBeUndefined();
    pool.advancePaneState('t', 9);
    expect(pool.size).toBe(0);
  });
});

describe('hyperlinks in terminal output', () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ['https://example.com/docs', true],
    ['HTTP://example.com', true],
    ['javascript:alert(1)', false],
    ['file:///etc/passwd', false],
    ['vscode://file/etc/passwd', false],
    ['/home/builder/.ssh/id_rsa', false],
  ])('a click on %s opens it in the browser: %s, and asks nothing', async (uri, opens) => {
    const { sent } = installIpc({ 'plugin:shell|open': { value: null } });
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(true);
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    TERMINAL_OPTIONS.linkHandler!.activate(new MouseEvent('click'), uri, { start: { x: 1, y: 1 }, end: { x: 5, y: 1 } });
    await Promise.resolve();
    expect(sent).toEqual(opens ? [{ cmd: 'plugin:shell|open', args: { path: uri } }] : []);
    expect(confirm).not.toHaveBeenCalled();
    expect(open).not.toHaveBeenCalled();
  });
});
