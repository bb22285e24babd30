import { afterEach, describe, expect, it, vi } from 'vitest';

import { cpuTimeOf } from '../../testing/cpuTime';
import { setHighlighterForTests } from './highlighter';

// The real grammars stay out of these tests; each test hands in the highlighter it needs.
vi.mock('./highlighter', async (original) => ({ ...(await original<typeof import('./highlighter')>()), loadHighlighter: () => Promise.resolve() }));
import { formatSize, languageForFence, languageForPath, languageLabel } from './languages';
import { firstParagraph, renderInlineMarkdown, renderMarkdown, upgradePendingCodeBlocks } from './render';

function dom(html: string): HTMLDivElement {
  const div = document.createElement('div');
  div.innerHTML = html;
  return div;
}

describe('markdown rendering', () => {
  afterEach(() => setHighlighterForTests(null));

  it('lets no script, handler or script link survive hostile Markdown', () => {
    const hostile = [
      '# Title',
      '<script>window.__pwned = 1</script>',
      '<img src=x onerror="window.__pwned = 2">',
      '<iframe src="https://evil.example"></iframe>',
      '[click](javascript:alert(1)) and [file](file:///etc/passwd) and [web](https://example.com/a)',
      '<a href="javascript:alert(2)" onclick="x()">raw</a>',
      '<svg><script>alert(3)</script></svg>',
      '![pic](x" onerror="alert(4))',
      '<div style="background:url(javascript:alert(5))">styled</div>',
      '```html\n<script>inside a fence</script>\n```',
    ].join('\n\n');
    const html = renderMarkdown(hostile);
    const root = dom(html);
    expect(root.querySelector('script, iframe, svg, style')).toBeNull();
    for (const el of root.querySelectorAll('*')) {
      for (const attr of el.getAttributeNames()) expect(attr.startsWith('on')).toBe(false);
    }
    const hrefs = [...root.querySelectorAll('a')].map((a) => a.getAttribute('href'));
    expect(hrefs.filter((h) => h !== null)).toEqual(['https://example.com/a']);
    // The fence keeps its source as text and in its data attribute.
    const block = root.querySelector<HTMLElement>('.code-block')!;
    expect(block.dataset.source).toBe('<script>inside a fence</script>');
    expect(block.querySelector('code')!.textContent).toBe('<script>inside a fence</script>');
    expect((window as unknown as { __pwned?: number }).__pwned).toBeUndefined();
  });

  it('renders a fence with its label, copy button and pending highlight', () => {
    const root = dom(renderMarkdown('```bash\necho hi\n```\n\n```\nplain\n```'));
    const [bash, plain] = [...root.querySelectorAll<HTMLElement>('.code-block')];
    expect(bash.dataset.lang).toBe('bash');
    expect(bash.dataset.highlightPending).toBe('true');
    expect(bash.querySelector('.code-block__lang')!.textContent).toBe('bash');
    expect(bash.querySelector('[data-copy]')!.getAttribute('aria-label')).toBe('Copy code');
    expect(plain.querySelector('.code-block__lang--empty')!.textContent).toBe('text');
  });

  it('upgrades blocks drawn before the highlighter was ready, as shell script for bash', () => {
    const root = dom(renderMarkdown('```bash\necho hi\n```'));
    document.body.append(root);
    const calls: string[] = [];
    setHighlighterForTests({
      getLoadedLanguages: () => ['shellscript'],
      codeToHtml: (code: string, opts: { lang: string }) => {
        calls.push(opts.lang);
        return `<pre class="shiki"><code><span class="tok">${code}</span></code></pre>`;
      },
    } as never);
    upgradePendingCodeBlocks(root);
    expect(calls).toEqual(['shellscript']);
    const block = root.querySelector<HTMLElement>('.code-block')!;
    expect(block.hasAttribute('data-highlight-pending')).toBe(false);
    expect(block.querySelector('.tok')!.textContent).toBe('echo hi');
    root.remove();
  });

  it('shows a character that reorders text in a fence as its code point, before and after highlighting, and copies the bytes', () => {
    const source = '/* \u202e } \u2066if (isAdmin)\u2069 */';
    const root = dom(renderMarkdown('```ts\n' + source + '\n```'));
    document.body.append(root);
    const block = root.querySelector<HTMLElement>('.code-block')!;
    const shown = '/* U+202E } U+2066if (isAdmin)U+2069 */';
    expect(block.querySelector('code')!.textContent).toBe(shown);
    setHighlighterForTests({
      getLoadedLanguages: () => ['typescript'],
      codeToHtml: (code: string) => `<pre class="shiki"><code><span class="tok">${code}</span></code></pre>`,
    } as never);
    upgradePendingCodeBlocks(root);
    expect(block.querySelector('code')!.textContent).toBe(shown);
    expect(block.dataset.source).toBe(source);
    root.remove();
  });

  // The parser descends once per level of nesting, in time growing with the cube of the levels: a
  // committed line of a thousand nested bullets held the page for seconds, a few thousand nested
  // quotes, bullets or stars overflowed the stack, and the throw took down the whole page. Such a
  // text is shown as it is written, at once.
  it.each([
    ['nested quotes', `intro\n\n${'>'.repeat(20000)} x`],
    ['nested bullets', `${'- '.repeat(20000)}x\nafter`],
    ['a thousand nested bullets', `${'- '.repeat(1000)}x\nafter`],
    ['a thousand nested numbered items', `${'1. '.repeat(1000)}x`],
    ['quoted bullets', `${'> - '.repeat(20000)}x`],
    ['nested strong text', `${'**'.repeat(5000)}a${'**'.repeat(5000)} <b>`],
    // The inline parser looks for each emphasis mark's closer across the rest of its paragraph.
    ['a paragraph of unclosed strong marks', `${'**a '.repeat(5000)}b${' a**'.repeat(5000)} <b>`],
    ['strong marks over many lines', `${'__a\n'.repeat(5000)}b${'\na__'.repeat(5000)} <b>`],
  ])('shows a text of %s as written instead of failing', (_name, text) => {
    // What the page's script does; the test's own document then takes a second or more to build
    // ten thousand line breaks, which a browser does at once.
    const { value: html, ms } = cpuTimeOf(() => renderMarkdown(text));
    expect(ms).toBeLessThan(1000);
    const root = dom(html);
    expect(root.textContent).toBe(text);
    expect(root.querySelector('b')).toBeNull();
    const line = text.split('\n')[0];
    expect(dom(renderInlineMarkdown(line)).textContent).toBe(line);
  });

  it('still renders long lists and code of many marks as Markdown', () => {
    const list = Array.from({ length: 2000 }, (_, i) => `- **item ${i}** and _note_`).join('\n');
    const code = `\`\`\`c\n${'int **p = *q;\n'.repeat(3000)}\`\`\``;
    const root = dom(renderMarkdown(`${list}\n\n${code}\n\nafter **end**`));
    expect(root.querySelectorAll('li strong')).toHaveLength(2000);
    expect(root.querySelector('pre')).not.toBeNull();
    expect(root.querySelectorAll('p strong')).toHaveLength(1);
  });

  it('still renders ordinary nesting and rules of many signs as Markdown', () => {
    const root = dom(renderMarkdown(`> > - a\n>\n> 1. - b\n\n${'- '.repeat(300)}\n\n${'*'.repeat(500)}`));
    expect(root.querySelectorAll('blockquote')).toHaveLength(2);
    expect(root.querySelector('blockquote blockquote ul li')!.textContent).toBe('a');
    expect(root.querySelector('ol li ul li')!.textContent).toBe('b');
    expect(root.querySelectorAll('hr')).toHaveLength(2);
  });

  it('renders inline code as copy chips on request', () => {
    const root = dom(renderInlineMarkdown('run `make test` now', { copyableCode: true }));
    const chip = root.querySelector<HTMLElement>('.manual-test-chip')!;
    expect(chip.dataset.source).toBe('make test');
    expect(chip.textContent).toBe('make test');
    const inline = dom(renderInlineMarkdown('**bold** <b onclick="x()">b</b>'));
    expect(inline.querySelector('strong')!.textContent).toBe('bold');
    expect(inline.querySelector('b')).toBeNull();
    expect(inline.textContent).toContain('<b onclick="x()">b</b>');
  });

  // Step texts and review items reach the renderer with "<" and ">" already turned into character
  // references.
  const escapedCode = [
    ['a redirect', 'run `echo hi > out.txt` now', 'echo hi > out.txt'],
    ['a tag in quotes', 'check `grep "<div>" page.html`', 'grep "<div>" page.html'],
    ['an ampersand', 'then `make && make test`', 'make && make test'],
    ['a written reference', 'type `&amp;` there', '&amp;'],
  ];
  const escaped = (text: string) => text.replace(/</g, '&lt;').replace(/>/g, '&gt;');

  it.each(escapedCode)('a copy chip with %s copies what it shows', (_name, step, code) => {
    const root = dom(renderInlineMarkdown(escaped(step), { copyableCode: true }));
    const chip = root.querySelector<HTMLElement>('.manual-test-chip')!;
    expect(chip.textContent).toBe(code);
    expect(chip.dataset.source).toBe(code);
    root.remove();
  });

  it.each(escapedCode)('inline code with %s shows as written', (_name, item, code) => {
    const root = dom(renderInlineMarkdown(escaped(`${item}, if a < b`)));
    expect(root.querySelector('code')!.textContent).toBe(code);
    expect(root.textContent).toContain('if a < b');
    root.remove();
  });

  it('shows markup inside a copy chip as text', () => {
    const code = '<img src="https://t.example/x.png" style="position:fixed;inset:0">';
    const root = dom(renderInlineMarkdown(`see \`${code}\``, { copyableCode: true }));
    expect(root.querySelector('img')).toBeNull();
    const chip = root.querySelector<HTMLElement>('.manual-test-chip')!;
    expect(chip.textContent).toBe(code);
    expect(chip.dataset.source).toBe(code);
    root.remove();
  });

  // The page may show pictures from any https address (avatars come from the git host), so a
  // committed image pointing at someone's server would tell them when the builder read the text.
  it.each([
    ['https://track.example/t.png?who=builder', false],
    ['http://track.example/t.png', false],
    ['HTTPS://track.example/t.png', false],
    ['//track.example/t.png', false],
    ['file:///etc/hostname', false],
    ['data:image/png;base64,iVBORw0KGgo=', true],
    ['attachments/paste-1.png', true],
  ])('an image from %s is loaded: %s', (src, loads) => {
    for (const html of [renderMarkdown(`![shot](${src})`), renderInlineMarkdown(`see ![shot](${src})`)]) {
      const img = dom(html).querySelector('img')!;
      expect(img.getAttribute('alt')).toBe('shot');
      expect(img.getAttribute('src')).toBe(loads ? src : null);
    }
  });

  it('takes the first paragraph as one line, skipping headings', () => {
    expect(firstParagraph('# Title\n\n  first line\nsecond  \n\nnext')).toBe('first line second');
    expect(firstParagraph('## only heading')).toBe('');
  });
});

describe('languages and sizes', () => {
  it.each([
    ['src/app/Dockerfile', 'dockerfile', 'Dockerfile'],
    ['notes.txt', 'text', 'Plain Text'],
    ['Makefile', 'text', 'Plain Text'],
    ['a/b.TSX', 'tsx', 'Tsx'],
    ['icon.svg', 'xml', 'Xml'],
  ])('%s is %s', (path, language, label) => {
    expect(languageForPath(path)).toBe(language);
    expect(languageLabel(language)).toBe(label);
  });

  it('maps fence aliases and formats sizes', () => {
    expect(['bash', 'PY', '', ' yml ', 'rust'].map(languageForFence)).toEqual(['shellscript', 'python', 'text', 'yaml', 'rust']);
    expect([0, 1, 1023, 1536, 1048576 * 3.25].map(formatSize)).toEqual(['0 B', '1 B', '1023 B', '1.5 KB', '3.3 MB']);
  });
});
