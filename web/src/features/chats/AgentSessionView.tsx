// The screen of one chat or build: a title bar (rename, live state, stop and resume), an error
// banner, the session's terminal and a side panel. A record that already had a session does not
// start a new one when its view opens: the builder resumes it.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import type { Terminal } from '@xterm/xterm';

import { errorText } from '../../ipc/errors';
import { Button } from '../../ui/Button';
import { Badge } from '../../ui/controls';
import { Icon, type IconName } from '../../ui/Icon';
import type { PeerAtWork } from '../project/peersStore';
import { PooledTerminalView } from '../terminal/PooledTerminalView';
import { useTerminalSession } from '../terminal/useTerminalSession';

export interface SessionKind {
  noun: 'chat' | 'build';
  icon: IconName;
  start: (id: string, resumeSessionId: string | null) => Promise<{ sessionId: string }>;
  noResumeText: string;
}

export interface SessionRecordView {
  title: string;
  lastSessionId: string | null;
  pendingResume: boolean;
}

function TitleButton({ kind, title, onRename }: { kind: SessionKind; title: string; onRename: (title: string) => void }) {
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState(title);
  const input = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (editing) input.current?.select();
  }, [editing]);

  const save = () => {
    const next = (input.current?.value ?? draft).trim();
    setEditing(false);
    if (next && next !== title) onRename(next);
  };

  if (!editing) {
    return (
      <button
        type="button"
        className="session-bar__title"
        aria-label={`Rename ${kind.noun} — current name "${title}"`}
        title="Click to rename"
        onClick={() => {
          setDraft(title);
          setEditing(true);
        }}
      >
        {title}
      </button>
    );
  }
  return (
    <span className="session-bar__rename">
      <input
        ref={input}
        autoFocus
        className="field__input"
        aria-label={`Rename ${kind.noun}`}
        value={draft}
        onChange={(e) => setDraft(e.target.value)}
        onBlur={save}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            save();
          } else if (e.key === 'Escape') {
            e.preventDefault();
            e.stopPropagation();
            setEditing(false);
          }
        }}
      />
      <button
        type="button"
        className="icon-button"
        aria-label={`Save ${kind.noun} name`}
        title="Save (Enter)"
        onMouseDown={(e) => {
          e.preventDefault();
          save();
        }}
      >
        <Icon name="check" />
      </button>
    </span>
  );
}

export function AgentSessionView({
  kind,
  id,
  record,
  live,
  elsewhere = null,
  getClaudeSessionId,
  setClaudeSessionId,
  clearPendingResume,
  onRename,
  side,
}: {
  kind: SessionKind;
  id: string;
  record: SessionRecordView;
  live: boolean;
  // Another window of this project runs the session's agent: it is continued there, not here.
  elsewhere?: PeerAtWork | null;
  getClaudeSessionId: () => string | null;
  setClaudeSessionId: (claudeSessionId: string) => void;
  clearPendingResume: () => void;
  // Rejects when the backend refused the new name (the view has put the old one back).
  onRename: (title: string) => Promise<void>;
  side: ReactNode;
}) {
  const [terminal, setTerminal] = useState<Terminal | null>(null);
  const [starting, setStarting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const binding = useTerminalSession({ taskId: id, terminal, onAgentSessionId: setClaudeSessionId });
  const register = binding.register;
  const firstStartDone = useRef(false);
  // A chat or build started just now (not one reopened) puts the keyboard in its terminal, where
  // the builder types next.
  const focusWhenReady = useRef(!record.lastSessionId);
  useEffect(() => {
    if (!terminal || !focusWhenReady.current) return;
    focusWhenReady.current = false;
    terminal.focus();
  }, [terminal]);

  const run = useCallback(
    async (resumeId: string | null) => {
      setStarting(true);
      setError(null);
      try {
        const { sessionId } = await kind.start(id, resumeId);
        register(sessionId, kind.noun);
        return true;
      } catch (failure) {
        setError(errorText(failure));
        return false;
      } finally {
        setStarting(false);
      }
    },
    [id, kind, register],
  );

  const resume = useCallback(() => {
    const claudeId = getClaudeSessionId();
    if (!claudeId) {
      setError(kind.noResumeText);
      return;
    }
    void run(claudeId);
  }, [getClaudeSessionId, kind, run]);

  // The first time the view sees its record; a failed start is tried again on the next change.
  useEffect(() => {
    if (firstStartDone.current) return;
    firstStartDone.current = true;
    if (record.lastSessionId) return;
    void run(null).then((ok) => {
      if (!ok) firstStartDone.current = false;
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [record]);

  // A resume asked for from the sidebar.
  useEffect(() => {
    if (!record.pendingResume) return;
    clearPendingResume();
    if (!live && !elsewhere) resume();
  }, [record.pendingResume, live, elsewhere, clearPendingResume, resume]);
  const liveElsewhere = !live && elsewhere !== null;

  const ignore = () => undefined;
  const rename = (title: string) => void onRename(title).catch((failure) => setError(`Could not rename the ${kind.noun}: ${errorText(failure)}`));
  return (
    <div className="session-view" data-session-kind={kind.noun}>
      <div className="session-bar" data-recording-allow>
        <Icon name={kind.icon} />
        <TitleButton kind={kind} title={record.title} onRename={rename} />
        {starting && !live && <Badge>Starting</Badge>}
        {live && (
          <Badge variant="success">
            <span className="session-bar__dot" aria-hidden="true" />
            Live
          </Badge>
        )}
        {liveElsewhere && (
          <Badge variant="success">
            <span className="session-bar__dot" aria-hidden="true" />
            {elsewhere.displayName ? `Live in another window (${elsewhere.displayName})` : 'Live in another window'}
          </Badge>
        )}
        <span className="session-bar__spacer" />
        {live && (
          <Button variant="secondary" size="sm" aria-label={`Stop ${kind.noun} session`} onClick={() => void binding.abort().catch((e) => setError(errorText(e)))}>
            Stop
          </Button>
        )}
        {!live && !liveElsewhere && !starting && record.lastSessionId && (
          <Button variant="accent" size="sm" aria-label={`Resume ${kind.noun} session`} onClick={resume}>
            Resume
          </Button>
        )}
      </div>
      {error && (
        <div className="session-view__error" role="alert">
          {error}
        </div>
      )}
      <div className="session-view__body">
        <div className="session-view__terminal" data-recording-block>
          <PooledTerminalView
            paneId={id}
            autoFocus={false}
            onData={(data) => void binding.write(data).catch(ignore)}
            onResize={(cols, rows) => void binding.resize(cols, rows).catch(ignore)}
            onTerminalReady={setTerminal}
            onTerminalDispose={() => setTerminal(null)}
          />
        </div>
        {side}
      </div>
    </div>
  );
}
