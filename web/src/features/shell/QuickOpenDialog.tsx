// Quick open: type part of a file name or path, pick a match, and the file opens in a tab.
import { useEffect, useRef, useState } from 'react';

import { useAppStore } from '../../app/stores/appStore';
import { searchFiles } from '../../ipc/commands';
import { errorText } from '../../ipc/errors';
import type { FileMatch } from '../../ipc/types';
import { useModalDialog } from '../../ui/Modal';
import './overlays.css';

export const SEARCH_DELAY_MS = 30;

export interface Run {
  text: string;
  marked: boolean;
}

// Cuts a text into runs of marked and unmarked characters. `offset` is where the text starts in
// the matched path (the name sits at the path's end), so path position p marks text[p - offset].
export function markRuns(text: string, matchIndices: number[], offset = 0): Run[] {
  const marked = new Set<number>();
  for (const p of matchIndices) {
    const i = p - offset;
    if (i >= 0 && i < text.length) marked.add(i);
  }
  if (marked.size === 0) return [{ text, marked: false }];
  const runs: Run[] = [];
  for (let i = 0; i < text.length; i += 1) {
    const on = marked.has(i);
    const last = runs[runs.length - 1];
    if (last && last.marked === on) last.text += text[i];
    else runs.push({ text: text[i], marked: on });
  }
  return runs;
}

// The backend counts match offsets in UTF-8 bytes of the path; a string here is indexed by UTF-16
// unit. Each offset that starts a character becomes that character's unit(s) (both halves of a
// surrogate pair), so a match on "é" or an emoji marks the whole character and nothing after it.
export function utf8ToUnits(path: string, byteOffsets: number[]): number[] {
  const wanted = new Set(byteOffsets);
  const units: number[] = [];
  let bytes = 0;
  let unit = 0;
  for (const char of path) {
    if (wanted.has(bytes)) {
      units.push(unit);
      if (char.length === 2) units.push(unit + 1);
    }
    const code = char.codePointAt(0) ?? 0;
    bytes += code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
    unit += char.length;
  }
  return units;
}

// Arrow keys move the highlight round the list; with no result it stays at 0.
export function moveHighlight(current: number, count: number, step: 1 | -1): number {
  if (count === 0) return 0;
  return (current + step + count) % count;
}

function Marked({ text, indices, offset }: { text: string; indices: number[]; offset: number }) {
  return (
    <>
      {markRuns(text, indices, offset).map((run, i) => (run.marked ? <mark key={i}>{run.text}</mark> : <span key={i}>{run.text}</span>))}
    </>
  );
}

export function QuickOpenDialog() {
  const open = useAppStore((s) => s.quickOpenOpen);
  if (!open) return null;
  return <OpenQuickOpen />;
}

function OpenQuickOpen() {
  const closeQuickOpen = useAppStore((s) => s.closeQuickOpen);
  const [query, setQuery] = useState('');
  const [results, setResults] = useState<FileMatch[]>([]);
  const [highlight, setHighlight] = useState(0);
  const [failure, setFailure] = useState<string | null>(null);
  const dialog = useRef<HTMLDialogElement>(null);
  const input = useRef<HTMLInputElement>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const list = useRef<HTMLUListElement>(null);
  // The query the list is for: a search answered after the text changed is not shown.
  const latest = useRef('');

  useModalDialog(dialog, () => input.current?.focus());
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );

  useEffect(() => {
    list.current?.querySelector<HTMLElement>('[aria-selected="true"]')?.scrollIntoView?.({ block: 'nearest' });
  }, [highlight, results]);

  const onType = (text: string) => {
    setQuery(text);
    latest.current = text;
    setHighlight(0);
    setFailure(null);
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    if (text === '') {
      setResults([]);
      return;
    }
    timer.current = setTimeout(() => {
      timer.current = null;
      searchFiles(text).then(
        (found) => {
          if (latest.current === text) setResults(found ?? []);
        },
        (error) => {
          if (latest.current !== text) return;
          setResults([]);
          setFailure(errorText(error));
        },
      );
    }, SEARCH_DELAY_MS);
  };

  const choose = (match: FileMatch | undefined) => {
    if (!match) return;
    useAppStore.getState().openTab({ id: match.path, title: match.name, type: 'file' });
    closeQuickOpen();
  };

  return (
    <dialog
      ref={dialog}
      className="modal quick-open"
      aria-label="Quick open"
      onCancel={(event) => {
        event.preventDefault();
        closeQuickOpen();
      }}
      onClick={(event) => {
        if (event.target === dialog.current) closeQuickOpen();
      }}
      onKeyDown={(event) => {
        if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
          event.preventDefault();
          setHighlight((h) => moveHighlight(h, results.length, event.key === 'ArrowDown' ? 1 : -1));
        } else if (event.key === 'Enter') {
          event.preventDefault();
          choose(results[highlight]);
        } else if (event.key === 'Escape') {
          event.preventDefault();
          event.stopPropagation();
          closeQuickOpen();
        }
      }}
    >
      <div className="quick-open__content">
        <input
          ref={input}
          className="field__input quick-open__input"
          placeholder="Type to search files..."
          aria-label="Search files"
          autoComplete="off"
          spellCheck={false}
          value={query}
          onChange={(e) => onType(e.target.value)}
        />
        {failure !== null ? (
          <p className="field__error quick-open__empty" role="alert">
            {failure}
          </p>
        ) : (
          query !== '' && results.length === 0 && <p className="muted quick-open__empty">No files found</p>
        )}
        {results.length > 0 && (
          <ul ref={list} className="quick-open__results" role="listbox" aria-label="Files" data-recording-block="">
            {results.map((match, i) => {
              const marked = utf8ToUnits(match.path, match.matchIndices);
              return (
                <li
                  key={match.path}
                  role="option"
                  aria-selected={i === highlight}
                  className="quick-open__result"
                  onMouseDown={(e) => e.preventDefault()}
                  onClick={() => choose(match)}
                >
                  <span className="quick-open__name">
                    <Marked text={match.name} indices={marked} offset={match.path.length - match.name.length} />
                  </span>
                  <span className="quick-open__path muted">
                    <Marked text={match.path} indices={marked} offset={0} />
                  </span>
                </li>
              );
            })}
          </ul>
        )}
      </div>
    </dialog>
  );
}
