import { describe, expect, it } from 'vitest';

import { fileGaps, fileLabel, findFocusFile, hiddenLines, hunkRows, parseDiff, revealedRows, scoreFile, scoreListed, type DiffFile } from './diffModel';

const fileDiff = (path: string, body: string, header = '') => `diff --git a/${path} b/${path}\n${header}--- a/${path}\n+++ b/${path}\n${body}`;

describe('diff reader', () => {
  it('reads renames, paths with spaces, kinds and a hunk with its numbers', () => {
    const text = [
      'ignored preamble',
      'diff --git a/src/old.rs b/src/new.rs',
      'similarity index 100%',
      'rename from src/old.rs',
      'rename to src/new.rs',
      'diff --git a/my dir/a b.txt b/my dir/a b.txt',
      'index 1..2 100644',
      '@@ -10,3 +10,4 @@ fn x',
      ' a',
      '-b',
      '+c',
      '+d',
      '\\ No newline at end of file',
      ' e',
      'diff --git a/img.png b/img.png',
      'new file mode 100644',
      'Binary files /dev/null and b/img.png differ',
      'diff --git a/gone.ts b/gone.ts',
      'deleted file mode 100644',
      '@@ -1 +0,0 @@',
      '-x',
      '',
    ].join('\n');
    const files = parseDiff(text);
    expect(files.map((f) => [f.oldPath, f.path, f.changeKind, f.additions, f.deletions])).toEqual([
      ['src/old.rs', 'src/new.rs', 'renamed', 0, 0],
      ['my dir/a b.txt', 'my dir/a b.txt', 'modified', 2, 1],
      ['img.png', 'img.png', 'binary', 0, 0],
      ['gone.ts', 'gone.ts', 'deleted', 0, 1],
    ]);
    expect(fileLabel(files[0])).toBe('src/old.rs → src/new.rs');
    const rows = hunkRows(files[1].hunks[0]).map((r) => [r.left?.lineNo ?? null, r.left?.text ?? null, r.right?.lineNo ?? null, r.right?.text ?? null]);
    expect(rows).toEqual([
      [10, 'a', 10, 'a'],
      [11, 'b', 11, 'c'],
      [null, null, 12, 'd'],
      [12, 'e', 13, 'e'],
    ]);
    expect(parseDiff('  \n')).toEqual([]);
  });

  it.each([
    ['both sides quoted', 'diff --git "a/say \\"hi\\".txt" "b/say \\"hi\\".txt"', 'say "hi".txt', 'say "hi".txt'],
    ['octal bytes of UTF-8', 'diff --git "a/caf\\303\\251 notes.txt" "b/caf\\303\\251 notes.txt"', 'café notes.txt', 'café notes.txt'],
    ['letters beyond ASCII left as they are', 'diff --git "a/naïve \\\\ 🙂.md" "b/naïve \\\\ 🙂.md"', 'naïve \\ 🙂.md', 'naïve \\ 🙂.md'],
    ['a tab and a backslash', 'diff --git "a/tab\\there\\\\x" "b/tab\\there\\\\x"', 'tab\there\\x', 'tab\there\\x'],
    ['a rename from a plain name to a quoted one', 'diff --git a/plain b.txt "b/we\\"ird.txt"', 'plain b.txt', 'we"ird.txt'],
    ['a rename from a quoted name to a plain one', 'diff --git "a/we\\"ird.txt" b/plain b.txt', 'we"ird.txt', 'plain b.txt'],
    ['a broken quote falls back to the plain reading', 'diff --git "a/odd\\q" b/odd', '"a/odd\\q"', 'odd'],
  ])('reads names git quoted: %s', (_, header, oldPath, path) => {
    const [file] = parseDiff(`${header}\nindex 1..2 100644\n@@ -1 +1 @@\n-a\n+b\n`);
    expect([file.oldPath, file.path, file.additions, file.deletions]).toEqual([oldPath, path, 1, 1]);
  });

  it.each([
    ['a folder whose name ends in " b"', ['diff --git a/plan b/notes.md b/plan b/notes.md', 'index 1..2 100644', '--- a/plan b/notes.md\t', '+++ b/plan b/notes.md\t'], 'plan b/notes.md', 'plan b/notes.md'],
    ['a new file named like a pair of names', ['diff --git a/x b/y b/x b/y', 'new file mode 100644', '--- /dev/null', '+++ b/x b/y'], 'x b/y', 'x b/y'],
    ['a rename between such folders', ['diff --git a/old b/y b/new b/y', 'similarity index 90%', 'rename from old b/y', 'rename to new b/y'], 'old b/y', 'new b/y'],
    ['a rename with a quoted side', ['diff --git a/p b/q "b/r b/\\"s\\""', 'similarity index 90%', 'rename from p b/q', 'rename to "r b/\\"s\\""'], 'p b/q', 'r b/"s"'],
  ])('reads names holding " b/" from the header as git meant them: %s', (_, header, oldPath, path) => {
    const [file] = parseDiff(`${header.join('\n')}\n@@ -1 +1 @@\n-a\n+b\n`);
    expect([file.oldPath, file.path, file.additions, file.deletions]).toEqual([oldPath, path, 1, 1]);
  });

  it('gives the last hunk no extra row for the final line feed', () => {
    const [file] = parseDiff(fileDiff('a.txt', '@@ -1 +1 @@\n-a\n+b\n'));
    expect(file.hunks[0].lines.map((l) => l.kind)).toEqual(['del', 'add']);
  });
});

describe('risk score', () => {
  const file = (path: string, additions: number, deletions: number, changeKind: DiffFile['changeKind'] = 'modified'): DiffFile => ({
    path,
    oldPath: path,
    changeKind,
    additions,
    deletions,
    hunks: [],
  });

  it.each([
    ['a generated lock file', file('web/yarn.lock', 1000, 0), [], 'low', ['Generated file']],
    [
      'a large security-sensitive file without tests',
      file('src/auth/session.ts', 130, 0),
      [],
      'high',
      ['Touches a security-sensitive area', 'Sizable change (130 lines)', 'No test changes anywhere in this diff'],
    ],
    ['a deletion-heavy text file', file('docs/a.md', 10, 50), [], 'low', ['Deletion-heavy']],
    ['deletions that are not heavy', file('docs/a.md', 30, 50), [], 'low', []],
    ['a code file in a diff with tests', file('src/a.ts', 5, 0), [file('src/a.test.ts', 5, 0)], 'low', []],
    ['build surface', file('web/package.json', 2, 1), [], 'medium', ['Build, CI, or migration surface']],
  ])('%s', (_name, target, others, level, reasons) => {
    const risk = scoreFile(target, [target, ...others], null);
    expect([risk.level, risk.reasons]).toEqual([level, reasons]);
  });

  // Each threshold on both sides of its edge: one step either way changes the score or the level.
  const doc = (additions: number, deletions: number) => file('docs/notes.md', additions, deletions);
  it.each([
    ['120 lines is not sizable', doc(120, 0), 0, 'low', []],
    ['121 lines is sizable', doc(121, 0), 1, 'low', ['Sizable change (121 lines)']],
    ['300 lines is still only sizable', doc(200, 100), 1, 'low', ['Sizable change (300 lines)']],
    ['301 lines is large', doc(201, 100), 2, 'medium', ['Large change (301 lines)']],
    ['40 deletions are not deletion-heavy', doc(0, 40), 0, 'low', []],
    ['41 deletions against none added are', doc(0, 41), 1, 'low', ['Deletion-heavy']],
    ['deletions at exactly twice the additions are not', doc(25, 50), 0, 'low', []],
    ['deletions just over twice the additions are', doc(24, 49), 1, 'low', ['Deletion-heavy']],
    ['a score of 1 is low', file('src/a.ts', 1, 0), 1, 'low', ['No test changes anywhere in this diff']],
    ['a score of 2 is medium', doc(201, 100), 2, 'medium', ['Large change (301 lines)']],
    ['a score of 3 is medium', file('src/token.md', 1, 0), 3, 'medium', ['Touches a security-sensitive area']],
    ['a score of 4 is high', file('src/token.ts', 1, 0), 4, 'high', ['Touches a security-sensitive area', 'No test changes anywhere in this diff']],
  ] as const)('%s', (_name, target, score, level, reasons) => {
    const risk = scoreFile(target, [target], null);
    expect([risk.score, risk.level, risk.reasons]).toEqual([score, level, reasons]);
  });

  it.each([
    ['critical', 3, 'Critical finding: leak'],
    ['warning', 2, 'Finding: leak'],
    ['info', 0, null],
  ])('a %s finding adds %i', (severity, score, reason) => {
    const target = file('docs/a.md', 1, 0);
    const risk = scoreFile(target, [target], { codeQualityFindings: [{ file: 'docs/a.md', severity, description: 'leak' }] });
    expect([risk.score, risk.reasons]).toEqual([score, reason ? [reason] : []]);
  });

  it('counts findings, orders riskiest first and keeps the diff order on ties', () => {
    const text = [fileDiff('b.md', '@@ -1 +1 @@\n-a\n+b\n'), fileDiff('c.md', '@@ -1 +1 @@\n-a\n+b\n'), fileDiff('x.md', '@@ -1 +1 @@\n-a\n+b\n')].join('');
    const files = scoreListed(parseDiff(text), {
      securityFindings: [{ file: 'x.md', severity: 'critical', description: 'leak' }],
      changeAnnotations: [{ file: 'c.md', note: 'first' }, { file: 'c.md', note: 'second' }],
    });
    expect(files.map((f) => [f.path, f.risk!.score, f.annotation])).toEqual([
      ['x.md', 3, null],
      ['b.md', 0, null],
      ['c.md', 0, 'second'],
    ]);
    expect(files[0].risk!.reasons).toEqual(['Critical finding: leak']);
  });
});

describe('unchanged lines between hunks', () => {
  const hunks = parseDiff(
    fileDiff('a.ts', '@@ -10,2 +10,3 @@\n a\n+b\n c\n@@ -57,2 +58,2 @@\n x\n-y\n+z\n'),
  )[0].hunks;
  const lines = Array.from({ length: 80 }, (_, i) => `line ${i + 1}`);

  it('finds the leading, between and trailing gaps with their number shifts', () => {
    expect(fileGaps(hunks, 80).map((g) => [g.key, g.startNewLine, g.endNewLine, g.delta])).toEqual([
      ['leading', 1, 9, 0],
      ['between:0', 13, 57, 1],
      ['trailing', 60, 80, 1],
    ]);
    const atTop = parseDiff(fileDiff('b.ts', '@@ -1,1 +1,1 @@\n-p\n+q\n'))[0].hunks;
    expect(fileGaps(atTop, 1)).toEqual([]);
  });

  it('reveals twenty lines at a time from either side', () => {
    const between = fileGaps(hunks, 80)[1];
    expect(hiddenLines(between, undefined)).toBe(45);
    expect(hiddenLines(between, { top: 20, bottom: 20 })).toBe(5);
    expect(hiddenLines(between, { top: 25, bottom: 20 })).toBe(0);
    const rows = revealedRows(between, 13, 14, lines);
    expect(rows).toEqual([
      { left: { lineNo: 12, text: 'line 13', changed: false }, right: { lineNo: 13, text: 'line 13', changed: false } },
      { left: { lineNo: 13, text: 'line 14', changed: false }, right: { lineNo: 14, text: 'line 14', changed: false } },
    ]);
    expect(revealedRows(between, 79, 82, lines).map((r) => r.right!.lineNo)).toEqual([79, 80]);
  });

  it.each([
    ['main.rs', 1],
    ['src/main.rs', 1],
    ['repo/src/main.rs', 1],
    ['ain.rs', 1],
    ['  ', -1],
    ['other.rs', -1],
  ])('a focus request for %j finds file %i', (text, index) => {
    expect(findFocusFile([{ path: 'lib.rs' }, { path: 'src/main.rs' }], text)).toBe(index);
  });
});
