// The page's one Markdown pipeline: GitHub-flavoured Markdown, fenced code as a code block with a
// language label and a copy button, and every produced HTML sanitised. Agents write this text,
// so nothing of it reaches the page unsanitised.
import DOMPurify from 'dompurify';
import { Marked, type Tokens } from 'marked';

import { showBidiControlsInHtml } from '../../ui/bidiControls';
import { highlightCode, loadHighlighter, whenHighlighterReady, READY_EVENT } from './highlighter';
import { languageForFence } from './languages';

export function escapeHtml(text: string): string {
  return text
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

const EXTRA_ATTRIBUTES = ['data-copy', 'data-lang', 'data-source', 'data-state', 'data-highlight-pending', 'data-copy-icon', 'data-copy-label'];

// An image is drawn only from within the text itself or from the page's own origin: the page may
// load pictures from any https address, and one fetched from elsewhere would tell its server when
// the builder read the text. The address is read as the browser reads it, so no spelling slips by.
export function imageStaysHome(src: string): boolean {
  try {
    const page = new URL(document.baseURI);
    const url = new URL(src, page);
    return url.protocol === 'data:' || (url.protocol === page.protocol && url.host === page.host);
  } catch {
    return false;
  }
}

// Links that are not web links lose their target; the page-wide click handler does nothing for them.
DOMPurify.addHook('afterSanitizeAttributes', (node) => {
  if (node.tagName === 'IMG') {
    const src = node.getAttribute('src');
    if (src !== null && !imageStaysHome(src)) node.removeAttribute('src');
  }
  if (node.tagName === 'A') {
    const href = node.getAttribute('href') ?? '';
    if (!/^https?:\/\//i.test(href.trim())) node.removeAttribute('href');
    else {
      node.setAttribute('target', '_blank');
      node.setAttribute('rel', 'noopener noreferrer');
    }
  }
});

export function sanitize(html: string): string {
  return DOMPurify.sanitize(html, { ADD_ATTR: EXTRA_ATTRIBUTES, FORBID_TAGS: ['style', 'form', 'input'] });
}

function innerCode(html: string | undefined): string | undefined {
  if (!html) return undefined;
  const match = /<code[^>]*>([\s\S]*)<\/code>/.exec(html);
  return match ? match[1] : undefined;
}

export function codeBlockHtml(info: string, code: string): string {
  const label = info.trim();
  const highlighted = innerCode(highlightCode(code, languageForFence(info)));
  const pending = highlighted === undefined ? ' data-highlight-pending="true"' : '';
  if (highlighted === undefined) requestHighlighter();
  const langSpan = label
    ? `<span class="code-block__lang">${escapeHtml(label)}</span>`
    : '<span class="code-block__lang code-block__lang--empty">text</span>';
  return (
    `<div class="code-block" data-lang="${escapeHtml(label)}" data-source="${escapeHtml(code)}"${pending}>` +
    `<div class="code-block__header">${langSpan}` +
    '<button class="code-block__copy" type="button" data-copy aria-label="Copy code">' +
    '<span class="code-block__copy-icon" data-copy-icon="idle">⧉</span>' +
    '<span class="code-block__copy-icon" data-copy-icon="copied">✓</span>' +
    '<span class="code-block__copy-label" data-copy-label="idle">Copy</span>' +
    '<span class="code-block__copy-label" data-copy-label="copied">Copied</span>' +
    '</button></div>' +
    `<pre class="code-block__pre"><code class="code-block__code">${showBidiControlsInHtml(highlighted ?? escapeHtml(code))}</code></pre></div>`
  );
}

// Code blocks are built by our own escaping generator and put in after sanitising, so their
// source survives whole in "data-source"; the rest of the text goes through the sanitiser.
let codeSlots: string[] | null = null;
let slotNonce = '';

const block = new Marked({ gfm: true, breaks: false });
block.use({
  renderer: {
    code(token: Tokens.Code) {
      const html = codeBlockHtml(token.lang ?? '', token.text);
      if (!codeSlots) return html;
      codeSlots.push(html);
      return `<div data-code-slot="${slotNonce}-${codeSlots.length - 1}"></div>`;
    },
    // Raw HTML in agent-written text is shown as text.
    html(token: Tokens.HTML | Tokens.Tag) {
      return escapeHtml(token.text);
    },
  },
});

// Inline text reaches these renderers with its "<" and ">" already as character references (the
// agent's text is shown, never run as markup). Code shows its text as written, so those two are
// read back there, and nothing else is; a chip also copies exactly what it shows.
function angleBracketsBack(text: string): string {
  return text.replace(/&lt;/g, '<').replace(/&gt;/g, '>');
}

function inlineRenderer(codespan: (code: string) => string): Marked {
  const inline = new Marked({ gfm: true, breaks: false });
  inline.use({
    renderer: {
      codespan(token: Tokens.Codespan) {
        return codespan(escapeHtml(angleBracketsBack(token.text)));
      },
      html(token: Tokens.HTML | Tokens.Tag) {
        return escapeHtml(token.text);
      },
    },
  });
  return inline;
}

const inlinePlain = inlineRenderer((code) => `<code>${code}</code>`);
const inlineCopy = inlineRenderer(
  (code) =>
    `<button class="manual-test-chip" type="button" data-copy data-source="${code}" aria-label="Copy code"><code class="manual-test-chip__code">${code}</code></button>`,
);

// The parser descends once for each quote or list item a line opens, in time growing with the cube
// of their number: a committed line of a thousand nested bullets held the page for seconds, a few
// thousand overflowed the stack, and the throw took down the whole page. A text the parser would
// not take in reasonable time, or fails on, is shown as written.
const MAX_OPENED_CONTAINERS = 100;
// A line of only dashes, stars or underscores is a rule, however many.
const RULE = /^[\s*_-]*$/;

function asWritten(text: string): string {
  return `<p>${escapeHtml(text).replace(/\n/g, '<br>\n')}</p>`;
}

function opensTooManyContainers(text: string): boolean {
  for (const line of text.split('\n')) {
    if (RULE.test(line)) continue;
    let opened = 0;
    let i = 0;
    for (;;) {
      while (line[i] === ' ' || line[i] === '\t') i += 1;
      const c = line[i];
      let next = i;
      if (c === '>') next = i + 1;
      else if (c === '-' || c === '*' || c === '+') next = i + 1;
      else {
        while (next < line.length && next - i < 10 && line[next] >= '0' && line[next] <= '9') next += 1;
        if (next === i || (line[next] !== '.' && line[next] !== ')')) break;
        next += 1;
      }
      if (c !== '>' && next < line.length && line[next] !== ' ' && line[next] !== '\t') break;
      i = next;
      opened += 1;
      if (opened > MAX_OPENED_CONTAINERS) return true;
    }
  }
  return false;
}

// The inline parser looks for each emphasis mark's closer across the rest of its paragraph: a
// paragraph of 10,000 marks with their closers at its end took 3 s, 40,000 took 13 s, and a run of
// 20,000 marks one second. A paragraph (or list item, the parser's unit of inline text) holding
// more mark characters than this is not parsed; within it, the parser takes at most about half a
// second.
const MAX_EMPHASIS_MARKS = 2000;
const FENCE = /^ {0,3}(`{3,}|~{3,})/;
const ITEM_START = /^\s*(?:[-*+]|1[.)])\s/;

function emphasisMarks(line: string): number {
  if (RULE.test(line)) return 0;
  let marks = 0;
  for (let i = 0; i < line.length; i += 1) if (line[i] === '*' || line[i] === '_') marks += 1;
  return marks;
}

function holdsTooManyEmphasisMarks(text: string): boolean {
  let marks = 0;
  let fence: string | null = null;
  for (const line of text.split('\n')) {
    const mark = FENCE.exec(line)?.[1];
    if (fence !== null) {
      if (mark && mark[0] === fence[0] && mark.length >= fence.length) fence = null;
      continue;
    }
    if (mark) {
      fence = mark;
      marks = 0;
      continue;
    }
    // A blank line ends a paragraph; a bullet (or a list's first number) starts an item of its own.
    if (line.trim() === '' || ITEM_START.test(line)) marks = 0;
    marks += emphasisMarks(line);
    if (marks > MAX_EMPHASIS_MARKS) return true;
  }
  return false;
}

export function renderMarkdown(text: string | null | undefined): string {
  if (!text) return '';
  if (opensTooManyContainers(text) || holdsTooManyEmphasisMarks(text)) return asWritten(text);
  codeSlots = [];
  slotNonce = Math.random().toString(36).slice(2);
  try {
    const html = block.parse(text, { async: false });
    if (html.trim() === '') return '';
    const slots = codeSlots;
    const nonce = slotNonce;
    return sanitize(html).replace(new RegExp(`<div data-code-slot="${nonce}-(\\d+)"></div>`, 'g'), (_m, i: string) => slots[Number(i)] ?? '');
  } catch {
    return asWritten(text);
  } finally {
    codeSlots = null;
  }
}

export function renderInlineMarkdown(text: string | null | undefined, options?: { copyableCode?: boolean }): string {
  if (!text) return '';
  const parser = options?.copyableCode ? inlineCopy : inlinePlain;
  if (emphasisMarks(text) > MAX_EMPHASIS_MARKS) return escapeHtml(text);
  try {
    return sanitize(parser.parseInline(text, { async: false }));
  } catch {
    return escapeHtml(text);
  }
}

export function firstParagraph(text: string | null | undefined): string {
  const lines = (text ?? '').split('\n');
  let i = 0;
  while (i < lines.length && (lines[i].trim() === '' || lines[i].trim().startsWith('#'))) i += 1;
  const out: string[] = [];
  for (; i < lines.length; i += 1) {
    const line = lines[i].trim();
    if (line === '' || line.startsWith('#')) break;
    out.push(line);
  }
  return out.join(' ');
}

export function upgradePendingCodeBlocks(root: ParentNode = document): void {
  for (const el of root.querySelectorAll<HTMLElement>('.code-block[data-highlight-pending="true"]')) {
    const inner = innerCode(highlightCode(el.dataset.source ?? '', languageForFence(el.dataset.lang ?? '')));
    if (inner === undefined) continue;
    const pre = el.querySelector('pre');
    if (!pre) continue;
    pre.innerHTML = `<code class="code-block__code">${showBidiControlsInHtml(inner)}</code>`;
    el.removeAttribute('data-highlight-pending');
  }
}

// The highlighter is loaded the first time a code block needs it (it costs tens of MiB of the
// web process's memory); blocks drawn before it was ready are upgraded in place.
let requested = false;

export function requestHighlighter(): void {
  if (requested) return;
  requested = true;
  armHighlighterUpgrade();
  void loadHighlighter();
}

// When the highlighter is ready, say so and upgrade what was drawn before.
export function armHighlighterUpgrade(): void {
  whenHighlighterReady(() => {
    try {
      window.dispatchEvent(new Event(READY_EVENT));
    } catch {
      // ignored
    }
    upgradePendingCodeBlocks();
  });
}
