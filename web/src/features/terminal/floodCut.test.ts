import { Terminal } from '@xterm/headless';
import { describe, expect, it } from 'vitest';

import { cutFlood, keepLinesFor, MIN_CUT } from './floodCut';

const SCROLLBACK = 200;
const ROWS = 10;
const KEEP = keepLinesFor(SCROLLBACK, ROWS);

function widget(): Terminal {
  return new Terminal({ cols: 40, rows: ROWS, scrollback: SCROLLBACK, allowProposedApi: true });
}

function written(term: Terminal, text: string): Promise<void> {
  return new Promise((resolve) => term.write(text, resolve));
}

// Every line of screen and scrollback: its text and each cell's colours and boldness.
function contents(term: Terminal): string[] {
  const buffer = term.buffer.active;
  const out: string[] = [];
  for (let y = 0; y < buffer.length; y += 1) {
    const line = buffer.getLine(y)!;
    let cells = '';
    for (let x = 0; x < term.cols; x += 1) {
      const cell = line.getCell(x)!;
      cells += `${cell.getFgColorMode()}:${cell.getFgColor()}/${cell.getBgColorMode()}:${cell.getBgColor()}/${cell.isBold()} `;
    }
    out.push(`${line.translateToString(false)}|${line.isWrapped}|${cells}`);
  }
  out.push(`cursor ${buffer.cursorX},${buffer.cursorY} base ${buffer.baseY}`);
  return out;
}

const lines = (n: number, make: (i: number) => string) => Array.from({ length: n }, (_, i) => make(i)).join('');
// Enough lines of at least four characters to leave more than MIN_CUT to cut.
const BIG = KEEP + MIN_CUT / 4 + 50;

describe('cutting a flood of plain lines', () => {
  it.each([
    ['plain lines', lines(BIG, (i) => `line ${i}\r\n`)],
    ['colours left on across the cut', lines(BIG, (i) => (i % 97 === 0 ? `\u001b[1;3${i % 8}m` : '') + `row ${i}\u001b[4${i % 8}m x\r\n`)],
    ['colours reset in many ways', lines(BIG, (i) => `\u001b[38;5;${i % 256}m${i}\u001b[${['0', '', '0;1', ';4'][i % 4]}m tail\r\n`)],
    ['long lines that wrap, tabs and backspaces', lines(BIG, (i) => `${'w'.repeat(i % 90)}\tx\bY ${i}\r\n`)],
    ['a line left open at the end', lines(BIG, (i) => `l${i}\r\n`) + 'prompt$ '],
  ])('%s: the widget ends as if it had parsed everything', async (_name, flood) => {
    const before = 'earlier output\r\n\u001b[35mstill magenta ';
    const full = widget();
    await written(full, before);
    await written(full, flood);
    const cut = cutFlood(flood, KEEP);
    expect(cut).not.toBeNull();
    expect(cut!.length).toBeLessThan(flood.length);
    const shortened = widget();
    await written(shortened, before);
    await written(shortened, cut!);
    expect(contents(shortened)).toEqual(contents(full));
  });

  it.each([
    ['a cursor movement', '\u001b[2A'],
    ['an erase', '\u001b[2K'],
    ['the alternate screen', '\u001b[?1049h'],
    ['a title', '\u001b]0;title\u0007'],
    ['a bell', '\u0007'],
    ['a C1 control', '\u009b1A'],
    ['a character set switch', '\u000e'],
  ])('leaves a flood with %s alone', (_name, sequence) => {
    const flood = lines(BIG, (i) => (i === 100 ? sequence : '') + `line ${i}\r\n`);
    expect(cutFlood(flood, KEEP)).toBeNull();
  });

  it.each([
    ['too few lines to cut', lines(KEEP, (i) => `line ${'x'.repeat(3000)} ${i}\r\n`)],
    ['too little to be worth it', lines(KEEP + 100, (i) => `l${i}\r\n`)],
    ['bare line feeds', lines(BIG, (i) => `line ${i}\n`)],
  ])('does not cut with %s', (_name, flood) => {
    expect(cutFlood(flood, KEEP)).toBeNull();
  });
});
