// Characters that change the order in which the text around them is drawn (embeddings, overrides
// and isolates). In code or a file name they make the screen show something other than the bytes:
// a line that reads as a comment can run as code. Where the exact text matters (a change under
// review, a file's content, a path) each is drawn as its code point instead, in a mark of its own.
import type { ReactNode } from 'react';

const NAMES: Record<string, string> = {
  '\u202a': 'LEFT-TO-RIGHT EMBEDDING',
  '\u202b': 'RIGHT-TO-LEFT EMBEDDING',
  '\u202c': 'POP DIRECTIONAL FORMATTING',
  '\u202d': 'LEFT-TO-RIGHT OVERRIDE',
  '\u202e': 'RIGHT-TO-LEFT OVERRIDE',
  '\u2066': 'LEFT-TO-RIGHT ISOLATE',
  '\u2067': 'RIGHT-TO-LEFT ISOLATE',
  '\u2068': 'FIRST STRONG ISOLATE',
  '\u2069': 'POP DIRECTIONAL ISOLATE',
};
const CONTROLS = /[\u202a-\u202e\u2066-\u2069]/g;
const ANY_CONTROL = /[\u202a-\u202e\u2066-\u2069]/;

function codePoint(ch: string): string {
  return `U+${ch.charCodeAt(0).toString(16).toUpperCase().padStart(4, '0')}`;
}

function markTitle(ch: string): string {
  return `${NAMES[ch]} (${codePoint(ch)}): changes the order in which the text around it is shown`;
}

export function hasBidiControls(text: string): boolean {
  return ANY_CONTROL.test(text);
}

// The text as React children: unchanged when it has no such character.
export function showBidiControls(text: string): ReactNode {
  if (!hasBidiControls(text)) return text;
  const parts: ReactNode[] = [];
  let last = 0;
  for (const match of text.matchAll(CONTROLS)) {
    const at = match.index ?? 0;
    if (at > last) parts.push(text.slice(last, at));
    parts.push(
      <span key={at} className="bidi-control" title={markTitle(match[0])}>
        {codePoint(match[0])}
      </span>,
    );
    last = at + 1;
  }
  if (last < text.length) parts.push(text.slice(last));
  return parts;
}

function escapeAttribute(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');
}

// The same marks in highlighted code's HTML, whose text holds these characters as they are (they
// never stand in its tags or attributes).
export function showBidiControlsInHtml(html: string): string {
  if (!hasBidiControls(html)) return html;
  return html.replace(CONTROLS, (ch) => `<span class="bidi-control" title="${escapeAttribute(markTitle(ch))}">${codePoint(ch)}</span>`);
}
