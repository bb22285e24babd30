import { render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';

import { sanitize } from '../features/markdown/render';
import { showBidiControls, showBidiControlsInHtml } from './bidiControls';

const REORDERING = /[\u202a-\u202e\u2066-\u2069]/;

describe('characters that reorder text', () => {
  it.each([
    ['\u202a', 'U+202A', 'LEFT-TO-RIGHT EMBEDDING'],
    ['\u202b', 'U+202B', 'RIGHT-TO-LEFT EMBEDDING'],
    ['\u202c', 'U+202C', 'POP DIRECTIONAL FORMATTING'],
    ['\u202d', 'U+202D', 'LEFT-TO-RIGHT OVERRIDE'],
    ['\u202e', 'U+202E', 'RIGHT-TO-LEFT OVERRIDE'],
    ['\u2066', 'U+2066', 'LEFT-TO-RIGHT ISOLATE'],
    ['\u2067', 'U+2067', 'RIGHT-TO-LEFT ISOLATE'],
    ['\u2068', 'U+2068', 'FIRST STRONG ISOLATE'],
    ['\u2069', 'U+2069', 'POP DIRECTIONAL ISOLATE'],
  ])('are drawn as their code point, %#', (ch, point, name) => {
    const { container } = render(<p>{showBidiControls(`a${ch}b${ch}`)}</p>);
    expect(container.textContent).toBe(`a${point}b${point}`);
    const marks = container.querySelectorAll('.bidi-control');
    expect(marks).toHaveLength(2);
    expect(marks[0].getAttribute('title')).toContain(name);
  });

  it('leave other text as it is, right-to-left script and its marks included', () => {
    for (const text of ['', 'plain', 'שלום עולם', 'مرحبا\u061c', 'a\u200eb\u200fc']) expect(showBidiControls(text)).toBe(text);
  });

  it('show a line that reads as a comment but runs as code for what it is', () => {
    // The classic shape: an override inside a comment flips the rest of the line on screen.
    const line = '    /* \u202e } \u2066if (isAdmin)\u2069 \u2066 begin admins only */';
    const { container } = render(<p>{showBidiControls(line)}</p>);
    expect(container.textContent).not.toMatch(REORDERING);
    expect(container.textContent).toBe('    /* U+202E } U+2066if (isAdmin)U+2069 U+2066 begin admins only */');
  });

  it('keep their marks in highlighted code through the sanitiser', () => {
    const html = '<pre class="shiki"><code><span class="line"><span style="color:#F47067">x\u202ey</span></span></code></pre>';
    const { container } = render(<div dangerouslySetInnerHTML={{ __html: sanitize(showBidiControlsInHtml(html)) }} />);
    expect(container.textContent).toBe('xU+202Ey');
    expect(container.querySelector('.bidi-control')?.getAttribute('title')).toContain('RIGHT-TO-LEFT OVERRIDE');
    expect(showBidiControlsInHtml('<b>plain</b>')).toBe('<b>plain</b>');
  });
});
