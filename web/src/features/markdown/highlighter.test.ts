import { beforeAll, describe, expect, it, onTestFinished, vi } from 'vitest';

import { cpuMs, cpuTimeOf } from '../../testing/cpuTime';

import { highlightCode, loadHighlighter } from './highlighter';
import { HIGHLIGHTER_LANGUAGES } from './languages';
import { renderMarkdown, upgradePendingCodeBlocks } from './render';

function text(html: string): string {
  const box = document.createElement('div');
  box.innerHTML = html;
  return box.querySelector('code')?.textContent ?? '';
}

describe('the highlighter on committed code of any shape', () => {
  beforeAll(async () => {
    // The grammars are loaded one by one first: the test runner's module loader fails on many of
    // them at once sharing a dependency, which the page's bundler does not.
    for (const language of HIGHLIGHTER_LANGUAGES) await import(/* @vite-ignore */ `@shikijs/langs/${language}`);
    await loadHighlighter();
    // A grammar's patterns are compiled on first use, which is not what is measured here.
    for (const language of ['typescript', 'shellscript', 'cpp']) highlightCode('int x = f("a") < 1; // b\n', language);
  }, 60_000);

  // The grammars' patterns take time that grows with the square (or worse) of a line's length on
  // some text, so a long line of one repeated word, or many lines of one repeated sign, held the
  // window for many seconds. Such code is still shown whole, the rest of it uncoloured.
  it.each([
    ['one long line of one word', 'typescript', 'ab'.repeat(8000)],
    ['many long lines of one sign', 'shellscript', `${'<'.repeat(900)}\n`.repeat(40)],
    ['many lines of one sign, each short enough to colour', 'shellscript', `${'<'.repeat(499)}\n`.repeat(150)],
    ['a long line among ordinary ones', 'cpp', `int main() {\n  return 0;\n}\n${' '.repeat(20000)}x\n// end\n`],
  ])('shows %s at once and whole', (_name, language, code) => {
    const { value: html, ms } = cpuTimeOf(() => highlightCode(code, language));
    expect(ms).toBeLessThan(6000);
    expect(html).toBeDefined();
    expect(text(html!)).toBe(code);
  }, 120_000);

  // Each block short, but many of them in one document: the time is counted over all of them.
  const block = Array(3).fill('<'.repeat(499)).join('\n');
  const blocks = 40;
  it.each([
    ['a document', () => renderMarkdown(`\`\`\`sh\n${block}\n\`\`\`\n\n`.repeat(blocks))],
    [
      'blocks drawn before the highlighter was ready',
      () => {
        const box = document.createElement('div');
        for (let i = 0; i < blocks; i += 1) {
          const el = box.appendChild(document.createElement('div'));
          el.className = 'code-block';
          Object.assign(el.dataset, { highlightPending: 'true', lang: 'sh', source: block });
          el.appendChild(document.createElement('pre'));
        }
        upgradePendingCodeBlocks(box);
        return box.innerHTML;
      },
    ],
  ])('shows many such code blocks in %s at once and whole', (_name, draw) => {
    const { value: html, ms } = cpuTimeOf(draw);
    expect(ms).toBeLessThan(6000);
    const box = document.createElement('div');
    box.innerHTML = html;
    const codes = [...box.querySelectorAll('pre code')].map((code) => code.textContent);
    expect(codes).toEqual(Array(blocks).fill(block));
  }, 120_000);

  // Ordinary code is coloured as one piece, whatever its length: a construct open across many
  // lines keeps its colour to its end.
  it('colours long ordinary code exactly as in one piece', () => {
    const body = Array.from({ length: 150 }, (_, i) => `  const value${i} = compute(${i}, "text ${i}"); // note ${i}`);
    const code = ['/*', ...body, '*/', 'export function f(a: number): string {', ...body, '}', ''].join('\n');
    const html = highlightCode(code, 'typescript')!;
    expect(text(html)).toBe(code);
    // The comment's lines share one colour; the code after it is coloured as code.
    const box = document.createElement('div');
    box.innerHTML = html;
    const lines = [...box.querySelectorAll('.line')];
    expect(lines).toHaveLength(code.split('\n').length);
    const commentColour = lines[100].querySelector('span')!.getAttribute('style');
    expect(lines[1].querySelector('span')!.getAttribute('style')).toBe(commentColour);
    expect(lines[150].querySelector('span')!.getAttribute('style')).toBe(commentColour);
    expect(lines[250].querySelectorAll('span[style]').length).toBeGreaterThan(3);
  });

  // The budget is the page's own work: on a test machine busy elsewhere, the clock it reads is the
  // time this process spent on the CPU, so the colouring stops where a quiet machine's would.
  it('colours an ordinary file of some tens of KB to its last line', () => {
    const clock = vi.spyOn(performance, 'now').mockImplementation(cpuMs);
    onTestFinished(() => clock.mockRestore());
    const fn = (i: number) =>
      `static int step${i}(const std::vector<int>& values, int limit) {\n  int total = 0;\n  for (int v : values) {\n    if (v > limit) total += v * ${i}; // over\n  }\n  return total;\n}\n`;
    const code = `#include <vector>\n\n${Array.from({ length: 120 }, (_, i) => fn(i)).join('\n')}`;
    expect(code.length).toBeGreaterThan(15_000);
    const box = document.createElement('div');
    box.innerHTML = highlightCode(code, 'cpp')!;
    const lines = [...box.querySelectorAll('.line')].filter((line) => line.textContent!.trim() !== '');
    expect(lines.filter((line) => !line.querySelector('span[style]'))).toEqual([]);
  });
});
