// A read-only tab showing one repository file with line numbers and highlighting.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';

import { telemetryTrack, readFileContent } from '../../ipc/commands';
import { errorText } from '../../ipc/errors';
import { useBackendEvent } from '../../ipc/events';
import { showBidiControls, showBidiControlsInHtml } from '../../ui/bidiControls';
import { Icon } from '../../ui/Icon';
import { useRowBand } from '../../ui/rowWindow';
import { highlightCodeAsync } from './highlighter';
import { formatSize, languageForPath, languageLabel } from './languages';
import { sanitize } from './render';

export function extensionOf(path: string): string {
  const name = path.split('/').pop() ?? '';
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1);
}

// A line's height before one is measured: the code's line height times its size.
const LINE_HEIGHT = 19.5;
// Line numbers drawn beyond those in view, above and below.
const GUTTER_OVERSCAN = 40;

// The line numbers, each a button that marks its line. Only those in or near view are drawn, the
// rest stand as space of their height: a file of a hundred thousand short lines drew as many
// buttons and held the window for seconds. The gutter is as wide as the largest number.
function Gutter({ count, onPick }: { count: number; onPick: (line: number) => void }) {
  const gutter = useRef<HTMLDivElement>(null);
  const [lineHeight, setLineHeight] = useState(LINE_HEIGHT);
  const indexAt = useCallback((y: number) => Math.min(count - 1, Math.floor(y / lineHeight)), [count, lineHeight]);
  const { start, end } = useRowBand(gutter, count, indexAt, GUTTER_OVERSCAN);
  useLayoutEffect(() => {
    const measured = gutter.current?.querySelector('button')?.getBoundingClientRect().height ?? 0;
    if (measured > 0 && Math.abs(measured - lineHeight) > 0.01) setLineHeight(measured);
  }, [start, end, lineHeight]);
  const numbers = [];
  for (let i = start; i < end; i += 1)
    numbers.push(
      <button key={i} type="button" onClick={() => onPick(i + 1)}>
        {i + 1}
      </button>,
    );
  return (
    <div className="file-viewer__gutter" ref={gutter} style={{ width: `calc(${String(count).length}ch + 2 * var(--space-3))` }}>
      {start > 0 && <div aria-hidden="true" style={{ height: start * lineHeight, flex: 'none' }} />}
      {numbers}
      {end < count && <div aria-hidden="true" style={{ height: (count - end) * lineHeight, flex: 'none' }} />}
    </div>
  );
}

function countLines(text: string): number {
  let count = 1;
  for (let at = text.indexOf('\n'); at >= 0; at = text.indexOf('\n', at + 1)) count += 1;
  return count;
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

  const lineCount = text === null ? 0 : countLines(text);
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
            <Gutter count={lineCount} onPick={(line) => setBand((b) => (b === line ? null : line))} />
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
            <span>{lineCount === 1 ? '1 line' : `${lineCount} lines`}</span>
            <span>{formatSize(new TextEncoder().encode(text).length)}</span>
          </div>
        </>
      )}
    </div>
  );
}
export default FileViewer;
