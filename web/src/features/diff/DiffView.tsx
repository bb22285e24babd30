// What a task's worktree changed against its base branch: a summary line, one row per file
// (riskiest first) and a side-by-side viewer for one file at a time.
import { Fragment, useCallback, useEffect, useMemo, useState } from 'react';

import { getTaskDiff } from '../../ipc/commands';
import { errorText } from '../../ipc/errors';
import type { TaskDiff } from '../../ipc/types';
import { Button } from '../../ui/Button';
import { Badge } from '../../ui/controls';
import { Modal } from '../../ui/Modal';
import '../stages/stagePanel.css';
import { CHANGE_KIND_LABELS, RISK_LABELS, fileLabel, hunkRows, scoredFiles, type DiffFile, type ReviewPayload } from './diffModel';

// One request per key for the life of the page; a failed one is forgotten so a retry asks again.
const requests = new Map<string, Promise<TaskDiff>>();

export function diffCacheKey(taskId: string, revision: string | number | null | undefined, includeWorkingTree: boolean): string {
  return `${taskId}:${revision ?? 0}:${includeWorkingTree ? 'wt' : 'head'}`;
}

function requestDiff(key: string, taskId: string, includeWorkingTree: boolean): Promise<TaskDiff> {
  let pending = requests.get(key);
  if (!pending) {
    pending = getTaskDiff(taskId, includeWorkingTree);
    requests.set(key, pending);
    pending.catch(() => requests.delete(key));
  }
  return pending;
}

type LoadState = { key: string; status: 'loading' } | { key: string; status: 'ready'; diff: TaskDiff } | { key: string; status: 'error'; error: string };

export function useTaskDiff(taskId: string, payload: ReviewPayload | null, revisionKey: string | null, includeWorkingTree: boolean) {
  const key = diffCacheKey(taskId, revisionKey ?? payload?.revision ?? null, includeWorkingTree);
  const [state, setState] = useState<LoadState>({ key, status: 'loading' });
  const [attempt, setAttempt] = useState(0);
  useEffect(() => {
    let gone = false;
    setState({ key, status: 'loading' });
    requestDiff(key, taskId, includeWorkingTree).then(
      (diff) => !gone && setState({ key, status: 'ready', diff }),
      (error) => !gone && setState({ key, status: 'error', error: errorText(error) }),
    );
    return () => {
      gone = true;
    };
  }, [key, taskId, includeWorkingTree, attempt]);
  const retry = useCallback(() => {
    requests.delete(key);
    setAttempt((n) => n + 1);
  }, [key]);
  const current = state.key === key ? state : ({ key, status: 'loading' } as LoadState);
  const diffText = current.status === 'ready' ? current.diff.diffText : '';
  const files = useMemo(() => scoredFiles(diffText ?? '', payload), [diffText, payload]);
  return {
    status: current.status,
    files,
    truncated: current.status === 'ready' ? Boolean(current.diff.truncated) : false,
    baseBranch: current.status === 'ready' ? current.diff.baseBranch || null : null,
    error: current.status === 'error' ? current.error : null,
    retry,
  };
}

function Counts({ file }: { file: Pick<DiffFile, 'additions' | 'deletions'> }) {
  return (
    <span className="diff-counts">
      <span className="diff-counts__add">+{file.additions}</span> <span className="diff-counts__del">−{file.deletions}</span>
    </span>
  );
}

function RiskBadge({ file }: { file: DiffFile }) {
  const level = file.risk?.level ?? 'low';
  return <Badge variant={level === 'high' ? 'error' : level === 'medium' ? 'warning' : 'default'}>{RISK_LABELS[level]}</Badge>;
}

export function DiffView({
  taskId,
  payload = null,
  headerNote,
  currentLabel = 'current',
  revisionKey = null,
  includeWorkingTree = false,
}: {
  taskId: string;
  payload?: ReviewPayload | null;
  headerNote?: string;
  currentLabel?: string;
  revisionKey?: string | null;
  includeWorkingTree?: boolean;
}) {
  const diff = useTaskDiff(taskId, payload, revisionKey, includeWorkingTree);
  const [open, setOpen] = useState<number | null>(null);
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
  else {
    const additions = diff.files.reduce((n, f) => n + f.additions, 0);
    const deletions = diff.files.reduce((n, f) => n + f.deletions, 0);
    body = (
      <>
        <div className="diff-summary">
          {diff.files.length} {diff.files.length === 1 ? 'file' : 'files'}
          {diff.baseBranch && ` vs ${diff.baseBranch}`}
          {headerNote && ` · ${headerNote}`}{' '}
          <span aria-hidden="true">
            <Counts file={{ additions, deletions }} />
          </span>
        </div>
        <div className="diff-files">
          {diff.files.map((file, index) => {
            const second = file.annotation ?? file.risk?.reasons.join(' · ') ?? '';
            return (
              <button
                key={`${file.oldPath}\u0000${file.path}`}
                type="button"
                className="diff-file"
                data-risk={file.risk?.level}
                data-diff-path={file.path}
                aria-label={`${file.path}, ${RISK_LABELS[file.risk?.level ?? 'low']} — open diff`}
                onClick={() => setOpen(index)}
              >
                <span className="diff-file__line">
                  <span className="diff-file__path">{fileLabel(file)}</span>
                  {CHANGE_KIND_LABELS[file.changeKind] && <Badge>{CHANGE_KIND_LABELS[file.changeKind]}</Badge>}
                  <Counts file={file} />
                  <RiskBadge file={file} />
                </span>
                {second && <span className="diff-file__note">{second}</span>}
              </button>
            );
          })}
        </div>
        {diff.truncated && <div role="note">Diff truncated at 8 MB — open the worktree for the full change.</div>}
      </>
    );
  }
  return (
    <section className="diff-view" data-recording-block="">
      {body}
      {open !== null && diff.files[open] && (
        <FileDiffViewer
          files={diff.files}
          index={open}
          onIndex={setOpen}
          onClose={() => setOpen(null)}
          baseBranch={diff.baseBranch}
          currentLabel={currentLabel}
        />
      )}
    </section>
  );
}

function FileDiffViewer({
  files,
  index,
  onIndex,
  onClose,
  baseBranch,
  currentLabel,
}: {
  files: DiffFile[];
  index: number;
  onIndex: (index: number) => void;
  onClose: () => void;
  baseBranch: string | null;
  currentLabel: string;
}) {
  const file = files[index];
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
  let body;
  if (file.changeKind === 'binary') body = <div className="muted">Binary file changed</div>;
  else if (file.hunks.length === 0) body = <div className="muted">No content changes</div>;
  else
    body = (
      <table className="diff-table">
        <colgroup>
          <col className="diff-table__no-col" />
          <col />
          <col className="diff-table__no-col" />
          <col />
        </colgroup>
        <thead>
          <tr>
            <th colSpan={2}>{baseBranch ? `${baseBranch} (base)` : 'base'}</th>
            <th colSpan={2}>{currentLabel}</th>
          </tr>
        </thead>
        <tbody>
          {file.hunks.map((hunk, h) => (
            <Fragment key={h}>
              <tr className="diff-table__hunk">
                <td colSpan={4}>{hunk.header}</td>
              </tr>
              {hunkRows(hunk).map((row, r) => (
                <tr key={r} data-new-line={row.right?.lineNo}>
                  <td className="diff-table__no">{row.left?.lineNo ?? ''}</td>
                  <td className="diff-table__text" data-side={row.left ? (row.left.changed ? 'del' : 'same') : 'empty'}>
                    {row.left?.text ?? ''}
                  </td>
                  <td className="diff-table__no">{row.right?.lineNo ?? ''}</td>
                  <td className="diff-table__text" data-side={row.right ? (row.right.changed ? 'add' : 'same') : 'empty'}>
                    {row.right?.text ?? ''}
                  </td>
                </tr>
              ))}
            </Fragment>
          ))}
        </tbody>
      </table>
    );
  return (
    <Modal open onClose={onClose} label={`Changes to ${file.path}`} size="full">
      <div className="diff-viewer" data-recording-block="">
        <header className="diff-viewer__header">
          <strong>{fileLabel(file)}</strong>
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
        <div className="diff-viewer__body">{body}</div>
      </div>
    </Modal>
  );
}
