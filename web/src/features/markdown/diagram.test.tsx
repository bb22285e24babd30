import { render, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { cpuTimeOf } from '../../testing/cpuTime';
import { emit, installIpc } from '../../testing/fakeHost';
import { quoteFlowchartLabels, quoteLabel } from './diagramLabels';
import { useDiagramValidation } from './diagramValidation';

// The renderer as the tests need it: it leaves its scratch elements in the document, as the real
// one does when a render fails, and refuses any source holding "BROKEN" the way it refuses a
// label it cannot parse.
const renderer = vi.hoisted(() => ({
  initialize: vi.fn(),
  render: vi.fn(async (id: string, text: string) => {
    for (const scratch of [`d${id}`, id]) {
      const el = document.createElement('div');
      el.id = scratch;
      document.body.appendChild(el);
    }
    if (text.includes('BROKEN')) throw new Error('  Parse error on line 2:\nA[BROKEN\n---^  ');
    if (text.includes('SILENT')) throw new Error('   ');
    return { svg: `<svg id="${id}"><text>${text.length}</text></svg>` };
  }),
}));
vi.mock('mermaid', () => ({ default: renderer }));

describe('flowchart label quoting', () => {
  it.each([
    ['square label with parentheses', 'graph TD\n  A[Save (draft)] --> B', 'graph TD\n  A["Save (draft)"] --> B'],
    ['plain words stay', 'graph TD\n  A[Save draft] --> B[Load it]', 'graph TD\n  A[Save draft] --> B[Load it]'],
    ['path-like words stay', 'flowchart LR\n  A[src/app.ts: v1.2_x-y] --> B', 'flowchart LR\n  A[src/app.ts: v1.2_x-y] --> B'],
    ['edge label with a comma', 'graph LR\n  A -->|yes, now| B', 'graph LR\n  A -->|"yes, now"| B'],
    ['edge label of plain words', 'graph LR\n  A -->|yes| B', 'graph LR\n  A -->|yes| B'],
    ['a lone bar is copied', 'graph LR\n  A[a|b] --> C |x', 'graph LR\n  A["a|b"] --> C |x'],
    ['already quoted', 'graph TD\n  A["Save (draft)"]', 'graph TD\n  A["Save (draft)"]'],
    ['quote inside a label', 'graph TD\n  A[Say "hi" now!]', 'graph TD\n  A["Say #quot;hi#quot; now!"]'],
    ['spaces around a label go inside the quotes', 'graph TD\n  A[ Save? ]', 'graph TD\n  A[" Save? "]'],
    ['stadium', 'graph TD\n  A([Start?])', 'graph TD\n  A(["Start?"])'],
    ['subroutine', 'graph TD\n  A[[Call (x)]]', 'graph TD\n  A[["Call (x)"]]'],
    ['cylinder', 'graph TD\n  A[(DB, main)]', 'graph TD\n  A[("DB, main")]'],
    ['circle', 'graph TD\n  A((Hub!))', 'graph TD\n  A(("Hub!"))'],
    ['hexagon is left alone', 'graph TD\n  A{{Is it (ok)?}}', 'graph TD\n  A{{Is it (ok)?}}'],
    ['rhombus', 'graph TD\n  A{Ready?} -->|No, wait| B(Retry (once))', 'graph TD\n  A{"Ready?"} -->|"No, wait"| B("Retry (once)")'],
    ['nested brackets of one kind', 'graph TD\n  A[list [a]]', 'graph TD\n  A["list [a]"]'],
    ['unclosed bracket is copied', 'graph TD\n  A[open (x, y) --> B', 'graph TD\n  A[open ("x, y") --> B'],
    ['a shape block is copied as written', 'flowchart TD\n  A@{ shape: rect, label: "Save (draft)" } --> B[x?]', 'flowchart TD\n  A@{ shape: rect, label: "Save (draft)" } --> B["x?"]'],
    ['blank label', 'graph TD\n  A[ ] --> B', 'graph TD\n  A[ ] --> B'],
    ['style and class lines pass', 'graph TD\n  A[x!]\n  style A fill:#f9f,stroke:#333\n  classDef hot fill:(1)\n  class A hot\n  linkStyle 0 stroke:#f00\n  click A call(x)', 'graph TD\n  A["x!"]\n  style A fill:#f9f,stroke:#333\n  classDef hot fill:(1)\n  class A hot\n  linkStyle 0 stroke:#f00\n  click A call(x)'],
    ['comments and blank lines pass', 'graph TD\n\n  %% a [comment (x)]\n  A[b?]', 'graph TD\n\n  %% a [comment (x)]\n  A["b?"]'],
    ['front matter before the header', '---\ntitle: Flow (v2)\n---\n%% note\nflowchart TD\n  A[a, b]', '---\ntitle: Flow (v2)\n---\n%% note\nflowchart TD\n  A["a, b"]'],
    ['upper-case header', 'GRAPH TD\n  A[x (y)]', 'GRAPH TD\n  A["x (y)"]'],
    ['a sequence diagram passes', 'sequenceDiagram\n  A->>B: Save (draft)\n  Note over A: [x (y)]', 'sequenceDiagram\n  A->>B: Save (draft)\n  Note over A: [x (y)]'],
    ['front matter then another kind passes', '---\ntitle: x\n---\nclassDiagram\n  class A[x (y)]', '---\ntitle: x\n---\nclassDiagram\n  class A[x (y)]'],
    ['blank source', '   \n ', '   \n '],
  ])('%s', (_name, source, expected) => {
    expect(quoteFlowchartLabels(source)).toBe(expected);
  });

  it.each([
    ['', ''],
    ['Save draft', 'Save draft'],
    ['"done"', '"done"'],
    ['"', '"#quot;"'],
    ['a;b', '"a;b"'],
    ['a&b', '"a&b"'],
    ['50%', '"50%"'],
    ['x\ty', 'x\ty'],
  ])('label %j becomes %j', (label, expected) => {
    expect(quoteLabel(label)).toBe(expected);
  });

  it('reads long lines of openings that never close at once, quoting what does close', () => {
    // As long as the renderer accepts: each line would otherwise take seconds with the page held.
    const long = 50_000;
    const lines = ['(', '[', '[[', '{', '@{', '[a(b'].map((open) => `  A${open.repeat(long / open.length)}`);
    const source = ['graph TD', ...lines, '  B[closes (here)]'].join('\n');
    const { value: quoted, ms } = cpuTimeOf(() => quoteFlowchartLabels(source));
    expect(ms).toBeLessThan(2000);
    expect(quoted).toBe(['graph TD', ...lines, '  B["closes (here)"]'].join('\n'));
  });
});

describe('diagram checks for agents', () => {
  beforeEach(() => {
    renderer.initialize.mockClear();
    renderer.render.mockClear();
  });
  afterEach(() => {
    document.body.innerHTML = '';
  });

  function Listener() {
    useDiagramValidation();
    return null;
  }

  it('draws each requested diagram off screen and answers with the verdict and the renderer error', async () => {
    const { sent } = installIpc({ report_mermaid_validation: { value: null } });
    render(<Listener />);
    emit('mcp:validate-mermaid', { id: 'ok-1', source: 'graph TD\n  A[Save (draft)] --> B' });
    emit('mcp:validate-mermaid', { id: 'bad-1', source: 'graph TD\n  A[BROKEN' });
    emit('mcp:validate-mermaid', { id: 'bad-2', source: 'SILENT' });
    await waitFor(() => expect(sent).toHaveLength(3));
    const byId = Object.fromEntries(sent.map((m) => [m.args!.id, m.args]));
    expect(byId['ok-1']).toEqual({ id: 'ok-1', ok: true, error: null });
    expect(byId['bad-1']).toEqual({ id: 'bad-1', ok: false, error: 'Parse error on line 2:\nA[BROKEN\n---^' });
    expect(byId['bad-2']).toEqual({ id: 'bad-2', ok: false, error: 'Mermaid render failed' });
    // Drawn after the labels were quoted, each under an id of its own, set up before every render,
    // and nothing of the renders is left in the document.
    const ids = renderer.render.mock.calls.map(([id]) => id);
    expect(new Set(ids).size).toBe(3);
    for (const id of ids) expect(id).toMatch(/^mermaid-validate-\d+$/);
    expect(renderer.render.mock.calls.find(([, text]) => text.includes('Save'))![1]).toBe('graph TD\n  A["Save (draft)"] --> B');
    expect(renderer.initialize).toHaveBeenCalledTimes(3);
    expect(renderer.initialize.mock.calls[0][0]).toMatchObject({ startOnLoad: false, securityLevel: 'strict', theme: 'dark', suppressErrorRendering: true });
    expect(document.body.querySelectorAll('[id]')).toHaveLength(0);
  });

  it('logs an answer the backend refused and carries on', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { sent } = installIpc({ report_mermaid_validation: { error: 'No pending mermaid validation for request_id: late' } });
    render(<Listener />);
    emit('mcp:validate-mermaid', { id: 'late', source: 'graph TD\n  A --> B' });
    await waitFor(() => expect(error).toHaveBeenCalledWith('[mermaid-validate] failed to report result', 'No pending mermaid validation for request_id: late'));
    expect(sent).toHaveLength(1);
    error.mockRestore();
  });
});
