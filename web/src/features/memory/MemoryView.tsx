// The memory tab: what agents have learned about the project, grouped by category, with a health
// header, filters, cards for failed consolidation runs, banners for memory files edited outside
// the program, and the inspect panel beside the list. Locked until three tasks are completed.
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent } from 'react';
import { useShallow } from 'zustand/react/shallow';

import { useAppStore } from '../../app/stores/appStore';
import { toastError, useToastStore, withToast } from '../../app/stores/toastStore';
import { useBackendEvent } from '../../ipc/events';
import { Button } from '../../ui/Button';
import { ContextMenu, type ContextMenuItem } from '../../ui/ContextMenu';
import { Icon } from '../../ui/Icon';
import { useRowBand } from '../../ui/rowWindow';
import { useNow } from '../../ui/useNow';
import { useTaskStore } from '../tasks/taskStore';
import { useConsolidationStore } from './consolidationStore';
import { MemoryInspectPanel } from './MemoryInspectPanel';
import { LockedPanel } from './MemoryLocked';
import { openTaskTab, useConsolidateNow } from './memoryActions';
import {
  NO_FILTERS,
  SORT_ORDERS,
  averageHelpfulRate,
  chipLabel,
  feedbackTotal,
  filtersActive,
  groupEntries,
  healthBars,
  lockState,
  relativeAge,
  type Filters,
  type SortOrder,
} from './memoryModel';
import { useMemoryStore, type ConsolidationFailure, type PendingExternalEdit } from './memoryStore';
import { isMemoryRecordFile } from './useMemoryAlerts';
import './memory.css';
import { debounce } from '../../app/keyed';

function FailureCard({ failure }: { failure: ConsolidationFailure }) {
  const { retryFailure, dismissFailure } = useMemoryStore.getState();
  const now = useNow();
  return (
    <div className="memory-alert" role="alert" data-testid="consolidation-failure-card">
      <Icon name="warning" color="warning" />
      <div className="memory-alert__body">
        <div>
          Consolidation failed for{' '}
          <button type="button" className="link-button" onClick={() => openTaskTab(failure.taskId)}>
            {failure.taskId}
          </button>
        </div>
        <pre className="memory-alert__error">{failure.error}</pre>
        <div className="muted">
          Failed {relativeAge(failure.timestamp, now)}
          {failure.retried ? ' · tried once' : ''}
        </div>
      </div>
      <div className="memory-alert__actions">
        <Button size="sm" onClick={() => void withToast(() => retryFailure(failure.id), 'Retry queued')}>
          Retry
        </Button>
        <Button size="sm" variant="ghost" onClick={() => void withToast(() => dismissFailure(failure.id))}>
          Dismiss
        </Button>
      </div>
    </div>
  );
}

function ExternalEditBanner({ edit }: { edit: PendingExternalEdit }) {
  const resolve = useMemoryStore.getState().resolveExternalEdit;
  return (
    <div className="memory-alert" role="alert" data-testid="external-edit-banner">
      <Icon name="edit" color="info" />
      <div className="memory-alert__body">
        <div>
          <code>{edit.file}</code> was edited outside quorvel
        </div>
        <div className="muted">The store and the file on disk no longer match. Pick one to keep.</div>
      </div>
      <div className="memory-alert__actions">
        <Button size="sm" onClick={() => void withToast(() => resolve(edit.file, 'reload'), `Reloaded ${edit.file} from disk`)}>
          Reload from disk
        </Button>
        <Button
          size="sm"
          variant="secondary"
          onClick={() => void withToast(() => resolve(edit.file, 'overwrite'), `Overwrote ${edit.file} from store`)}
        >
          Overwrite with store
        </Button>
      </div>
    </div>
  );
}

function AlertsBand() {
  const failures = useMemoryStore((s) => s.failures);
  const edits = useMemoryStore((s) => s.pendingExternalEdits);
  if (failures.length === 0 && edits.length === 0) return null;
  return (
    <div className="memory-alerts" data-testid="memory-alerts-band">
      {failures.map((f) => (
        <FailureCard key={f.id} failure={f} />
      ))}
      {edits.map((e) => (
        <ExternalEditBanner key={e.file} edit={e} />
      ))}
    </div>
  );
}

function HealthHeader() {
  const health = useMemoryStore((s) => s.health);
  const reads = useMemoryStore((s) => s.recentReads);
  const entries = useMemoryStore((s) => s.entries);
  const { busy, run } = useConsolidateNow();
  const now = useNow();
  const bars = healthBars(health?.categories ?? []);
  const last = health?.lastConsolidation;
  const rate = useMemo(() => averageHelpfulRate(entries.values()), [entries]);
  return (
    <header className="memory-health" data-testid="memory-health-header">
      <div className="memory-health__title">
        <h2>Memory</h2>
        <Button onClick={run} disabled={busy}>
          {busy ? 'Consolidating…' : 'Run consolidation now'}
        </Button>
      </div>
      <div className="memory-health__bars">
        {bars.length === 0 ? (
          <span className="muted">No memory categories yet.</span>
        ) : (
          bars.map((b) => (
            <div className="memory-bar" key={b.file}>
              <div className="memory-bar__label">
                <span>{b.label}</span>
                <span className="muted">
                  {b.active} / {b.target}
                </span>
              </div>
              <div className="memory-bar__track">
                <div className="memory-bar__fill" style={{ width: `${b.fill}%` }} />
              </div>
            </div>
          ))
        )}
      </div>
      <dl className="memory-health__facts">
        <dt>Last consolidation</dt>
        <dd>
          {last
            ? `${relativeAge(last.timestamp, now)} · ${last.entriesCreated} added, ${last.entriesUpdated} updated, ${last.entriesArchived} archived`
            : 'never — Run consolidation now to populate'}
        </dd>
        <dt>Recent reads</dt>
        <dd className="memory-chips">
          {reads.length === 0
            ? 'none recorded'
            : reads.slice(0, 3).map((r, i) => (
                <button
                  type="button"
                  key={`${r.entryId}-${i}`}
                  className="memory-chip"
                  title={`${r.taskId} · ${r.stage}`}
                  onClick={() => openTaskTab(r.taskId)}
                >
                  {chipLabel(r.taskId)}
                </button>
              ))}
          {reads.length > 3 && <span className="muted">+{reads.length - 3}</span>}
        </dd>
        {(health?.unreadableLines ?? 0) > 0 && (
          <>
            <dt>Unreadable lines</dt>
            <dd data-testid="memory-unreadable-lines">
              {health?.unreadableLines} in entries.jsonl, skipped and kept as they are
            </dd>
          </>
        )}
        {rate !== null && (
          <>
            <dt>Avg helpful rate</dt>
            <dd>{rate}%</dd>
          </>
        )}
      </dl>
    </header>
  );
}

interface MenuState {
  id: string;
  x: number;
  y: number;
}

const EntryRow = memo(function EntryRow({ id, onMenu }: { id: string; onMenu: (m: MenuState) => void }) {
  const entry = useMemoryStore((s) => s.entries.get(id));
  const selected = useMemoryStore((s) => s.selectedEntryId === id);
  const sourceTitle = useTaskStore(useShallow((s) => (entry ? s.tasks[entry.sourceTaskId]?.title : undefined)));
  const now = useNow();
  if (!entry) return null;
  const select = () => useMemoryStore.getState().selectEntry(id);
  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      select();
    }
  };
  const total = feedbackTotal(entry);
  const helpful = entry.helpfulCount ?? 0;
  return (
    <div
      role="button"
      tabIndex={0}
      className={`memory-row${entry.archived ? ' memory-row--archived' : ''}${selected ? ' memory-row--selected' : ''}`}
      data-testid="memory-entry-row"
      data-entry-id={id}
      aria-current={selected ? 'true' : undefined}
      onClick={select}
      onKeyDown={onKey}
      onContextMenu={(e: MouseEvent) => {
        e.preventDefault();
        onMenu({ id, x: e.clientX, y: e.clientY });
      }}
    >
      <span className="memory-row__importance">{entry.importance.toFixed(2)}</span>
      <span className="memory-row__summary" title={entry.summary}>
        {entry.summary ? entry.summary : <em>untitled</em>}
        {entry.supersededBy && (
          <span className="memory-tag" title="Replaced by a successor entry">
            replaced
          </span>
        )}
      </span>
      <span title={entry.createdAt}>{relativeAge(entry.createdAt, now)}</span>
      <span title={entry.updatedAt}>{relativeAge(entry.updatedAt, now)}</span>
      <span title={entry.lastUsedAt ?? 'never'}>{entry.lastUsedAt ? relativeAge(entry.lastUsedAt, now) : '—'}</span>
      <span>{entry.useCount}</span>
      {total === 0 ? (
        <span title="No feedback yet">—</span>
      ) : (
        <span title={`helpful ${helpful}, noise ${entry.noiseCount ?? 0}, misleading ${entry.misleadingCount ?? 0}`}>
          {helpful}/{total}
        </span>
      )}
      <span className="memory-row__source">
        <button
          type="button"
          className="link-button"
          onClick={(e) => {
            e.stopPropagation();
            if (sourceTitle !== undefined) openTaskTab(entry.sourceTaskId);
          }}
        >
          {sourceTitle ?? entry.sourceTaskId}
        </button>
      </span>
    </div>
  );
});

// Past this many entries only the rows in and near view are drawn, the rest stand as space of their
// height: a memory of thousands of entries drew a row for each and held the window for seconds.
export const ROWS_WINDOW_FROM = 200;
// A row's height before one is measured (one line of text and its padding).
const ENTRY_ROW_HEIGHT = 33;
const ROWS_OVERSCAN = 20;

function WindowedEntryRows({ ids, onMenu }: { ids: string[]; onMenu: (m: MenuState) => void }) {
  const list = useRef<HTMLDivElement>(null);
  const [rowHeight, setRowHeight] = useState(ENTRY_ROW_HEIGHT);
  const indexAt = useCallback((y: number) => Math.min(ids.length - 1, Math.floor(y / rowHeight)), [ids.length, rowHeight]);
  const { start, end } = useRowBand(list, ids.length, indexAt, ROWS_OVERSCAN);
  useLayoutEffect(() => {
    const measured = list.current?.querySelector('.memory-row')?.getBoundingClientRect().height ?? 0;
    if (measured > 0 && Math.abs(measured - rowHeight) > 0.01) setRowHeight(measured);
  }, [start, end, rowHeight]);
  return (
    <div ref={list} className="memory-table__rows">
      {start > 0 && <div aria-hidden="true" style={{ height: start * rowHeight }} />}
      {ids.slice(start, end).map((id) => (
        <EntryRow key={id} id={id} onMenu={onMenu} />
      ))}
      {end < ids.length && <div aria-hidden="true" style={{ height: (ids.length - end) * rowHeight }} />}
    </div>
  );
}

function EntryMenu({ menu, onClose }: { menu: MenuState; onClose: () => void }) {
  const entry = useMemoryStore((s) => s.entries.get(menu.id));
  if (!entry) return null;
  const { selectEntry, archiveEntry } = useMemoryStore.getState();
  const items: ContextMenuItem[] = [
    { label: 'Edit', icon: 'edit', onClick: () => selectEntry(menu.id) },
    {
      label: 'Copy entry id',
      icon: 'copy',
      onClick: () =>
        void navigator.clipboard
          .writeText(menu.id)
          .then(() => useToastStore.getState().addToast('Entry id copied', 'success'))
          .catch(() => toastError('Copy failed')),
    },
  ];
  if (!entry.archived)
    items.push({
      label: 'Archive',
      icon: 'trash',
      onClick: () => void archiveEntry(menu.id).catch(() => undefined),
      variant: 'danger',
      separatorBefore: true,
    });
  return <ContextMenu items={items} position={{ x: menu.x, y: menu.y }} onClose={onClose} />;
}

function EntryList({ filters, setFilters, order }: { filters: Filters; setFilters: (f: Filters) => void; order: SortOrder }) {
  const entries = useMemoryStore((s) => s.entries);
  const loading = useMemoryStore((s) => s.loading);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const grouped = useMemo(() => groupEntries(entries.values(), filters, order), [entries, filters, order]);

  useEffect(() => {
    if (grouped.tab !== filters.tab) setFilters({ ...filters, tab: grouped.tab });
  }, [grouped.tab, filters, setFilters]);

  let body;
  if (loading && entries.size === 0) body = <div className="empty-state">Loading memory…</div>;
  else if (entries.size === 0)
    body = (
      <div className="empty-state" data-testid="memory-empty-state">
        <Icon name="brain" size="lg" />
        <strong>No memory yet</strong>
        <span>Memory accumulates as agents work through tasks.</span>
      </div>
    );
  else if (grouped.visible.length === 0)
    body = (
      <div className="empty-state">
        No entries match these filters.
        {filtersActive(filters) && (
          <button type="button" className="link-button" onClick={() => setFilters(NO_FILTERS)}>
            Clear filters
          </button>
        )}
      </div>
    );
  else
    body = (
      <div className="memory-table">
        <div className="memory-row memory-row--head" aria-hidden="true">
          {['Importance', 'Summary', 'Created', 'Updated', 'Last used', 'Uses', 'Helpful', 'Source'].map((h) => (
            <span key={h}>{h}</span>
          ))}
        </div>
        {grouped.visible.length >= ROWS_WINDOW_FROM ? (
          <WindowedEntryRows ids={grouped.visible.map((e) => e.id)} onMenu={setMenu} />
        ) : (
          grouped.visible.map((e) => <EntryRow key={e.id} id={e.id} onMenu={setMenu} />)
        )}
      </div>
    );
  return (
    <>
      <div className="memory-tabs" role="tablist" aria-label="Memory category">
        {grouped.tabs.map((t) => (
          <button
            type="button"
            role="tab"
            key={t.value}
            aria-selected={grouped.tab === t.value}
            className={`memory-tabs__tab${grouped.tab === t.value ? ' memory-tabs__tab--active' : ''}`}
            onClick={() => setFilters({ ...filters, tab: t.value })}
          >
            {t.label} <span className="muted">({t.count})</span>
          </button>
        ))}
      </div>
      <div className="memory-list">{body}</div>
      {menu && <EntryMenu menu={menu} onClose={() => setMenu(null)} />}
    </>
  );
}

function FilterRow({
  filters,
  setFilters,
  order,
  setOrder,
}: {
  filters: Filters;
  setFilters: (f: Filters) => void;
  order: SortOrder;
  setOrder: (o: SortOrder) => void;
}) {
  const showArchived = useMemoryStore((s) => s.showArchived);
  return (
    <div className="memory-filters">
      <label>
        Search
        <input
          type="search"
          placeholder="summary or content…"
          aria-label="Search memory entries"
          value={filters.search}
          onChange={(e) => setFilters({ ...filters, search: e.target.value })}
        />
      </label>
      <label>
        Min importance · {filters.minImportance.toFixed(2)}
        <input
          type="range"
          min={0}
          max={1}
          step={0.05}
          aria-label="Minimum importance"
          value={filters.minImportance}
          onChange={(e) => setFilters({ ...filters, minImportance: Number(e.target.value) })}
        />
      </label>
      <label>
        Sort
        <select aria-label="Sort order" value={order} onChange={(e) => setOrder(e.target.value as SortOrder)}>
          {SORT_ORDERS.map((o) => (
            <option key={o.value} value={o.value}>
              {o.label}
            </option>
          ))}
        </select>
      </label>
      <label className="memory-filters__check">
        <input
          type="checkbox"
          checked={showArchived}
          onChange={(e) => void useMemoryStore.getState().setShowArchived(e.target.checked)}
        />
        Show archived
      </label>
    </div>
  );
}

function useMemoryViewEvents(): void {
  const store = useMemoryStore.getState;
  useBackendEvent('memory:entries-changed', () => void store().loadAll({ afterChange: true }));
  useBackendEvent<{ taskId?: string; sessionId?: string | null }>('quorvel:consolidation-started', (p) =>
    useConsolidationStore.getState().setRunning(p?.taskId ?? '', p?.sessionId ?? ''),
  );
  useBackendEvent('quorvel:consolidation-finished', () => {
    useConsolidationStore.getState().setFinished();
    useMemoryStore.setState({ consolidationPending: false });
    void store().loadAll({ afterChange: true });
  });
  useBackendEvent('memory:consolidated', () => void store().refreshHealth());
  useBackendEvent<{ paths?: string[] } | null>('fs:quorvel-changed', (payload) => {
    debounce('memory-recent-reads', () => void store().refreshRecentReads());
    if ((payload?.paths ?? []).some(isMemoryRecordFile)) debounce('memory-records', () => void store().loadAll({ afterChange: true }));
  });
  useBackendEvent('memory:consolidation-failed', () => void store().refreshFailures());
}

export default function MemoryView() {
  const projectPath = useAppStore((s) => s.projectPath);
  const selected = useMemoryStore((s) => (s.selectedEntryId ? s.entries.get(s.selectedEntryId) : undefined));
  const error = useMemoryStore((s) => s.error);
  const memoryFirstLoad = useMemoryStore((s) => s.loading && s.entries.size === 0);
  const entryCount = useMemoryStore((s) => s.entries.size);
  const { completed, tasksFirstLoad } = useTaskStore(
    useShallow((s) => ({
      completed: Object.values(s.tasks).filter((t) => t.status === 'completed').length,
      tasksFirstLoad: s.loading && Object.keys(s.tasks).length === 0,
    })),
  );
  const [filters, setFilters] = useState<Filters>(NO_FILTERS);
  const [order, setOrder] = useState<SortOrder>('importance');
  useMemoryViewEvents();

  useEffect(() => {
    void useMemoryStore.getState().loadAll();
  }, [projectPath]);

  const state = lockState({ completed, tasksLoadingFirstTime: tasksFirstLoad, memoryLoadingFirstTime: memoryFirstLoad, entryCount });
  if (state === 'locked' || state === 'empty')
    return (
      <div className="memory-view" data-testid="memory-view">
        <AlertsBand />
        <LockedPanel mode={state} completed={completed} />
      </div>
    );
  return (
    <div className="memory-view" data-testid="memory-view">
      <AlertsBand />
      <HealthHeader />
      <FilterRow filters={filters} setFilters={setFilters} order={order} setOrder={setOrder} />
      {error && (
        <div className="memory-error" role="alert">
          <Icon name="warning" color="warning" /> {error}
        </div>
      )}
      <div className="memory-body">
        <div className="memory-main">
          <EntryList filters={filters} setFilters={setFilters} order={order} />
        </div>
        {selected && (
          <MemoryInspectPanel key={selected.id} entry={selected} onClose={() => useMemoryStore.getState().selectEntry(null)} />
        )}
      </div>
    </div>
  );
}
