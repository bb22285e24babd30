// The one syntax highlighter of the page, loaded in the background after page start. Nothing
// waits for it: code drawn before it is ready is upgraded in place.
import type { HighlighterCore } from '@shikijs/core';
import type { Element, ElementContent, Root } from 'hast';

import { HIGHLIGHTER_LANGUAGES } from './languages';

export const THEME = 'github-dark-dimmed';
export const READY_EVENT = 'quorvel:markdown-highlighter-ready';

let instance: HighlighterCore | null = null;
let toHtml: ((root: Root) => string) | null = null;
let loading: Promise<void> | null = null;
const waiting: (() => void)[] = [];

const GRAMMARS: Record<string, () => Promise<unknown>> = {
  typescript: () => import('@shikijs/langs/typescript'),
  tsx: () => import('@shikijs/langs/tsx'),
  javascript: () => import('@shikijs/langs/javascript'),
  jsx: () => import('@shikijs/langs/jsx'),
  rust: () => import('@shikijs/langs/rust'),
  css: () => import('@shikijs/langs/css'),
  html: () => import('@shikijs/langs/html'),
  json: () => import('@shikijs/langs/json'),
  markdown: () => import('@shikijs/langs/markdown'),
  yaml: () => import('@shikijs/langs/yaml'),
  toml: () => import('@shikijs/langs/toml'),
  shellscript: () => import('@shikijs/langs/shellscript'),
  python: () => import('@shikijs/langs/python'),
  go: () => import('@shikijs/langs/go'),
  java: () => import('@shikijs/langs/java'),
  c: () => import('@shikijs/langs/c'),
  cpp: () => import('@shikijs/langs/cpp'),
  ruby: () => import('@shikijs/langs/ruby'),
  swift: () => import('@shikijs/langs/swift'),
  kotlin: () => import('@shikijs/langs/kotlin'),
  sql: () => import('@shikijs/langs/sql'),
  graphql: () => import('@shikijs/langs/graphql'),
  dockerfile: () => import('@shikijs/langs/dockerfile'),
  xml: () => import('@shikijs/langs/xml'),
};

export function loadHighlighter(): Promise<void> {
  if (loading) return loading;
  loading = (async () => {
    const [{ createHighlighterCore, hastToHtml }, { createJavaScriptRegexEngine }, theme] = await Promise.all([
      import('@shikijs/core'),
      import('@shikijs/engine-javascript'),
      import('@shikijs/themes/github-dark-dimmed'),
    ]);
    const langs = await Promise.all(HIGHLIGHTER_LANGUAGES.map((lang) => GRAMMARS[lang]()));
    instance = await createHighlighterCore({
      themes: [theme as never],
      langs: langs as never[],
      engine: createJavaScriptRegexEngine(),
    });
    toHtml = hastToHtml;
    for (const callback of waiting.splice(0)) {
      try {
        callback();
      } catch {
        // a failing callback is ignored
      }
    }
  })().catch(() => {
    // a failed load leaves the highlighter unloaded; nothing is reported
    loading = null;
  });
  return loading;
}

export function isHighlighterReady(): boolean {
  return instance !== null;
}

export function whenHighlighterReady(callback: () => void): void {
  if (instance) queueMicrotask(callback);
  else waiting.push(callback);
}

// The grammars' patterns take time growing with the square, or worse, of a line's length on some
// text (one word or sign repeated), and highlighting runs on the page's only thread: a committed
// file or code block of such lines held the window for minutes. Lines this long are shown
// uncoloured, and code is coloured piece by piece until `HIGHLIGHT_BUDGET_MS` is spent, the rest
// shown uncoloured; ordinary code of some tens of KB is coloured whole, a grammar's first use
// (compiling its patterns) included. The time is counted over everything coloured in one run of
// the page's script (a render of a document or of a list), so many such code blocks are bounded too.
export const MAX_COLOURED_LINE = 500;
export const HIGHLIGHT_BUDGET_MS = 3000;
// Time one line may take before its rest is left in the colour of where it stopped.
const LINE_BUDGET_MS = 200;
// Characters coloured between two looks at the clock.
const PIECE_CHARS = 2000;

// When the colouring in the current run of script must stop.
let runDeadline: number | null = null;

function currentDeadline(): number {
  if (runDeadline === null) {
    runDeadline = performance.now() + HIGHLIGHT_BUDGET_MS;
    queueMicrotask(() => {
      runDeadline = null;
    });
  }
  return runDeadline;
}

export function highlightCode(code: string, language: string): string | undefined {
  if (!instance) return undefined;
  try {
    const deadline = currentDeadline();
    const known = instance.getLoadedLanguages().includes(language);
    const lang = known && performance.now() < deadline ? language : 'text';
    const options = { lang, theme: THEME, tokenizeMaxLineLength: MAX_COLOURED_LINE, tokenizeTimeLimit: LINE_BUDGET_MS };
    if (lang === 'text' || code.length <= PIECE_CHARS || !toHtml) return instance.codeToHtml(code, options);
    return highlightInPieces(instance, toHtml, code, options, deadline);
  } catch {
    return undefined;
  }
}

// Pieces of whole lines, each carrying on from the grammar's state at the end of the one before,
// so the result is the one of colouring the code in one go.
function highlightInPieces(
  highlighter: HighlighterCore,
  render: (root: Root) => string,
  code: string,
  options: { lang: string; theme: string; tokenizeMaxLineLength: number; tokenizeTimeLimit: number },
  deadline: number,
): string {
  let root: Root | null = null;
  let lines: ElementContent[] = [];
  let state: ReturnType<HighlighterCore['getLastGrammarState']> | undefined;
  let start = 0;
  while (start <= code.length) {
    if (root && performance.now() > deadline) {
      for (const line of code.slice(start).split('\n')) lines.push(newline(), plainLine(line.replace(/\r$/, '')));
      break;
    }
    const cut = code.indexOf('\n', Math.min(start + PIECE_CHARS, code.length));
    const end = cut < 0 ? code.length : cut;
    // A line ending of "\r\n" is one, as in one go.
    const text = code.slice(start, cut > start && code[cut - 1] === '\r' ? cut - 1 : end);
    const piece = highlighter.codeToHast(text, { ...options, grammarState: state });
    state = highlighter.getLastGrammarState(piece);
    const pieceLines = codeElement(piece).children;
    if (!root) {
      root = piece;
      lines = pieceLines;
    } else {
      lines.push(newline(), ...pieceLines);
    }
    start = end + 1;
  }
  return render(root!);
}

function codeElement(root: Root): Element {
  const pre = root.children[0] as Element;
  return pre.children[0] as Element;
}

function newline(): ElementContent {
  return { type: 'text', value: '\n' };
}

function plainLine(text: string): Element {
  const children: ElementContent[] = text ? [{ type: 'element', tagName: 'span', properties: {}, children: [{ type: 'text', value: text }] }] : [];
  return { type: 'element', tagName: 'span', properties: { class: 'line' }, children };
}

export function highlightCodeAsync(code: string, language: string): Promise<string> {
  return new Promise((resolve) => {
    whenHighlighterReady(() => resolve(highlightCode(code, language) ?? ''));
    void loadHighlighter();
  });
}

// Test seam.
export function setHighlighterForTests(fake: HighlighterCore | null): void {
  instance = fake;
}
