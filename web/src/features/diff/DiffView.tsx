// What a task's worktree changed against its base branch: a summary line, one row per file
// (riskiest first) and a full-window side-by-side viewer for one file at a time, in which the
// unchanged lines between hunks can be revealed from the file's full text.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';

import { getTaskFileLines } from '../../ipc/commands';
import { errorText } from '../../ipc/errors';
import type { TaskDiff, TaskDiffFiles } from '../../ipc/types';
import { showBidiControls } from '../../ui/bidiControls';
import { Button } from '../../ui/Button';
import { Badge } from '../../ui/controls';
import { focusHome, Modal } from '../../ui/Modal';
import '../stages/stagePanel.css';
import { diffCacheKey, diffFilesIfCome, forgetDiff, requestDiff, requestDiffFiles } from './diffRequests';
import { rowAt, useRowBand } from '../../ui/rowWindow';
import {
  CHANGE_KIND_LABELS,
  fileGaps,
  fileKey,
  fileLabel,
  findFocusFile,
  hiddenLines,
  hunkRows,
  parseDiff,
  REVEAL_STEP,
  revealedRows,
  RISK_LABELS,
  scoreListed,
  type DiffFile,
  type Gap,
  type Hunk,
  type ListedFile,
  type ReviewPayload,
  type Revealed,
  type Row,
} from './diffModel';

// A ready answer carries the change it belongs to (the task and the kind of diff) apart from its
// revision: a newer revision of the same change loads behind it.
type Loading<T> =
  | { key: string; status: 'loading' }
  | { key: string; status: 'ready'; value: T; change: string }
  | { key: string; status: 'error'; error: string };

// A file's hunks as the viewer gets them: still on their way with the diff text, read, absent
// from a text cut at its limit, or not read at all.
const NO_HUNKS: Hunk[] = [];

export type FileHunks = { status: 'loading' } | { status: 'ready'; hunks: Hunk[] } | { status: 'cut' } | { status: 'error'; error: string };

// A list whose answer has already come (asked for as the task opened) is shown at once.
function listLoading(key: string, change: string): Loading<TaskDiffFiles> {
  const value = diffFilesIfCome(key);
  return value ? { key, status: 'ready', value, change } : { key, status: 'loading' };
}

// While a newer revision of the change shown is on its way, the answer already on screen stays
// (its rows, an open file and its hunks) instead of the view going back to loading each time the
// task moves on.
function shownWhileLoading<T>(shown: Loading<T>, next: Loading<T>, change: string): Loading<T> {
  return next.status === 'loading' && shown.status === 'ready' && shown.change === change ? shown : next;
}

// The change's files come first (from the backend's file list); the diff text for their hunks is
// asked for once the list is in, and read into files only when one is opened.
export function useTaskDiff(taskId: string, payload: ReviewPayload | null, revisionKey: string | null, includeWorkingTree: boolean) {
  const key = diffCacheKey(taskId, revisionKey ?? payload?.revision ?? null, includeWorkingTree);
  const change = `${taskId}:${includeWorkingTree ? 'wt' : 'head'}`;
  const [list, setList] = useState<Loading<TaskDiffFiles>>(() => listLoading(key, change));
  const [text, setText] = useState<Loading<TaskDiff>>({ key, status: 'loading' });
  const [attempt, setAttempt] = useState(0);
  useEffect(() => {
    let gone = false;
    setList((shown) => (shown.key === key && shown.status === 'ready' ? shown : shownWhileLoading(shown, listLoading(key, change), change)));
    setText((shown) => shownWhileLoading(shown, { key, status: 'loading' }, change));
    requestDiffFiles(key, taskId, includeWorkingTree).then(
      (value) => {
        if (gone) return;
        setList((shown) =>
          shown.key === key && shown.status === 'ready' && shown.value === value ? shown : { key, status: 'ready', value, change },
        );
        requestDiff(key, taskId, includeWorkingTree).then(
          (diff) => !gone && setText({ key, status: 'ready', value: diff, change }),
          (error) => !gone && setText({ key, status: 'error', error: errorText(error) }),
        );
      },
      (error) => !gone && setList({ key, status: 'error', error: errorText(error) }),
    );
    return () => {
      gone = true;
    };
  }, [key, change, taskId, includeWorkingTree, attempt]);
  const retry = useCallback(() => {
    forgetDiff(key);
    setAttempt((n) => n + 1);
  }, [key]);
  const current = list.key === key ? list : shownWhileLoading(list, listLoading(key, change), change);
  const listed = current.status === 'ready' ? current.value.files : null;
  // Copies: scoring sets fields on the files and sorts them.
  const files = useMemo(() => scoreListed((listed ?? []).map((f): ListedFile => ({ ...f })), payload), [listed, payload]);
  const shownText = text.key === key ? text : shownWhileLoading(text, { key, status: 'loading' }, change);
  const diff = shownText.status === 'ready' ? shownText.value : null;
  const textError = text.key === key && text.status === 'error' ? text.error : null;
  // The text's files by key, read the first time a file is opened.
  const sections = useMemo(() => {
    let read: Map<string, DiffFile> | null = null;
    return diff ? () => (read ??= new Map(parseDiff(diff.diffText).map((f) => [fileKey(f), f] as const))) : null;
  }, [diff]);
  const hunksOf = useCallback(
    (file: ListedFile): FileHunks => {
      if (textError !== null) return { status: 'error', error: textError };
      if (!sections) return { status: 'loading' };
      const section = sections().get(fileKey(file));
      if (section) return { status: 'ready', hunks: section.hunks };
      return diff?.truncated ? { status: 'cut' } : { status: 'ready', hunks: NO_HUNKS };
    },
    [sections, diff, textError],
  );
  return {
    status: current.status,
    files,
    truncated: Boolean(diff?.truncated),
    baseBranch: current.status === 'ready' ? current.value.baseBranch || null : null,
    error: current.status === 'error' ? current.error : null,
    hunksOf,
    retry,
  };
}

function Counts({ file }: { file: Pick<ListedFile, 'additions' | 'deletions'> }) {
  return (
    <span className="diff-counts">
      <span className="diff-counts__add">+{file.additions}</span> <span className="diff-counts__del">−{file.deletions}</span>
    </span>
  );
}

function RiskBadge({ file }: { file: ListedFile }) {
  const level = file.risk?.level ?? 'low';
  return <Badge variant={level === 'high' ? 'error' : level === 'medium' ? 'warning' : 'default'}>{RISK_LABELS[level]}</Badge>;
}

export interface FocusRequest {
  file: string;
  line: number | null;
  token: number;
}

export function DiffView({
  taskId,
  payload = null,
  focus = null,
  onFocusUsed,
  headerNote,
  currentLabel = 'current',
  revisionKey = null,
  includeWorkingTree = false,
}: {
  taskId: string;
  payload?: ReviewPayload | null;
  focus?: FocusRequest | null;
  // Told once a focus request has been acted on, so an opener that mounts this view again does
  // not hand over the same request twice.
  onFocusUsed?: (token: number) => void;
  headerNote?: string;
  currentLabel?: string;
  revisionKey?: string | null;
  includeWorkingTree?: boolean;
}) {
  const diff = useTaskDiff(taskId, payload, revisionKey, includeWorkingTree);
  const [open, setOpen] = useState<{ index: number; line: number | null } | null>(null);
  const lastToken = useRef<number | null>(null);

  useEffect(() => {
    if (!focus || diff.status !== 'ready' || focus.token === lastToken.current) return;
    lastToken.current = focus.token;
    const index = findFocusFile(diff.files, focus.file);
    if (index >= 0) setOpen({ index, line: focus.line });
    onFocusUsed?.(focus.token);
  }, [focus, diff.status, diff.files, onFocusUsed]);

  let body;
  if (diff.status === 'loading') body = <div className="muted">Loading changes...</div>;
  else if (diff.status === 'error')
    body = (
      <div className="card card--error" role="alert">
        <div className="card__title">Could not load the diff</div>
        {diff.error && <div>{diff.error}</div>}
        <div>
          <Button size="sm" variant="secondary" onClick={diff.retry}>
            Retry
          </Button>
        </div>
      </div>
    );
  else if (diff.files.length === 0) body = <div className="muted">No worktree changes to show.</div>;
  else body = <FileList files={diff.files} baseBranch={diff.baseBranch} headerNote={headerNote} truncated={diff.truncated} onOpen={(index) => setOpen({ index, line: null })} />;
  return (
    <section className="diff-view" data-recording-block="">
      {body}
      {open !== null && diff.files[open.index] && (
        <FileDiffViewer
          taskId={taskId}
          includeWorkingTree={includeWorkingTree}
          files={diff.files}
          hunks={diff.hunksOf(diff.files[open.index])}
          index={open.index}
          focusLine={open.line}
          onIndex={(index) => setOpen({ index, line: null })}
          onClose={() => setOpen(null)}
          baseBranch={diff.baseBranch}
          currentLabel={currentLabel}
        />
      )}
    </section>
  );
}

// The rows drawn in the first frame of a long list; the rest follow in the next one, so the first
// files show without waiting for hundreds of rows to be laid out.
export const FIRST_ROWS = 40;
// Past this many files only the rows in and near view are drawn, each of a fixed height (its note
// on one line): a list of hundreds of files opens and scrolls without laying them all out.
export const LIST_WINDOW_FROM = 200;
const FILE_ROW_HEIGHT = 37;
const FILE_ROW_NOTE_HEIGHT = 56;
const LIST_OVERSCAN = 15;

function secondLine(file: ListedFile): string {
  return file.annotation ?? file.risk?.reasons.join(' · ') ?? '';
}

function FileRow({ file, fixed, onOpen }: { file: ListedFile; fixed: boolean; onOpen: () => void }) {
  const second = secondLine(file);
  return (
    <button
      type="button"
      className={fixed ? 'diff-file diff-file--fixed' : 'diff-file'}
      style={fixed ? { height: second ? FILE_ROW_NOTE_HEIGHT : FILE_ROW_HEIGHT } : undefined}
      data-risk={file.risk?.level}
      data-diff-path={file.path}
      aria-label={`${file.path}, ${RISK_LABELS[file.risk?.level ?? 'low']} — open diff`}
      onClick={onOpen}
    >
      <span className="diff-file__line">
        <span className="diff-file__path">{showBidiControls(fileLabel(file))}</span>
        {CHANGE_KIND_LABELS[file.changeKind] && <Badge>{CHANGE_KIND_LABELS[file.changeKind]}</Badge>}
        <Counts file={file} />
        <RiskBadge file={file} />
      </span>
      {second && <span className="diff-file__note">{second}</span>}
    </button>
  );
}

// A long file list: a spacer as tall as every row, with the rows near view drawn in place.
function WindowedFiles({ files, onOpen }: { files: ListedFile[]; onOpen: (index: number) => void }) {
  const list = useRef<HTMLDivElement>(null);
  const tops = useMemo(() => {
    const out = new Array<number>(files.length + 1);
    out[0] = 0;
    files.forEach((f, i) => (out[i + 1] = out[i] + (secondLine(f) ? FILE_ROW_NOTE_HEIGHT : FILE_ROW_HEIGHT)));
    return out;
  }, [files]);
  const indexAt = useCallback((y: number) => Math.min(files.length - 1, rowAt(tops, y)), [tops, files.length]);
  const { start, end } = useRowBand(list, files.length, indexAt, LIST_OVERSCAN);
  return (
    <div className="diff-files diff-files--windowed" ref={list} style={{ height: tops[files.length] }}>
      <div className="diff-window__slice" style={{ transform: `translateY(${tops[start]}px)` }}>
        {files.slice(start, end).map((file, i) => (
          <FileRow key={fileKey(file)} file={file} fixed onOpen={() => onOpen(start + i)} />
        ))}
      </div>
    </div>
  );
}

function FileList({
  files,
  baseBranch,
  headerNote,
  truncated,
  onOpen,
}: {
  files: ListedFile[];
  baseBranch: string | null;
  headerNote?: string;
  truncated: boolean;
  onOpen: (index: number) => void;
}) {
  const additions = files.reduce((n, f) => n + f.additions, 0);
  const deletions = files.reduce((n, f) => n + f.deletions, 0);
  const windowed = files.length >= LIST_WINDOW_FROM;
  const [drawn, setDrawn] = useState<{ files: ListedFile[]; all: boolean }>({ files, all: false });
  const all = drawn.files === files && drawn.all;
  useEffect(() => {
    if (windowed || files.length <= FIRST_ROWS) return undefined;
    const frame = requestAnimationFrame(() => setDrawn({ files, all: true }));
    return () => cancelAnimationFrame(frame);
  }, [files, windowed]);
  const shown = all ? files : files.slice(0, FIRST_ROWS);
  return (
    <>
      <div className="diff-summary">
        {files.length} {files.length === 1 ? 'file' : 'files'}
        {baseBranch && ` vs ${baseBranch}`}
        {headerNote && ` · ${headerNote}`}{' '}
        <span aria-hidden="true">
          <Counts file={{ additions, deletions }} />
        </span>
      </div>
      {windowed ? (
        <WindowedFiles files={files} onOpen={onOpen} />
      ) : (
        <div className="diff-files">
          {shown.map((file, index) => (
            <FileRow key={fileKey(file)} file={file} fixed={false} onOpen={() => onOpen(index)} />
          ))}
        </div>
      )}
      {truncated && <div role="note">Diff truncated at 8 MB — open the worktree for the full change.</div>}
    </>
  );
}

// A file whose change has more rows than this is collapsed until the builder asks for it: drawing
// tens of thousands of rows at once would hold the window up.
export const LARGE_FILE_ROWS = 2000;

type FullText = { status: 'loading' } | { status: 'ready'; lines: string[] } | { status: 'error' };

function GapControls({ gap, hidden, onUp, onDown }: { gap: Gap; hidden: number; onUp: () => void; onDown: () => void }) {
  const k = Math.min(REVEAL_STEP, hidden);
  return (
    <>
      {gap.kind !== 'trailing' && (
        <button type="button" className="link-button" aria-label={`Expand ${k} lines up`} onClick={onUp}>
          ↑
        </button>
      )}
      {gap.kind !== 'leading' && (
        <button type="button" className="link-button" aria-label={`Expand ${k} lines down`} onClick={onDown}>
          ↓
        </button>
      )}
      <span className="muted">
        {hidden} hidden {hidden === 1 ? 'line' : 'lines'}
      </span>
    </>
  );
}

// Rows of the side-by-side body in order: hunk separators, changed and unchanged rows, and the bars
// of hidden unchanged lines with what was revealed around them.
type BodyItem =
  | { type: 'hunk'; key: string; header: string }
  | { type: 'row'; key: string; row: Row }
  | { type: 'gap'; key: string; gap: Gap; hidden: number };

function bodyItems(hunks: Hunk[], rowsByHunk: Row[][], gaps: Gap[], revealed: Record<string, Revealed>, lines: string[] | null): BodyItem[] {
  const items: BodyItem[] = [];
  const rows = (gap: Gap, from: number, to: number, tag: string) => {
    if (!lines) return;
    revealedRows(gap, from, to, lines).forEach((row, i) => items.push({ type: 'row', key: `${gap.key}-${tag}${i}`, row }));
  };
  const parts = (gap: Gap | undefined, order: ('top' | 'bar' | 'bottom')[]) => {
    if (!gap || !lines) return;
    const r = revealed[gap.key] ?? { top: 0, bottom: 0 };
    for (const part of order) {
      if (part === 'top') rows(gap, gap.startNewLine, gap.startNewLine + r.top - 1, 't');
      else if (part === 'bottom') rows(gap, gap.endNewLine - r.bottom + 1, gap.endNewLine, 'b');
      else {
        const hidden = hiddenLines(gap, r);
        if (hidden > 0) items.push({ type: 'gap', key: `${gap.key}-bar`, gap, hidden });
      }
    }
  };
  parts(gaps.find((g) => g.kind === 'leading'), ['bar', 'bottom']);
  hunks.forEach((hunk, h) => {
    items.push({ type: 'hunk', key: `h${h}`, header: hunk.header });
    rowsByHunk[h].forEach((row, r) => items.push({ type: 'row', key: `h${h}-${r}`, row }));
    parts(gaps.find((g) => g.kind === 'between' && g.hunkBefore === h), ['top', 'bar', 'bottom']);
  });
  parts(gaps.find((g) => g.kind === 'trailing'), ['top', 'bar']);
  return items;
}

function BodyRow({ item, fixed, onReveal }: { item: BodyItem; fixed: boolean; onReveal: (gap: Gap, side: 'top' | 'bottom') => void }) {
  const cls = fixed ? ' diff-row--fixed' : '';
  if (item.type === 'hunk')
    return (
      <div className={`diff-row diff-table__hunk${cls}`} role="row">
        <div role="cell" className="diff-row__wide">
          {item.header}
        </div>
      </div>
    );
  if (item.type === 'gap')
    return (
      <div className={`diff-row diff-table__gap${cls}`} role="row">
        <div role="cell" className="diff-row__wide">
          <GapControls gap={item.gap} hidden={item.hidden} onUp={() => onReveal(item.gap, 'bottom')} onDown={() => onReveal(item.gap, 'top')} />
        </div>
      </div>
    );
  const { row } = item;
  return (
    <div className={`diff-row${cls}`} role="row" data-new-line={row.right?.lineNo}>
      <div role="cell" className="diff-table__no">
        {row.left?.lineNo ?? ''}
      </div>
      <div role="cell" className="diff-table__text" data-side={row.left ? (row.left.changed ? 'del' : 'same') : 'empty'}>
        {showBidiControls(row.left?.text ?? '')}
      </div>
      <div role="cell" className="diff-table__no">
        {row.right?.lineNo ?? ''}
      </div>
      <div role="cell" className="diff-table__text" data-side={row.right ? (row.right.changed ? 'add' : 'same') : 'empty'}>
        {showBidiControls(row.right?.text ?? '')}
      </div>
    </div>
  );
}

// Past this many rows only the rows in and near view are drawn, each one line high: a big change
// opens at once and scrolls without laying out thousands of rows.
export const WINDOW_FROM = 400;
const ROW_HEIGHT = 18;
const OVERSCAN = 30;

const rowAtHeight = (y: number) => Math.floor(y / ROW_HEIGHT);

function Windowed({ items, draw }: { items: BodyItem[]; draw: (item: BodyItem) => React.ReactNode }) {
  const list = useRef<HTMLDivElement>(null);
  const { start, end } = useRowBand(list, items.length, rowAtHeight, OVERSCAN);
  return (
    <div className="diff-window" ref={list} style={{ height: items.length * ROW_HEIGHT }}>
      <div className="diff-window__slice" style={{ transform: `translateY(${start * ROW_HEIGHT}px)` }}>
        {items.slice(start, end).map(draw)}
      </div>
    </div>
  );
}

// The list's row of a file: where the keyboard goes when the viewer closes and the control that
// opened it is gone (a review finding's link, whose report made way for the list).
function fileRow(path: string): HTMLElement | null {
  const rows = Array.from(document.querySelectorAll<HTMLElement>('.diff-file'));
  return rows.find((row) => row.dataset.diffPath === path) ?? focusHome();
}

function FileDiffViewer({
  taskId,
  includeWorkingTree,
  files,
  hunks,
  index,
  focusLine,
  onIndex,
  onClose,
  baseBranch,
  currentLabel,
}: {
  taskId: string;
  includeWorkingTree: boolean;
  files: ListedFile[];
  hunks: FileHunks;
  index: number;
  focusLine: number | null;
  onIndex: (index: number) => void;
  onClose: () => void;
  baseBranch: string | null;
  currentLabel: string;
}) {
  const file = files[index];
  // Full texts and the paths asked for, for as long as the viewer stays open.
  const [texts, setTexts] = useState<Record<string, FullText>>({});
  const requested = useRef(new Set<string>());
  const [revealed, setRevealed] = useState<Record<string, Revealed>>({});
  const [showLarge, setShowLarge] = useState(false);
  const body = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'ArrowLeft' && index > 0) {
        event.preventDefault();
        onIndex(index - 1);
      } else if (event.key === 'ArrowRight' && index < files.length - 1) {
        event.preventDefault();
        onIndex(index + 1);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [index, files.length, onIndex]);

  useEffect(() => {
    setRevealed({});
    setShowLarge(false);
    if (file.changeKind === 'binary' || file.changeKind === 'deleted' || requested.current.has(file.path)) return;
    requested.current.add(file.path);
    const path = file.path;
    setTexts((t) => ({ ...t, [path]: { status: 'loading' } }));
    getTaskFileLines(taskId, path, includeWorkingTree).then(
      (result) => setTexts((t) => ({ ...t, [path]: { status: 'ready', lines: Array.isArray(result?.lines) ? result.lines : [] } })),
      () => setTexts((t) => ({ ...t, [path]: { status: 'error' } })),
    );
  }, [file, taskId, includeWorkingTree]);

  const hunkList = hunks.status === 'ready' ? hunks.hunks : NO_HUNKS;
  const rowsByHunk = useMemo(() => hunkList.map(hunkRows), [hunkList]);
  const rowCount = rowsByHunk.reduce((n, rows) => n + rows.length, 0);
  const collapsed = rowCount > LARGE_FILE_ROWS && !showLarge && focusLine === null;


  const text = texts[file.path];
  const lines = text?.status === 'ready' ? text.lines : null;
  const gaps = useMemo(() => (lines ? fileGaps(hunkList, lines.length) : []), [hunkList, lines]);
  const reveal = (gap: Gap, side: 'top' | 'bottom') => {
    const current = revealed[gap.key] ?? { top: 0, bottom: 0 };
    const k = Math.min(REVEAL_STEP, hiddenLines(gap, current));
    if (k <= 0) return;
    setRevealed({ ...revealed, [gap.key]: { ...current, [side]: current[side] + k } });
  };
  const items = useMemo(() => (collapsed ? [] : bodyItems(hunkList, rowsByHunk, gaps, revealed, lines)), [collapsed, hunkList, rowsByHunk, gaps, revealed, lines]);
  const windowed = items.length > WINDOW_FROM;

  // The row of the focus line in the middle of the view, else the top.
  useLayoutEffect(() => {
    const el = body.current;
    if (!el) return;
    const at = focusLine === null ? -1 : items.findIndex((item) => item.type === 'row' && item.row.right?.lineNo === focusLine);
    if (at < 0) el.scrollTop = 0;
    else if (windowed) el.scrollTop = Math.max(0, at * ROW_HEIGHT - el.clientHeight / 2);
    else el.querySelector<HTMLElement>(`[data-new-line="${focusLine}"]`)?.scrollIntoView?.({ block: 'center' });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [index, focusLine, collapsed, hunkList]);

  let content;
  if (file.changeKind === 'binary') content = <div className="muted">Binary file changed</div>;
  else if (hunks.status === 'loading') content = <div className="muted">Loading the change...</div>;
  else if (hunks.status === 'error')
    content = (
      <div className="card card--error" role="alert">
        <div className="card__title">Could not load the change</div>
        <div>{hunks.error}</div>
      </div>
    );
  else if (hunks.status === 'cut') content = <div className="muted">This file is past where the diff was cut at 8 MB — open the worktree for its change.</div>;
  else if (hunkList.length === 0) content = <div className="muted">No content changes</div>;
  else if (collapsed)
    content = (
      <div className="empty-state">
        Large change: {rowCount.toLocaleString('en-US')} rows in {hunkList.length} {hunkList.length === 1 ? 'hunk' : 'hunks'}.
        <Button size="sm" variant="secondary" onClick={() => setShowLarge(true)}>
          Show the change
        </Button>
      </div>
    );
  else {
    const draw = (item: BodyItem) => <BodyRow key={item.key} item={item} fixed={windowed} onReveal={reveal} />;
    content = (
      <div className="diff-table" role="table" aria-label={`Side by side changes to ${file.path}`} aria-rowcount={items.length}>
        <div className="diff-row diff-table__head" role="row">
          <div role="columnheader" className="diff-row__half">{baseBranch ? `${baseBranch} (base)` : 'base'}</div>
          <div role="columnheader" className="diff-row__half">{currentLabel}</div>
        </div>
        {windowed ? <Windowed items={items} draw={draw} /> : items.map(draw)}
      </div>
    );
  }
  return (
    <Modal open onClose={onClose} label={`Changes to ${file.path}`} size="full" returnFocus={() => fileRow(file.path)}>
      <div className="diff-viewer" data-recording-block="">
        <header className="diff-viewer__header">
          <strong className="diff-viewer__path">{showBidiControls(fileLabel(file))}</strong>
          {CHANGE_KIND_LABELS[file.changeKind] && <Badge>{CHANGE_KIND_LABELS[file.changeKind]}</Badge>}
          <Counts file={file} />
          <RiskBadge file={file} />
          <span className="muted">
            {index + 1} of {files.length}
          </span>
          <span className="diff-viewer__buttons">
            <Button size="sm" variant="secondary" disabled={index === 0} onClick={() => onIndex(index - 1)}>
              Previous
            </Button>
            <Button size="sm" variant="secondary" disabled={index === files.length - 1} onClick={() => onIndex(index + 1)}>
              Next
            </Button>
            <Button size="sm" variant="secondary" aria-label="Close diff viewer" onClick={onClose}>
              Close
            </Button>
          </span>
        </header>
        {file.annotation && (
          <div className="diff-viewer__note">
            <span className="muted">Note</span> {file.annotation}
          </div>
        )}
        <div className="diff-viewer__body" ref={body}>
          {content}
        </div>
      </div>
    </Modal>
  );
}
