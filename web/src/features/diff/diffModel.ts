// A task's change against its base branch, read from the unified diff the backend returns: files,
// hunks and numbered lines, a risk score per file (riskiest first), and side-by-side rows.

export type ChangeKind = 'modified' | 'renamed' | 'added' | 'deleted' | 'binary';
export type RiskLevel = 'high' | 'medium' | 'low';

export interface DiffLine {
  kind: 'add' | 'del' | 'context';
  text: string;
  oldLineNo: number | null;
  newLineNo: number | null;
}

export interface Hunk {
  header: string;
  oldStart: number;
  newStart: number;
  lines: DiffLine[];
}

// A file as the list shows it; the backend's file list gives these before the diff text is read.
export interface ListedFile {
  path: string;
  oldPath: string;
  changeKind: ChangeKind;
  additions: number;
  deletions: number;
  risk?: { level: RiskLevel; score: number; reasons: string[] };
  annotation?: string | null;
}

export interface DiffFile extends ListedFile {
  hunks: Hunk[];
}

// One key per file of a change, the same from the file list and from the diff text.
export const fileKey = (file: Pick<ListedFile, 'path' | 'oldPath'>) => `${file.oldPath}\u0000${file.path}`;

export interface Finding {
  file?: string;
  line?: number | null;
  severity?: string;
  description?: string;
}

export interface ReviewPayload {
  securityFindings?: Finding[];
  codeQualityFindings?: Finding[];
  changeAnnotations?: { file?: string; note?: string }[];
  revision?: number;
}

export const CHANGE_KIND_LABELS: Partial<Record<ChangeKind, string>> = {
  added: 'Added',
  deleted: 'Deleted',
  renamed: 'Renamed',
  binary: 'Binary',
};
export const RISK_LABELS: Record<RiskLevel, string> = { high: 'High risk', medium: 'Medium risk', low: 'Low risk' };

const HUNK_HEADER = /^@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@/;

function stripSide(path: string): string {
  return path.startsWith('a/') || path.startsWith('b/') ? path.slice(2) : path;
}

const C_ESCAPES: Record<string, number> = { a: 7, b: 8, t: 9, n: 10, v: 11, f: 12, r: 13, '"': 34, '\\': 92 };
const utf8In = new TextEncoder();
const utf8Out = new TextDecoder();

// A name git quoted C-style (it starts at `from` with '"'): the name and where its closing quote
// ends, or null when the quoting is not well formed. Octal escapes are bytes of UTF-8.
function unquoteAt(text: string, from: number): { name: string; end: number } | null {
  const bytes: number[] = [];
  for (let i = from + 1; i < text.length; i += 1) {
    const c = text[i];
    if (c === '"') return { name: utf8Out.decode(new Uint8Array(bytes)), end: i + 1 };
    if (c !== '\\') {
      const char = String.fromCodePoint(text.codePointAt(i)!);
      bytes.push(...utf8In.encode(char));
      i += char.length - 1;
      continue;
    }
    const next = text[i + 1] ?? '';
    const octal = /^[0-3][0-7]{2}/.exec(text.slice(i + 1, i + 4));
    if (octal) {
      bytes.push(parseInt(octal[0], 8));
      i += 3;
    } else if (next in C_ESCAPES) {
      bytes.push(C_ESCAPES[next]);
      i += 1;
    } else {
      return null;
    }
  }
  return null;
}

// A name as git writes it on its own after "rename from " or "rename to ": quoted C-style when it
// needs to be, else as it is.
function wholeName(text: string): string {
  const quoted = text.startsWith('"') ? unquoteAt(text, 0) : null;
  return quoted && quoted.end === text.length ? quoted.name : text;
}

// The two names of a "diff --git " header (the text after that prefix). Git quotes a name that
// holds a quote, a backslash or a control character, each side on its own. A plain pair is one
// name twice ("a/x b/y b/x b/y" is the file "x b/y") unless the file was renamed, whose header
// lines name both sides on their own; failing both, it is split at the last " b/".
function headerPaths(rest: string): { oldPath: string; path: string } {
  if (rest.startsWith('"')) {
    const first = unquoteAt(rest, 0);
    if (first && rest[first.end] === ' ') {
      const tail = rest.slice(first.end + 1);
      const second = tail.startsWith('"') ? unquoteAt(tail, 0) : null;
      const name = second && second.end === tail.length ? second.name : tail;
      return { oldPath: stripSide(first.name), path: stripSide(name) };
    }
  } else if (rest.endsWith('"')) {
    const open = rest.lastIndexOf(' "');
    const second = open >= 0 ? unquoteAt(rest, open + 1) : null;
    if (second && second.end === rest.length) return { oldPath: stripSide(rest.slice(0, open)), path: stripSide(second.name) };
  }
  const half = (rest.length - 1) / 2;
  if (rest[half] === ' ' && rest.startsWith('a/') && rest.startsWith('b/', half + 1) && rest.slice(2, half) === rest.slice(half + 3)) {
    return { oldPath: rest.slice(2, half), path: rest.slice(2, half) };
  }
  const cut = rest.lastIndexOf(' b/');
  return { oldPath: stripSide(cut >= 0 ? rest.slice(0, cut) : rest), path: stripSide(cut >= 0 ? rest.slice(cut + 1) : rest) };
}

// One pass over a file's lines: its kind and counts, and, when asked, its hunks with numbered lines.
function scanFile(lines: string[], start: number, end: number, initial: ChangeKind, build: boolean) {
  let kind = initial;
  let additions = 0;
  let deletions = 0;
  const hunks: Hunk[] = [];
  let hunk: Hunk | null = null;
  let open = false;
  let oldNo = 0;
  let newNo = 0;
  for (let i = start; i < end; i += 1) {
    const line = lines[i];
    if (line.startsWith('new file mode')) kind = 'added';
    else if (line.startsWith('deleted file mode')) kind = 'deleted';
    else if (line.startsWith('rename from') || line.startsWith('rename to')) kind = 'renamed';
    else if (line.startsWith('Binary files ') || line.startsWith('GIT binary patch')) kind = 'binary';
    const first = line.charCodeAt(0);
    if (first === 64 /* @ */) {
      const header = HUNK_HEADER.exec(line);
      if (header) {
        oldNo = Number(header[1]);
        newNo = Number(header[3]);
        open = true;
        if (build) {
          hunk = { header: line, oldStart: oldNo, newStart: newNo, lines: [] };
          hunks.push(hunk);
        }
        continue;
      }
    }
    if (!open) continue;
    if (first === 43 /* + */) {
      if (hunk) hunk.lines.push({ kind: 'add', text: line.slice(1), oldLineNo: null, newLineNo: newNo });
      newNo += 1;
      additions += 1;
    } else if (first === 45 /* - */) {
      if (hunk) hunk.lines.push({ kind: 'del', text: line.slice(1), oldLineNo: oldNo, newLineNo: null });
      oldNo += 1;
      deletions += 1;
    } else if (first === 32 /* space */ || line === '') {
      if (hunk) hunk.lines.push({ kind: 'context', text: line.slice(1), oldLineNo: oldNo, newLineNo: newNo });
      oldNo += 1;
      newNo += 1;
    } else if (first !== 92 /* \ */) {
      open = false;
      hunk = null;
    }
  }
  return { kind, additions, deletions, hunks };
}

// The names a renamed file's header lines give (before its first hunk), or null when there are none.
function renamedNames(lines: string[], start: number, end: number): { oldPath: string; path: string } | null {
  let oldPath: string | null = null;
  let path: string | null = null;
  for (let i = start; i < end && !lines[i].startsWith('@@') && !lines[i].startsWith('--- '); i += 1) {
    if (lines[i].startsWith('rename from ')) oldPath = wholeName(lines[i].slice('rename from '.length));
    else if (lines[i].startsWith('rename to ')) path = wholeName(lines[i].slice('rename to '.length));
  }
  return oldPath !== null && path !== null ? { oldPath, path } : null;
}

// Files with their kinds and counts; a file's hunks are read from its lines only when first asked
// for (the list of a large change never needs them, the side-by-side view needs one file's).
export function parseDiff(text: string): DiffFile[] {
  if (text.trim() === '') return [];
  const lines = text.split('\n');
  if (lines[lines.length - 1] === '') lines.pop();
  const starts: number[] = [];
  for (let i = 0; i < lines.length; i += 1) if (lines[i].startsWith('diff --git ')) starts.push(i);
  return starts.map((start, n) => {
    const end = n + 1 < starts.length ? starts[n + 1] : lines.length;
    const { oldPath, path } = renamedNames(lines, start + 1, end) ?? headerPaths(lines[start].slice('diff --git '.length));
    const initial: ChangeKind = oldPath === path ? 'modified' : 'renamed';
    const { kind, additions, deletions } = scanFile(lines, start + 1, end, initial, false);
    let hunks: Hunk[] | null = null;
    return {
      path,
      oldPath,
      changeKind: kind,
      additions,
      deletions,
      get hunks() {
        hunks ??= scanFile(lines, start + 1, end, initial, true).hunks;
        return hunks;
      },
    };
  });
}

const GENERATED = ['pnpm-lock.yaml', 'cargo.lock', 'package-lock.json', 'yarn.lock'];
const SENSITIVE = ['auth', 'token', 'secret', 'password', 'credential', 'crypt', 'permission', 'security', 'session', 'payment', 'keychain', 'sandbox'];
// Build, CI and migration surfaces, matched at the start of the path or after a "/".
const BUILD_SURFACE =
  /(^|\/)(package\.json|cargo\.toml|tsconfig[^/]*\.json|quorvel\.conf\.json|(vite|webpack|rollup|esbuild|vitest)\.config\.[a-z]+|\.github\/workflows\/|migrations?\/)/i;
const CODE_FILE = /\.(ts|tsx|js|jsx|rs|css|sql|sh)$/i;

export function isTestFile(path: string): boolean {
  return /\.(test|spec)\.(js|jsx|ts|tsx)$/.test(path) || /(^|\/)tests?\//.test(path);
}

// `anyTests`: whether some file of the whole diff is a test file (worked out once by a caller
// that scores many files).
export function scoreFile(
  file: ListedFile,
  all: ListedFile[],
  payload: ReviewPayload | null,
  anyTests: boolean = all.some((f) => isTestFile(f.path)),
): NonNullable<DiffFile['risk']> {
  const base = file.path.split('/').pop()!.toLowerCase();
  if (GENERATED.includes(base)) return { level: 'low', score: 0, reasons: ['Generated file'] };
  let score = 0;
  const reasons: string[] = [];
  for (const finding of [...(payload?.securityFindings ?? []), ...(payload?.codeQualityFindings ?? [])]) {
    if (finding.file !== file.path) continue;
    if (finding.severity === 'critical') {
      score += 3;
      reasons.push(`Critical finding: ${finding.description ?? ''}`);
    } else if (finding.severity === 'warning') {
      score += 2;
      reasons.push(`Finding: ${finding.description ?? ''}`);
    }
  }
  const lower = file.path.toLowerCase();
  if (SENSITIVE.some((word) => lower.includes(word))) {
    score += 3;
    reasons.push('Touches a security-sensitive area');
  }
  if (BUILD_SURFACE.test(file.path)) {
    score += 2;
    reasons.push('Build, CI, or migration surface');
  }
  const n = file.additions + file.deletions;
  if (n > 300) {
    score += 2;
    reasons.push(`Large change (${n} lines)`);
  } else if (n > 120) {
    score += 1;
    reasons.push(`Sizable change (${n} lines)`);
  }
  if (file.deletions > 40 && file.deletions > 2 * file.additions) {
    score += 1;
    reasons.push('Deletion-heavy');
  }
  if (CODE_FILE.test(file.path) && !isTestFile(file.path) && file.changeKind !== 'deleted' && !anyTests) {
    score += 1;
    reasons.push('No test changes anywhere in this diff');
  }
  return { level: score >= 4 ? 'high' : score >= 2 ? 'medium' : 'low', score, reasons };
}

// Listed files scored and annotated in place, then ordered riskiest first (a stable sort keeps
// the diff's order on ties).
export function scoreListed<T extends ListedFile>(files: T[], payload: ReviewPayload | null): T[] {
  // The last note given for each path.
  const notes = new Map<string, string | null>();
  for (const a of payload?.changeAnnotations ?? []) if (typeof a.file === 'string') notes.set(a.file, a.note ?? null);
  const noteFor = (path: string) => notes.get(path) ?? null;
  const anyTests = files.some((f) => isTestFile(f.path));
  // Set on the files themselves: copying them would read every file's hunks.
  for (const file of files) {
    file.risk = scoreFile(file, files, payload, anyTests);
    file.annotation = noteFor(file.path) ?? noteFor(file.oldPath);
  }
  return files.sort((a, b) => b.risk!.score - a.risk!.score);
}

export interface Side {
  lineNo: number;
  text: string;
  changed: boolean;
}
export interface Row {
  left: Side | null;
  right: Side | null;
}

// Side-by-side rows of one hunk: a run of deletions pairs with the run of additions after it.
export function hunkRows(hunk: Hunk): Row[] {
  const rows: Row[] = [];
  let i = 0;
  const lines = hunk.lines;
  while (i < lines.length) {
    const line = lines[i];
    if (line.kind === 'context') {
      rows.push({ left: { lineNo: line.oldLineNo!, text: line.text, changed: false }, right: { lineNo: line.newLineNo!, text: line.text, changed: false } });
      i += 1;
      continue;
    }
    const dels: DiffLine[] = [];
    const adds: DiffLine[] = [];
    while (i < lines.length && lines[i].kind === 'del') dels.push(lines[i++]);
    while (i < lines.length && lines[i].kind === 'add') adds.push(lines[i++]);
    for (let k = 0; k < Math.max(dels.length, adds.length); k += 1) {
      const d = dels[k];
      const a = adds[k];
      rows.push({
        left: d ? { lineNo: d.oldLineNo!, text: d.text, changed: true } : null,
        right: a ? { lineNo: a.newLineNo!, text: a.text, changed: true } : null,
      });
    }
  }
  return rows;
}

export function fileLabel(file: Pick<ListedFile, 'path' | 'oldPath' | 'changeKind'>): string {
  return file.changeKind === 'renamed' && file.oldPath !== file.path ? `${file.oldPath} → ${file.path}` : file.path;
}

// --- unchanged lines between hunks, revealed from the file's full text ---

export interface Gap {
  key: string;
  kind: 'leading' | 'between' | 'trailing';
  startNewLine: number;
  endNewLine: number;
  delta: number;
  hunkBefore: number | null;
  hunkAfter: number | null;
}

function lastNumbers(hunk: Hunk): { newNo: number; oldNo: number } {
  let newNo = hunk.newStart - 1;
  let oldNo = hunk.oldStart - 1;
  for (const line of hunk.lines) {
    if (line.newLineNo !== null) newNo = line.newLineNo;
    if (line.oldLineNo !== null) oldNo = line.oldLineNo;
  }
  return { newNo, oldNo };
}

// The gaps of a file whose full text has `lineCount` lines.
export function fileGaps(hunks: Hunk[], lineCount: number): Gap[] {
  if (hunks.length === 0) return [];
  const gaps: Gap[] = [];
  const first = hunks[0];
  if (first.newStart > 1) {
    gaps.push({ key: 'leading', kind: 'leading', startNewLine: 1, endNewLine: first.newStart - 1, delta: first.newStart - first.oldStart, hunkBefore: null, hunkAfter: 0 });
  }
  for (let k = 0; k + 1 < hunks.length; k += 1) {
    const start = lastNumbers(hunks[k]).newNo + 1;
    const end = hunks[k + 1].newStart - 1;
    if (end >= start) {
      gaps.push({ key: `between:${k}`, kind: 'between', startNewLine: start, endNewLine: end, delta: hunks[k + 1].newStart - hunks[k + 1].oldStart, hunkBefore: k, hunkAfter: k + 1 });
    }
  }
  const last = lastNumbers(hunks[hunks.length - 1]);
  if (last.newNo < lineCount) {
    gaps.push({ key: 'trailing', kind: 'trailing', startNewLine: last.newNo + 1, endNewLine: lineCount, delta: last.newNo - last.oldNo, hunkBefore: hunks.length - 1, hunkAfter: null });
  }
  return gaps;
}

export interface Revealed {
  top: number;
  bottom: number;
}

export const REVEAL_STEP = 20;

export function hiddenLines(gap: Gap, revealed: Revealed | undefined): number {
  const { top = 0, bottom = 0 } = revealed ?? {};
  return Math.max(0, gap.endNewLine - bottom - (gap.startNewLine + top) + 1);
}

// Unchanged rows for new lines from..to (inclusive), numbered on the left by the gap's delta.
export function revealedRows(gap: Gap, from: number, to: number, lines: string[]): Row[] {
  const rows: Row[] = [];
  for (let u = from; u <= to; u += 1) {
    if (u < 1 || u > lines.length) continue;
    const old = u - gap.delta;
    rows.push({ left: old >= 1 ? { lineNo: old, text: lines[u - 1], changed: false } : null, right: { lineNo: u, text: lines[u - 1], changed: false } });
  }
  return rows;
}

// The file a focus request names: the exact path, else one the text is a path suffix of (or the
// reverse), else any path ending with the text.
export function findFocusFile<T extends Pick<ListedFile, 'path'>>(files: T[], text: string): number {
  const wanted = text.trim();
  if (wanted === '') return -1;
  let index = files.findIndex((f) => f.path === wanted);
  if (index < 0) index = files.findIndex((f) => f.path.endsWith(`/${wanted}`) || wanted.endsWith(`/${f.path}`));
  if (index < 0) index = files.findIndex((f) => f.path.endsWith(wanted));
  return index;
}
