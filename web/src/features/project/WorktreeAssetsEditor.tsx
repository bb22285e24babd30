// Edits a list of local-only paths copied into every new task worktree: add, rename, remove, with
// validation, a mark for paths that do not exist yet and a tag for paths the scan detected. The
// owner saves each new list.
import { useEffect, useRef, useState } from 'react';

import { pathExists } from '../../ipc/commands';
import { Button } from '../../ui/Button';
import { Icon } from '../../ui/Icon';

export type DetectionState = 'ready' | 'loading' | 'failed';

export interface WorktreeAssetsEditorProps {
  value: string[];
  onChange: (next: string[]) => void;
  disabled?: boolean;
  detectedPaths?: string[];
  detectionState?: DetectionState;
}

export function validateAssetPath(draft: string): string | null {
  const path = draft.trim();
  if (path === '') return null;
  if (path.startsWith('/')) return 'Enter a path relative to the repo root (no leading "/").';
  if (path.split('/').some((segment) => segment === '..')) return 'Path cannot contain "..".';
  return null;
}

interface Edit {
  target: number | 'new';
  draft: string;
  error: string | null;
}

export function WorktreeAssetsEditor({
  value,
  onChange,
  disabled = false,
  detectedPaths,
  detectionState = 'ready',
}: WorktreeAssetsEditorProps) {
  const [edit, setEdit] = useState<Edit | null>(null);
  const [missing, setMissing] = useState<Record<string, boolean>>({});
  const input = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (edit) input.current?.focus();
  }, [edit?.target]); // eslint-disable-line react-hooks/exhaustive-deps

  const check = (path: string) => {
    pathExists(path).then(
      (r) => setMissing((m) => ({ ...m, [path]: !r.exists })),
      () => setMissing((m) => ({ ...m, [path]: false })),
    );
  };

  const commit = () => {
    if (!edit) return;
    const error = validateAssetPath(edit.draft);
    if (error) {
      setEdit({ ...edit, error });
      return;
    }
    const path = edit.draft.trim();
    setEdit(null);
    if (path === '') return;
    if (edit.target === 'new') {
      if (value.includes(path)) return;
      onChange([...value, path]);
      check(path);
      return;
    }
    const index = edit.target;
    if (value[index] === path || value.includes(path)) return;
    onChange(value.map((p, i) => (i === index ? path : p)));
    check(path);
  };

  const field = (
    <input
      ref={input}
      className="field__input"
      value={edit?.draft ?? ''}
      placeholder="path/relative/to/repo-root"
      aria-label="Worktree asset path"
      aria-invalid={edit?.error ? true : undefined}
      aria-describedby={edit?.error ? 'worktree-asset-error' : undefined}
      onChange={(e) => edit && setEdit({ ...edit, draft: e.target.value, error: null })}
      onKeyDown={(e) => {
        if (e.key === 'Enter') {
          e.preventDefault();
          commit();
        } else if (e.key === 'Escape') {
          e.preventDefault();
          e.stopPropagation();
          setEdit(null);
        }
      }}
      onBlur={commit}
    />
  );

  const anyMissing = value.some((p) => missing[p]);
  return (
    <div className="assets-editor">
      <p className="muted">Local-only files copied into each worktree so it can be run and tested.</p>
      {value.length > 0 || edit?.target === 'new' ? (
        <ul className="assets-editor__list">
          {value.map((path, index) => (
            <li key={path} className="assets-editor__row">
              {edit?.target === index ? (
                field
              ) : (
                <>
                  <button
                    type="button"
                    className="assets-editor__path"
                    disabled={disabled}
                    onClick={() => !disabled && setEdit({ target: index, draft: path, error: null })}
                  >
                    <code>{path}</code>
                    {missing[path] && <span aria-hidden="true">*</span>}
                  </button>
                  {detectedPaths?.includes(path) && <span className="badge">detected</span>}
                  <button
                    type="button"
                    className="btn btn--ghost btn--sm"
                    aria-label={`Remove ${path}`}
                    disabled={disabled}
                    onClick={() => !disabled && onChange(value.filter((_, i) => i !== index))}
                  >
                    <Icon name="close" size="sm" />
                  </button>
                </>
              )}
            </li>
          ))}
          {edit?.target === 'new' && <li className="assets-editor__row">{field}</li>}
        </ul>
      ) : (
        <p className="muted">
          {detectionState === 'loading' ? (
            'Detecting files to carry over...'
          ) : detectionState === 'failed' ? (
            "quorvel couldn't detect files this time. Add any local-only files your project needs below, or do it later in Settings."
          ) : (
            <>
              No files configured yet. New worktrees start clean. A gitignored <code>.env</code> at the project root is
              still carried over automatically if one exists.
            </>
          )}
        </p>
      )}
      {anyMissing && <p className="muted">* Not found yet — copied if it exists when a worktree is created.</p>}
      {edit?.error && (
        <p id="worktree-asset-error" role="alert" className="field__error">
          {edit.error}
        </p>
      )}
      {edit?.target !== 'new' && (
        <Button
          variant="ghost"
          size="sm"
          disabled={disabled}
          onClick={() => !disabled && setEdit({ target: 'new', draft: '', error: null })}
        >
          <Icon name="add" size="sm" /> Add file or folder
        </Button>
      )}
      <p role="note" className="assets-editor__note">
        These files and folders are copied into each worktree so you can run and test there. They are never committed —
        your <code>.gitignore</code> keeps them out of version control — and they are deleted when the task is completed
        or deleted.
      </p>
    </div>
  );
}
