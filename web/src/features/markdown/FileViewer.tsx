// A read-only tab showing one repository file with line numbers and highlighting.
import { useEffect, useRef, useState } from 'react';

import { telemetryTrack, readFileContent } from '../../ipc/commands';
import { errorText } from '../../ipc/errors';
import { useBackendEvent } from '../../ipc/events';
import { showBidiControls, showBidiControlsInHtml } from '../../ui/bidiControls';
import { Icon } from '../../ui/Icon';
import { highlightCodeAsync } from './highlighter';
import { formatSize, languageForPath, languageLabel } from './languages';
import { sanitize } from './render';

export function extensionOf(path: string): string {
  const name = path.split('/').pop() ?? '';
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1);
}

export function FileViewer({ path }: { path: string }) {
  const [text, setText] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [highlighted, setHighlighted] = useState<string>('');
  const [wrap, setWrap] = useState(false);
  const [band, setBand] = useState<number | null>(null);
  const language = languageForPath(path);
  // Bumped when the watcher reports this file changed (an agent's write, a pull, another editor):
  // the file is read again, what is shown staying in place until the new text is in.
  const [changes, setChanges] = useState(0);
  // The path and text on screen; `opened` once its first read has been shown.
  const shown = useRef<{ path: string; text: string | null; opened: boolean } | null>(null);
  const onChange = (payload: { paths?: string[] } | null) => {
    if ((payload?.paths ?? []).some((p) => p === path || p.endsWith(`/${path}`))) setChanges((n) => n + 1);
  };
  useBackendEvent('fs:repo-changed', onChange);
  useBackendEvent('fs:quorvel-changed', onChange);

  useEffect(() => {
    let live = true;
    if (shown.current?.path !== path) {
      shown.current = { path, text: null, opened: false };
      setText(null);
      setError(null);
      setHighlighted('');
      setBand(null);
    }
    readFileContent(path).then(
      (content) => {
        const before = shown.current;
        if (!live || !before || (before.opened && before.text === content)) return;
        const mine = { path, text: content, opened: true };
        shown.current = mine;
        setText(content);
        setError(null);
        setHighlighted('');
        if (!before.opened) telemetryTrack('file.opened', { file_extension: extensionOf(path) }).catch(() => undefined);
        if (language !== 'text') {
          // Kept while this text is the one shown, even when an unchanged re-read came meanwhile.
          void highlightCodeAsync(content, language).then((html) => {
            if (shown.current === mine && html) setHighlighted(sanitize(showBidiControlsInHtml(html)));
          });
        }
      },
      (failure: unknown) => {
        if (!live || !shown.current) return;
        // A file removed meanwhile says so rather than keep showing what it held.
        shown.current = { ...shown.current, text: null };
        setError(errorText(failure));
      },
    );
    return () => {
      live = false;
    };
  }, [path, language, changes]);

  const lines = text === null ? [] : text.split('\n');
  return (
    <div className="file-viewer" data-recording-block="">
      <div className="file-viewer__header">
        <Icon name="file" size="sm" />
        <span className="file-viewer__path">{showBidiControls(path)}</span>
        <button type="button" className="icon-button" aria-label="Copy path" onClick={() => navigator.clipboard?.writeText(path).catch(() => undefined)}>
          <Icon name="copy" size="sm" />
        </button>
        <button
          type="button"
          className="icon-button"
          aria-label="Toggle word wrap"
          title="Word wrap"
          aria-pressed={wrap}
          onClick={() => setWrap((w) => !w)}
        >
          <Icon name="menu" size="sm" />
        </button>
      </div>
      {error !== null ? (
        <div className="empty-state" role="alert">
          <Icon name="error" color="error" />
          {error}
        </div>
      ) : text === null ? (
        <div className="empty-state">Loading...</div>
      ) : (
        <>
          <div className="file-viewer__body">
            <div className="file-viewer__gutter">
              {lines.map((_, i) => (
                <button key={i} type="button" onClick={() => setBand((b) => (b === i + 1 ? null : i + 1))}>
                  {i + 1}
                </button>
              ))}
            </div>
            {band !== null && (
              <div
                className="file-viewer__band"
                style={{
                  top: `calc(var(--space-2) + ${band - 1} * var(--text-code-line-height) * var(--text-code-size))`,
                  height: 'calc(var(--text-code-line-height) * var(--text-code-size))',
                }}
              />
            )}
            {highlighted ? (
              <div className="file-viewer__code" data-wrap={wrap || undefined} dangerouslySetInnerHTML={{ __html: highlighted }} />
            ) : (
              <pre className="file-viewer__code" data-wrap={wrap || undefined}>
                {showBidiControls(text ?? '')}
              </pre>
            )}
          </div>
          <div className="file-viewer__status">
            <span>{languageLabel(language)}</span>
            <span>{lines.length === 1 ? '1 line' : `${lines.length} lines`}</span>
            <span>{formatSize(new TextEncoder().encode(text).length)}</span>
          </div>
        </>
      )}
    </div>
  );
}
export default FileViewer;
