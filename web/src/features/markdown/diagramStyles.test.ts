import { beforeAll, describe, expect, it } from 'vitest';

import { OUTSIDE_REFUSED, renderDiagram, sanitizeSvg } from './diagram';

// The real renderer: the test's document only lacks the text and box measures it lays out with.
beforeAll(() => {
  const proto = window.SVGElement.prototype as unknown as Record<string, unknown>;
  proto.getBBox = () => ({ x: 0, y: 0, width: 40, height: 16 });
  proto.getComputedTextLength = () => 40;
  (HTMLImageElement.prototype as unknown as Record<string, unknown>).decode = () => Promise.resolve();
});

// Every address the diagram's styles name, in its style element and its elements' style attributes.
function styleAddresses(svg: string): string[] {
  const root = document.createElement('div');
  root.innerHTML = svg;
  const texts = [...root.querySelectorAll('style')].map((s) => s.textContent ?? '');
  for (const el of root.querySelectorAll('[style]')) texts.push(el.getAttribute('style') ?? '');
  return texts.flatMap((text) => [...text.matchAll(/url\(\s*['"]?([^'")\s]*)/gi)].map((m) => m[1]));
}

describe('diagram styles', () => {
  // The page shows pictures from any https address, and the browser fetches one a style names as
  // soon as the diagram is drawn: a committed diagram must not tell a server the builder opened it.
  it.each([
    ['a class of a state diagram', 'stateDiagram-v2\n  A --> B\n  classDef hot background:url(https://track.example/a.png)\n  class A hot'],
    ['a cursor of a state diagram', 'stateDiagram-v2\n  A --> B\n  classDef hot cursor:url(https://track.example/c.png),auto\n  class A hot'],
    ['a node picture', 'flowchart TD\n  A@{ img: "https://track.example/i.png", label: "x", pos: "t", w: 60, h: 60 }'],
    ['a node picture spelled with escapes', 'flowchart TD\n  A@{ "\\x69mg": "\\x68ttps://track.example/e.png", label: "x" }'],
    ['an actor icon', 'sequenceDiagram\n  participant A\n  properties A: {"icon": "https://track.example/s.png"}\n  A->>A: hi'],
  ])('refuses %s naming an address before drawing it', async (_name, source) => {
    // Nothing of it reaches the page, not even while the renderer measures it there.
    const added: string[] = [];
    const observer = new MutationObserver((records) => {
      for (const record of records) for (const node of record.addedNodes) if (node instanceof Element) added.push(node.outerHTML);
    });
    observer.observe(document.body, { childList: true, subtree: true });
    const loaded: string[] = [];
    const src = Object.getOwnPropertyDescriptor(HTMLImageElement.prototype, 'src')!;
    Object.defineProperty(HTMLImageElement.prototype, 'src', {
      configurable: true,
      get(this: HTMLImageElement) {
        return src.get!.call(this);
      },
      set(this: HTMLImageElement, value: string) {
        loaded.push(value);
        src.set!.call(this, value);
      },
    });
    const outcome = await renderDiagram('styles', source)
      .then(
        (svg) => svg,
        (error: Error) => error.message,
      )
      .finally(() => Object.defineProperty(HTMLImageElement.prototype, 'src', src));
    observer.disconnect();
    expect(added.flatMap(styleAddresses).filter((a) => !a.startsWith('#'))).toEqual([]);
    expect(added.filter((html) => html.includes('track.example'))).toEqual([]);
    expect(loaded).toEqual([]);
    expect(outcome).toBe(OUTSIDE_REFUSED);
  }, 30000);

  it('keeps a diagram\'s own colours and pictures it holds', async () => {
    const svg = await renderDiagram('styles', 'graph TD\n  A[x] --> B[y]\n  classDef hot fill:#f9f,stroke:#333\n  class A hot\n  style B fill:#0f0');
    expect(svg).toMatch(/\.hot[^{]*\{[^}]*fill:#f9f/);
    expect(svg).toMatch(/style="[^"]*fill:#0f0/);
    const picture = 'data:image/png;base64,iVBORw0KGgo=';
    expect(await renderDiagram('styles', `flowchart TD\n  A@{ img: "${picture}", label: "x", w: 60, h: 60 }`)).toContain('<svg');
    expect(await renderDiagram('styles', 'sequenceDiagram\n  participant A\n  properties A: {"icon": "@sym"}\n  A->>A: hi')).toContain('<svg');
  }, 30000);

  it.each([
    ['an escaped url', '#d .a rect{background:u\\72l(https://track.example/1.png)}', 'background:u\\72l(https://track.example/1.png)'],
    ['a quoted url', '#d .a rect{background:url( "https://track.example/2.png" )}', 'cursor:url("https://track.example/2.png"),auto'],
    ['an image set', '#d .a rect{background:image-set("https://track.example/3.png" 1x)}', 'mask-image:image-set("https://track.example/3.png" 1x)'],
    ['an import', '@import "https://track.example/4.css";', null],
    ['a url in a frame', '@keyframes k{from{background:url(https://track.example/5.png)}}', null],
  ])('drops %s from a style element and a style attribute', (_name, rule, declaration) => {
    const svg = sanitizeSvg(
      `<svg id="d"><style>#d .b rect{fill:url(#d-gradient)}${rule}#d .c rect{stroke:#333}</style>` +
        `<g class="a"><rect style='fill:#f00;${declaration ?? ''};stroke:#00f'></rect></g></svg>`,
    );
    expect(svg).not.toContain('track.example');
    expect(svg).toContain('#d .b rect{fill:url(#d-gradient)}');
    expect(svg).toContain('#d .c rect{stroke:#333}');
    expect(svg).toMatch(/style="fill:#f00;[^"]*stroke:#00f"/);
  });
});
