// The sync orchestrator's recent outcomes, newest first, read again at every opening and as the
// sync records more.
import { useCallback, useEffect, useRef, useState } from 'react';

import { touchesRecord } from '../../app/recordPaths';
import { toastError } from '../../app/stores/toastStore';
import { getSyncLog } from '../../ipc/commands';
import { errorText } from '../../ipc/errors';
import { useBackendEvent } from '../../ipc/events';
import { Button } from '../../ui/Button';
import { Badge } from '../../ui/controls';
import { useFocusOnOpen } from '../../ui/focusOnOpen';
import { Modal } from '../../ui/Modal';
import { outcomeDetail, outcomeVariant, visibleLogEntries, type SyncLogEntry } from './settingsModel';

export function SyncLogDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  return (
    <Modal open={open} label="Sync log" size="wide" onClose={onClose}>
      <OpenSyncLog onClose={onClose} />
    </Modal>
  );
}

function OpenSyncLog({ onClose }: { onClose: () => void }) {
  const [entries, setEntries] = useState<SyncLogEntry[] | null>(null);
  // Entries read, hidden ones included: up-to-date checks are recorded on every poll.
  const [read, setRead] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const close = useRef<HTMLButtonElement>(null);
  useFocusOnOpen(true, close);

  // Read at opening, and again whenever the sync records an outcome while the log is open; only
  // the newest read is shown.
  const reads = useRef(0);
  const load = useCallback(() => {
    const asked = ++reads.current;
    getSyncLog(50).then(
      (list) => {
        if (asked !== reads.current) return;
        setError(null);
        setRead(list.length);
        setEntries(visibleLogEntries(list as SyncLogEntry[]));
      },
      (e) => {
        if (asked !== reads.current) return;
        setError(errorText(e));
        toastError(errorText(e));
      },
    );
  }, []);
  useEffect(() => {
    load();
    return () => {
      reads.current += 1;
    };
  }, [load]);
  useBackendEvent<{ paths?: string[] } | null>('fs:quorvel-changed', (payload) => {
    if (touchesRecord(payload?.paths ?? [], 'sync-log.json')) load();
  });

  return (
    <>
      <h2 className="modal__title">Sync log</h2>
      <p className="field__hint">
        The 50 most recent outcomes from the sync orchestrator. Reads from <code>.quorvel/sync-log.json</code>.
      </p>
      <div className="settings__log">
        {error ? (
          <p role="alert" className="field__error">
            {error}
          </p>
        ) : entries === null ? (
          <p>Loading...</p>
        ) : entries.length === 0 ? (
          <p>{read === 0 ? 'No outcomes recorded yet.' : 'Nothing to show: the recent outcomes are all "already up to date".'}</p>
        ) : (
          <table className="settings__log-table">
            <thead>
              <tr>
                <th>Outcome</th>
                <th>Detail</th>
                <th>At</th>
              </tr>
            </thead>
            <tbody>
              {entries.map((entry, i) => (
                <tr key={i}>
                  <td>
                    <Badge variant={outcomeVariant(entry.kind)}>{entry.kind}</Badge>
                  </td>
                  <td>{outcomeDetail(entry)}</td>
                  <td>{entry.at ?? ''}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </div>
      <div className="modal__actions">
        <Button ref={close} variant="secondary" onClick={onClose}>
          Close
        </Button>
      </div>
    </>
  );
}
