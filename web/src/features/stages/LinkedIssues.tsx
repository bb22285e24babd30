// Issues from outside trackers linked to a task: badges, the list popover and the link form.
import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { createPortal } from 'react-dom';

import { errorText } from '../../ipc/errors';
import { Button } from '../../ui/Button';
import { Icon } from '../../ui/Icon';
import { LINK_SYSTEMS, systemLabel } from './scopeModel';

export interface LinkedIssue {
  system: string;
  id: string;
  url?: string | null;
  title?: string | null;
}

const GAP = 8;

function usePopoverPlacement(anchor: RefObject<HTMLElement | null>, popover: RefObject<HTMLElement | null>, deps: unknown[]) {
  const [place, setPlace] = useState<{ top: number; left: number } | null>(null);
  useLayoutEffect(() => {
    const a = anchor.current?.getBoundingClientRect();
    const p = popover.current?.getBoundingClientRect();
    if (!a || !p) return;
    let top = a.bottom + GAP;
    let left = a.left;
    if (top + p.height > window.innerHeight - GAP) top = a.top - GAP - p.height;
    if (left + p.width > window.innerWidth - GAP) left = window.innerWidth - GAP - p.width;
    setPlace({ top: Math.max(GAP, top), left: Math.max(GAP, left) });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, deps);
  return place;
}

function useDismiss(open: boolean, close: () => void, inside: RefObject<HTMLElement | null>[]) {
  const closeRef = useRef(close);
  closeRef.current = close;
  useEffect(() => {
    if (!open) return undefined;
    const onDown = (event: MouseEvent) => {
      if (!inside.some((r) => r.current?.contains(event.target as Node))) closeRef.current();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') closeRef.current();
    };
    const onScroll = () => closeRef.current();
    document.addEventListener('mousedown', onDown);
    document.addEventListener('keydown', onKey);
    document.addEventListener('scroll', onScroll, true);
    window.addEventListener('resize', onScroll);
    return () => {
      document.removeEventListener('mousedown', onDown);
      document.removeEventListener('keydown', onKey);
      document.removeEventListener('scroll', onScroll, true);
      window.removeEventListener('resize', onScroll);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);
}

export function IssueBadge({ issue }: { issue: LinkedIssue }) {
  const title = issue.title?.trim() ? issue.title : '';
  const inner = (
    <>
      <span className="linked-issue__system">{systemLabel(issue.system)}</span>
      <span>{issue.id}</span>
      {title && <span data-recording-block=""> — {title}</span>}
      {issue.url && <Icon name="external" size="sm" />}
    </>
  );
  return issue.url && /^https?:\/\//i.test(issue.url) ? (
    <a className="linked-issue" href={issue.url} target="_blank" rel="noopener noreferrer" title={title || undefined}>
      {inner}
    </a>
  ) : (
    <span className="linked-issue" title={title || undefined}>
      {inner}
    </span>
  );
}

function IssueRow({ issue, onRemove }: { issue: LinkedIssue; onRemove: (issue: LinkedIssue) => void }) {
  return (
    <span style={{ display: 'inline-flex', alignItems: 'center', gap: 2 }}>
      <IssueBadge issue={issue} />
      <button type="button" className="icon-button" aria-label={`Remove linked issue ${issue.system} ${issue.id}`} onClick={() => onRemove(issue)}>
        <Icon name="close" size="sm" />
      </button>
    </span>
  );
}

export function LinkedIssueList({ issues, onRemove }: { issues: LinkedIssue[]; onRemove: (issue: LinkedIssue) => void }) {
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const popover = useRef<HTMLDivElement>(null);
  const place = usePopoverPlacement(button, popover, [open, issues.length]);
  useDismiss(open, () => {
    setOpen(false);
    button.current?.focus();
  }, [button, popover]);
  useEffect(() => {
    if (issues.length < 3) setOpen(false);
  }, [issues.length]);

  if (issues.length === 0) return null;
  if (issues.length < 3) {
    return (
      <span style={{ display: 'inline-flex', gap: 4 }}>
        {issues.map((issue) => (
          <IssueRow key={`${issue.system}-${issue.id}`} issue={issue} onRemove={onRemove} />
        ))}
      </span>
    );
  }
  return (
    <>
      <button
        ref={button}
        type="button"
        className="btn btn--ghost btn--sm"
        aria-expanded={open}
        aria-haspopup="true"
        aria-label={`${issues.length} linked issues`}
        onClick={() => setOpen((v) => !v)}
      >
        {issues.length} linked
        <Icon name={open ? 'chevron-up' : 'chevron-dn'} size="sm" color="inherit" />
      </button>
      {open &&
        createPortal(
          <div ref={popover} className="popover" role="dialog" aria-label="Linked issues" style={place ?? { visibility: 'hidden' }}>
            {issues.map((issue) => (
              <div key={`${issue.system}-${issue.id}`}>
                <IssueRow issue={issue} onRemove={onRemove} />
              </div>
            ))}
          </div>,
          document.body,
        )}
    </>
  );
}

export function LinkIssueForm({
  anchor,
  onClose,
  onLink,
}: {
  anchor: RefObject<HTMLElement | null>;
  onClose: () => void;
  // Rejects with the backend's refusal, which the form shows.
  onLink: (input: { system: string; issueId: string; url: string | null; title: string | null }) => Promise<void>;
}) {
  const form = useRef<HTMLFormElement>(null);
  const [system, setSystem] = useState('linear');
  const [issueId, setIssueId] = useState('');
  const [url, setUrl] = useState('');
  const [title, setTitle] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const place = usePopoverPlacement(anchor, form, []);
  useDismiss(true, onClose, [form]);

  const submit = async () => {
    const id = issueId.trim();
    if (!id) {
      setError('Issue ID is required');
      return;
    }
    setBusy(true);
    setError(null);
    try {
      await onLink({ system, issueId: id, url: url.trim() || null, title: title.trim() || null });
      onClose();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  };

  return createPortal(
    <form
      ref={form}
      className="popover"
      role="dialog"
      aria-label="Link external issue"
      style={place ?? { visibility: 'hidden' }}
      onSubmit={(event) => {
        event.preventDefault();
        void submit();
      }}
    >
      <label className="form-label" htmlFor="link-issue-system">
        System
      </label>
      <select id="link-issue-system" className="field__input" autoFocus value={system} onChange={(e) => setSystem(e.target.value)}>
        {LINK_SYSTEMS.map((s) => (
          <option key={s.value} value={s.value}>
            {s.label}
          </option>
        ))}
      </select>
      <label className="form-label" htmlFor="link-issue-id">
        Issue ID
      </label>
      <input
        id="link-issue-id"
        className="field__input"
        placeholder="QRV-144"
        value={issueId}
        aria-invalid={error ? true : undefined}
        onChange={(e) => {
          setIssueId(e.target.value);
          setError(null);
        }}
      />
      {error && (
        <p className="field__error" role="alert">
          {error}
        </p>
      )}
      <label className="form-label" htmlFor="link-issue-url">
        URL (optional)
      </label>
      <input id="link-issue-url" className="field__input" placeholder="https://..." value={url} onChange={(e) => setUrl(e.target.value)} />
      <label className="form-label" htmlFor="link-issue-title">
        Title (optional)
      </label>
      <input id="link-issue-title" className="field__input" placeholder="Issue title" value={title} onChange={(e) => setTitle(e.target.value)} />
      <div className="modal__actions">
        <Button variant="ghost" size="sm" onClick={onClose}>
          Cancel
        </Button>
        <Button type="submit" size="sm" disabled={busy}>
          {busy ? 'Linking...' : 'Link Issue'}
        </Button>
      </div>
    </form>,
    document.body,
  );
}
