// What the chat and build stores share: a record's agent CLI session id kept in local storage so
// that it can be resumed after a reload, the map of sessions that run now, and commands sent in the
// background whose failures are logged and reported. Only a change the builder sees by name (a
// rename, a promotion noted on a chat) is put back when the backend refuses it.
import { reportError } from '../../app/observability/crashReporter';
import { nowTimestamp } from '../../app/observability/timestamps';
import { readStorage, removeStorage, writeStorage } from '../../app/stores/storage';
import { errorText } from '../../ipc/errors';

export type RecordArea = 'chats' | 'builds';

export interface ActiveSession {
  sessionId: string;
  startedAt: string;
}

export type ActiveSessions = Record<string, ActiveSession>;

function logFailure(area: RecordArea, name: string, error: unknown): void {
  console.error(`[${area}] IPC ${name} failed: ${errorText(error)}`);
  reportError({ category: `${area}.ipc.${name}` }, error);
}

export function sendInBackground(area: RecordArea, name: string, call: () => Promise<unknown>): void {
  const fail = (error: unknown) => logFailure(area, name, error);
  try {
    call().catch(fail);
  } catch (error) {
    fail(error);
  }
}

// A change already shown, sent like the others; when the backend refuses it, `restore` puts back
// what was shown before and the failure is handed on for the screen to say.
export async function sendOrRestore(area: RecordArea, name: string, call: () => Promise<unknown>, restore: () => void): Promise<void> {
  try {
    await call();
  } catch (error) {
    logFailure(area, name, error);
    restore();
    throw error;
  }
}

// A record taken off the screen at once and deleted in the background; when the backend refuses,
// the record comes back (unless one of its id arrived meanwhile) with the agent CLI session id it
// had kept, and the failure is handed on for the screen to say.
export async function removeOrRestore(area: RecordArea, name: string, id: string, call: () => Promise<unknown>, restore: (agentSessionId: string | null) => void): Promise<void> {
  const agentSessionId = storedAgentSessionId(area, id);
  forgetAgentSessionId(area, id);
  await sendOrRestore(area, name, call, () => {
    restore(agentSessionId);
    if (agentSessionId && !storedAgentSessionId(area, id)) storeAgentSessionId(area, id, agentSessionId);
  });
}

export function agentSessionKey(area: RecordArea, id: string): string {
  return `quorvel:${area === 'chats' ? 'chat' : 'build'}-claude-session:${id}`;
}

export function storedAgentSessionId(area: RecordArea, id: string): string | null {
  return readStorage(agentSessionKey(area, id)) || null;
}

export function storeAgentSessionId(area: RecordArea, id: string, sessionId: string): void {
  writeStorage(agentSessionKey(area, id), sessionId);
}

export function forgetAgentSessionId(area: RecordArea, id: string): void {
  removeStorage(agentSessionKey(area, id));
}

export function withActive(active: ActiveSessions, id: string, sessionId: string, startedAt?: string): ActiveSessions {
  return { ...active, [id]: { sessionId, startedAt: startedAt ?? nowTimestamp() } };
}

export function ownerOfSession(active: ActiveSessions, sessionId: string): string | null {
  for (const [id, entry] of Object.entries(active)) if (entry.sessionId === sessionId) return id;
  return null;
}

// The fields every chat and build record starts with.
export interface SessionRecordBase {
  tabId: string;
  lastSessionId: string | null;
  claudeSessionId: string | null;
  title: string;
  createdAt: string;
  userRenamed: boolean;
  pendingResume: boolean;
}

export function newRecordBase(tabId: string, title: string): SessionRecordBase {
  return { tabId, lastSessionId: null, claudeSessionId: null, title, createdAt: new Date().toISOString(), userRenamed: false, pendingResume: false };
}

// What is stored of a record: everything but the page's own resume request.
export function storedForm<T extends { pendingResume: boolean }>(record: T): Omit<T, 'pendingResume'> {
  const { pendingResume: _, ...stored } = record;
  return stored;
}

// The map with one known record changed, or the same map for an unknown id.
export function patched<T>(map: Record<string, T>, id: string, change: Partial<T>): Record<string, T> {
  return map[id] ? { ...map, [id]: { ...map[id], ...change } } : map;
}

// The agent CLI's own session id, captured from the terminal: kept in local storage as well, so that
// a chat or build the backend has not yet written can still be resumed after a reload.
export function adoptAgentSessionId(
  area: RecordArea,
  id: string,
  sessionId: string,
  record: { claudeSessionId: string | null } | undefined,
  apply: () => void,
  command: () => Promise<unknown>,
): void {
  if (!sessionId) return;
  storeAgentSessionId(area, id, sessionId);
  if (record && record.claudeSessionId !== sessionId) apply();
  sendInBackground(area, area === 'chats' ? 'setChatClaudeSessionId' : 'setBuildClaudeSessionId', command);
}

// Where a store keeps its records and its running sessions (each store names the two maps).
export interface RecordMaps<R> {
  records: Record<string, R>;
  active: ActiveSessions;
}

// The actions the chat and build stores share, over the two maps `maps` reads from and writes to
// the store's state.
export function sharedRecordActions<R extends SessionRecordBase, S>(
  area: RecordArea,
  get: () => S,
  set: (change: (state: S) => Partial<S>) => void,
  maps: { read: (state: S) => RecordMaps<R>; write: (maps: Partial<RecordMaps<R>>) => Partial<S> },
  saveClaudeSessionId: (id: string, sessionId: string) => Promise<unknown>,
) {
  const records = () => maps.read(get()).records;
  // The ids the last read from disk held. A record missing from the next read was deleted on disk
  // (by another window, a pull); one this page made whose record has not yet been read back was
  // never among them, and stays.
  let readFromDisk = new Set<string>();
  const update = (id: string, change: Partial<R>) => set((s) => maps.write({ records: patched(maps.read(s).records, id, change) }));
  return {
    update,
    findBySession: (sessionId: string) => ownerOfSession(maps.read(get()).active, sessionId),
    requestResume: (id: string) => update(id, { pendingResume: true } as Partial<R>),
    clearPendingResume: (id: string) => update(id, { pendingResume: false } as Partial<R>),
    // Replaces the records by those read from disk (`from` turns one into the store's form), and
    // answers the tab ids of the records deleted on disk since the last read. A record read as it
    // was stays the very object it was: the lists are read again on every change of a record file,
    // and a view redraws (and retries a failed start) only when its own changed.
    hydrate: <D extends { claudeSessionId?: string | null }>(stored: D[], idOf: (record: D) => string, from: (record: D) => R): string[] => {
      const before = records();
      const next: Record<string, R> = {};
      for (const record of stored) {
        const id = idOf(record);
        const fresh = from(record);
        next[id] = before[id] && JSON.stringify(before[id]) === JSON.stringify(fresh) ? before[id] : fresh;
        if (record.claudeSessionId) storeAgentSessionId(area, id, record.claudeSessionId);
      }
      const deletedTabs: string[] = [];
      for (const [id, record] of Object.entries(before)) {
        if (next[id]) continue;
        if (readFromDisk.has(id)) deletedTabs.push(record.tabId);
        else next[id] = record;  // made here, not yet read back
      }
      readFromDisk = new Set(stored.map(idOf));
      set(() => maps.write({ records: next }));
      return deletedTabs;
    },
    setClaudeSessionId: (id: string, sessionId: string) =>
      adoptAgentSessionId(area, id, sessionId, records()[id], () => update(id, { claudeSessionId: sessionId } as Partial<R>), () =>
        saveClaudeSessionId(id, sessionId),
      ),
    getClaudeSessionId: (id: string) => records()[id]?.claudeSessionId || storedAgentSessionId(area, id),
    reset: () => {
      readFromDisk = new Set();
      set(() => maps.write({ records: {}, active: {} }));
    },
  };
}
