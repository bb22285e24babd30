// The one syntax highlighter of the page, loaded in the background after page start. Nothing
// waits for it: code drawn before it is ready is upgraded in place.
import type { HighlighterCore } from '@shikijs/core';

import { HIGHLIGHTER_LANGUAGES } from './languages';

export const THEME = 'github-dark-dimmed';
export const READY_EVENT = 'quorvel:markdown-highlighter-ready';

let instance: HighlighterCore | null = null;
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
    const [{ createHighlighterCore }, { createJavaScriptRegexEngine }, theme] = await Promise.all([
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

export function highlightCode(code: string, language: string): string | undefined {
  if (!instance) return undefined;
  try {
    const lang = instance.getLoadedLanguages().includes(language) ? language : 'text';
    return instance.codeToHtml(code, { lang, theme: THEME });
  } catch {
    return undefined;
  }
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
