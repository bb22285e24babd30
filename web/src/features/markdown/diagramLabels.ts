// Agents write flowchart labels with punctuation ("Save (draft)", "a, b") that the diagram
// language reads as syntax and rejects. Before a flowchart is rendered, every node and edge label
// that holds more than plain words is put in double quotes, which the language takes as text.
// Other diagram kinds pass unchanged, and so does anything this step cannot read.

// Lines that carry styling or actions rather than labels.
const UNTOUCHED = ['style', 'classdef', 'linkstyle', 'click', 'class'];

// Node label delimiters, longest openings first so that "([" wins over "(".
const PAIRS: [string, string][] = [
  ['([', '])'],
  ['[[', ']]'],
  ['[(', ')]'],
  ['((', '))'],
  ['{{', '}}'],
  ['[', ']'],
  ['(', ')'],
  ['{', '}'],
];

// Only these characters are safe unquoted in a label.
const PLAIN = /^[A-Za-z0-9 \t_.\-/:]*$/;

export function quoteLabel(label: string): string {
  const trimmed = label.trim();
  if (trimmed === '') return label;
  if (trimmed.length >= 2 && trimmed.startsWith('"') && trimmed.endsWith('"')) return label;
  if (PLAIN.test(label)) return label;
  return `"${label.replaceAll('"', '#quot;')}"`;
}

// For each position of a line, where the close starts that matches an opening ending there (nested
// pairs of the same delimiters counted); -1 when there is none. Worked out from the line's end in
// one pass: a scan from each opening in turn would hold the page for seconds on a long line of
// openings that never close.
function closingTable(line: string, open: string, close: string): Int32Array {
  const closes = new Int32Array(line.length + 1).fill(-1);
  for (let k = line.length - 1; k >= 0; k -= 1) {
    if (line.startsWith(close, k)) closes[k] = k;
    else if (line.startsWith(open, k)) {
      // A nested opening: past its own close, the search goes on.
      const inner = closes[k + open.length];
      closes[k] = inner < 0 ? -1 : closes[inner + close.length];
    } else closes[k] = closes[k + 1];
  }
  return closes;
}

function rewriteLine(line: string): string {
  const tables = new Map<string, Int32Array>();
  // Where the close starts that matches the opening ending at `from`; -1 when there is none.
  const matchingClose = (from: number, open: string, close: string): number => {
    let table = tables.get(open);
    if (!table) {
      table = closingTable(line, open, close);
      tables.set(open, table);
    }
    return table[from];
  };
  let out = '';
  let i = 0;
  while (i < line.length) {
    if (line[i] === '|') {
      const end = line.indexOf('|', i + 1);
      if (end >= 0) {
        out += `|${quoteLabel(line.slice(i + 1, end))}|`;
        i = end + 1;
        continue;
      }
    }
    // A node's shape block (`A@{ shape: rect, label: "x" }`) is already key-value text with
    // its own quoting: copied as written.
    if (line.startsWith('@{', i)) {
      const end = matchingClose(i + 2, '{', '}');
      if (end >= 0) {
        out += line.slice(i, end + 1);
        i = end + 1;
        continue;
      }
    }
    let matched = false;
    for (const [open, close] of PAIRS) {
      if (!line.startsWith(open, i)) continue;
      const end = matchingClose(i + open.length, open, close);
      if (end < 0) continue;
      const inner = line.slice(i + open.length, end);
      out += open + (open === '{{' ? inner : quoteLabel(inner)) + close;
      i = end + close.length;
      matched = true;
      break;
    }
    if (!matched) {
      out += line[i];
      i += 1;
    }
  }
  return out;
}

function isFlowchart(lines: string[]): boolean {
  let frontMatter = false;
  for (const raw of lines) {
    const line = raw.trim();
    if (line === '---') {
      frontMatter = !frontMatter;
      continue;
    }
    if (frontMatter || line === '' || line.startsWith('%%')) continue;
    const lower = line.toLowerCase();
    return lower.startsWith('graph') || lower.startsWith('flowchart');
  }
  return false;
}

function untouched(trimmed: string): boolean {
  const lower = trimmed.toLowerCase();
  return UNTOUCHED.some((word) => lower === word || lower.startsWith(`${word} `));
}

export function quoteFlowchartLabels(source: string): string {
  if (source.trim() === '') return source;
  try {
    const lines = source.split('\n');
    if (!isFlowchart(lines)) return source;
    let frontMatter = false;
    return lines
      .map((line) => {
        const trimmed = line.trim();
        if (trimmed === '---') {
          frontMatter = !frontMatter;
          return line;
        }
        if (frontMatter || trimmed === '' || trimmed.startsWith('%%') || untouched(trimmed)) return line;
        return rewriteLine(line);
      })
      .join('\n');
  } catch {
    return source;
  }
}
