// Mockups the designer agent wrote: each shown in a sandboxed frame that can run no script and
// reach neither the page nor the network, switched between its versions, and annotated with notes
// pinned onto it (stored as the task's discussions, which the designer reads and resolves).
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';

import { addDiscussion, listDiscussions, resolveDiscussion } from '../../../ipc/commands';
import { errorText } from '../../../ipc/errors';
import { useBackendEvent } from '../../../ipc/events';
import { Button } from '../../../ui/Button';
import type { MockupGroup } from '../../tasks/readers/design';
import { isClosedTask } from '../../tasks/stages';
import { useTaskStore } from '../../tasks/taskStore';
import {
  cachedMockup,
  flipVersion,
  loadMockup,
  MOCKUP_ARTIFACT,
  onMockupChanged,
  pinSectionId,
  pinsFor,
  placeFromClick,
  reloadMockup,
  touchesNotes,
  type DiscussionLike,
  type Pin,
} from './designModel';

// The frame's document loads nothing from anywhere: the agent's HTML is shown, not trusted. The
// empty sandbox already stops scripts, forms, plug-ins and navigation; this policy also stops
// images, styles and fonts that would be fetched from outside.
export const MOCKUP_POLICY = "default-src 'none'; img-src data:; style-src 'unsafe-inline'; font-src data:";

export function frameDocument(html: string): string {
  return `<meta http-equiv="Content-Security-Policy" content="${MOCKUP_POLICY}">${html}`;
}

export function MockupViewer({ taskId, filename, height }: { taskId: string; filename: string; height?: number }) {
  const [html, setHtml] = useState<string | undefined>(() => cachedMockup(taskId, filename));
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    const cached = cachedMockup(taskId, filename);
    setHtml(cached);
    setFailed(false);
    let current = true;
    const release = onMockupChanged(taskId, filename, (text) => {
      setHtml(text);
      setFailed(false);
    });
    if (cached === undefined) {
      loadMockup(taskId, filename).then(
        (text) => current && setHtml(text),
        () => current && setFailed(true),
      );
    } else {
      // Shown at once; the file may have been rewritten while no viewer showed it.
      reloadMockup(taskId, filename).catch(() => undefined);
    }
    return () => {
      current = false;
      release();
    };
  }, [taskId, filename]);
  return (
    <figure className="mockup" style={height ? { ['--mockup-height' as string]: `${height}px` } : undefined}>
      {html !== undefined ? (
        <iframe className="mockup__frame" sandbox="" srcDoc={frameDocument(html)} title={filename} data-recording-block="" />
      ) : failed ? (
        <div className="card card--error" role="alert">
          Could not load {filename}. Regenerate the design to recreate it.
        </div>
      ) : (
        <div className="mockup__skeleton" aria-hidden="true" />
      )}
      <figcaption className="muted">{filename}</figcaption>
    </figure>
  );
}

export function MockupVersionSwitcher({ group, active, onChange }: { group: MockupGroup; active: number; onChange: (version: number) => void }) {
  if (group.versions.length < 2) return null;
  const position = group.versions.findIndex((v) => v.version === active) + 1;
  return (
    <div className="version-switcher">
      <select aria-label={`Versions of ${group.slug}`} className="field__input" value={active} onChange={(event) => onChange(Number(event.target.value))}>
        {group.versions.map((v) => (
          <option key={v.version} value={v.version}>
            v{v.version}
          </option>
        ))}
      </select>
      <span className="muted">
        Version {position} of {group.versions.length}
      </span>
      <Button size="sm" variant="ghost" aria-label={`Flip between the two most recent versions of ${group.slug}`} onClick={() => onChange(flipVersion(group, active))}>
        Flip
      </Button>
    </div>
  );
}

export function MockupAnnotations({ taskId, filename, children }: { taskId: string; filename: string; children: ReactNode }) {
  const [notes, setNotes] = useState<DiscussionLike[]>([]);
  const [loadFailed, setLoadFailed] = useState(false);
  const [annotating, setAnnotating] = useState(false);
  const [composer, setComposer] = useState<{ x: number; y: number } | null>(null);
  const [text, setText] = useState('');
  const [saving, setSaving] = useState(false);
  // The backend's reason a note was not saved (a task closed elsewhere refuses it, for one).
  const [saveFailed, setSaveFailed] = useState<string | null>(null);
  const [openNote, setOpenNote] = useState<string | null>(null);
  const [resolving, setResolving] = useState(false);
  // The backend's reason a resolve was refused, for the note it was asked on.
  const [resolveFailed, setResolveFailed] = useState<{ noteId: string; reason: string } | null>(null);
  const box = useRef<HTMLTextAreaElement>(null);
  // A closed task's notes are read only: they show, but none is added or resolved.
  const closed = useTaskStore((s) => {
    const task = s.tasks[taskId];
    return task ? isClosedTask(task) : false;
  });

  // Reads can overlap (a change named the notes while one was out): only the latest one's answer
  // is shown, so a slow earlier read never puts back what the record no longer says.
  const latestRead = useRef(0);
  const load = useCallback(() => {
    const read = ++latestRead.current;
    listDiscussions(taskId).then(
      (list) => {
        if (read !== latestRead.current) return;
        setNotes(Array.isArray(list) ? (list as DiscussionLike[]) : []);
        setLoadFailed(false);
      },
      () => read === latestRead.current && setLoadFailed(true),
    );
  }, [taskId]);
  useEffect(load, [load]);
  // Notes the designer resolved, or that another window or a collaborator's pull brought, show as
  // the record has them rather than as they were when the mockup opened.
  useBackendEvent<{ paths?: string[] } | null>('fs:quorvel-changed', (payload) => {
    if (touchesNotes(taskId, payload?.paths ?? [])) load();
  });
  useEffect(() => {
    if (composer) box.current?.focus();
  }, [composer]);
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      if (composer) setComposer(null);
      else setOpenNote(null);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [composer]);

  const pins = pinsFor(notes, filename);
  const open = pins.filter((p) => p.note.status !== 'resolved').length;
  const place = (event: React.MouseEvent<HTMLButtonElement>) => {
    const rect = event.currentTarget.getBoundingClientRect();
    // A click from the keyboard carries no pointer position.
    const pointer = event.detail === 0 ? null : { x: event.clientX, y: event.clientY };
    setComposer(placeFromClick(rect, pointer));
    setText('');
    setSaveFailed(null);
    setOpenNote(null);
  };
  const save = async () => {
    if (!composer || text.trim() === '' || saving) return;
    setSaving(true);
    setSaveFailed(null);
    try {
      await addDiscussion({ taskId, artifactPath: MOCKUP_ARTIFACT, sectionId: pinSectionId(filename, composer.x, composer.y), body: text.trim() });
      setComposer(null);
      load();
    } catch (error) {
      setSaveFailed(errorText(error));
    } finally {
      setSaving(false);
    }
  };
  const resolve = async (pin: Pin) => {
    setResolving(true);
    setResolveFailed(null);
    try {
      await resolveDiscussion(taskId, pin.note.id);
      setOpenNote(null);
      load();
    } catch (error) {
      // The note stays open and as it was, with the reason.
      setResolveFailed({ noteId: pin.note.id, reason: errorText(error) });
    } finally {
      setResolving(false);
    }
  };

  return (
    <div className="annotations">
      <div className="annotations__toolbar">
        {!closed && (
          <Button
            size="sm"
            variant={annotating ? 'secondary' : 'ghost'}
            aria-pressed={annotating}
            onClick={() => {
              if (annotating) setComposer(null);
              setOpenNote(null);
              setAnnotating(!annotating);
            }}
          >
            Annotate
          </Button>
        )}
        {annotating && !closed && <span className="muted">Click the mockup to add a note</span>}
        {open > 0 && <span className="muted">{open === 1 ? '1 open note' : `${open} open notes`}</span>}
        {loadFailed && (
          <span role="alert">
            Could not load notes.{' '}
            <button type="button" className="link-button" onClick={load}>
              Retry
            </button>
          </span>
        )}
      </div>
      <div className="annotations__stage">
        {children}
        {annotating && !closed && <button type="button" className="annotations__overlay" aria-label={`Place note on ${filename}`} onClick={place} />}
        {pins.map((pin) => {
          const resolved = pin.note.status === 'resolved';
          return (
            <button
              key={pin.note.id}
              type="button"
              className="annotations__pin"
              data-resolved={resolved || undefined}
              style={{ ['--pin-x' as string]: `${pin.x}%`, ['--pin-y' as string]: `${pin.y}%` }}
              aria-label={`Note ${pin.number}${resolved ? ', resolved' : ''}: ${pin.note.body ?? ''}`}
              onClick={() => {
                setComposer(null);
                setOpenNote(openNote === pin.note.id ? null : pin.note.id);
              }}
            >
              {pin.number}
            </button>
          );
        })}
        {pins
          .filter((pin) => pin.note.id === openNote)
          .map((pin) => (
            <div
              key={pin.note.id}
              role="dialog"
              aria-label={`Note by ${pin.note.authorName ?? ''}`}
              className="annotations__note"
              style={{ ['--pin-x' as string]: `${pin.x}%`, ['--pin-y' as string]: `${pin.y}%` }}
            >
              <p data-recording-block="">{pin.note.body}</p>
              <span className="muted">{pin.note.authorName}</span>
              {pin.note.status === 'resolved' ? (
                <span className="muted">Resolved</span>
              ) : closed ? null : (
                <Button size="sm" variant="secondary" loading={resolving} onClick={() => void resolve(pin)}>
                  Resolve
                </Button>
              )}
              {resolveFailed?.noteId === pin.note.id && (
                <p role="alert" className="field__error">
                  {resolveFailed.reason}
                </p>
              )}
            </div>
          ))}
        {composer && (
          <form
            aria-label="Add note"
            className="annotations__composer"
            style={{ ['--pin-x' as string]: `${composer.x}%`, ['--pin-y' as string]: `${composer.y}%` }}
            onSubmit={(event) => {
              event.preventDefault();
              void save();
            }}
          >
            <textarea ref={box} aria-label="Note text" className="field__input" placeholder="Describe the change..." value={text} onChange={(e) => setText(e.target.value)} />
            {saveFailed && (
              <p role="alert" className="field__error">
                {saveFailed}
              </p>
            )}
            <div className="annotations__actions">
              <Button type="submit" size="sm" disabled={text.trim() === ''} loading={saving}>
                Add note
              </Button>
              <Button size="sm" variant="ghost" onClick={() => setComposer(null)}>
                Cancel
              </Button>
            </div>
          </form>
        )}
      </div>
    </div>
  );
}
