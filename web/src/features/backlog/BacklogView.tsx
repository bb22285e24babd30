// The backlog tab: every item of the project as a table to filter, search and group, the inspect
// panel beside it, one item's actions by context menu and several items' by the bulk bar.
import { memo, useEffect, useMemo, useRef, useState, type MouseEvent } from 'react';

import type { TaskSummary } from '../../ipc/types';
import { Button } from '../../ui/Button';
import { SegmentedControl } from '../../ui/controls';
import { Icon, type IconName } from '../../ui/Icon';
import { useNow } from '../../ui/useNow';
import { useTaskStore } from '../tasks/taskStore';
import './backlog.css';
import { BacklogInspectPanel } from './BacklogInspectPanel';
import {
  ITEM_TYPE_LABELS,
  ITEM_TYPES,
  SIZES,
  ageText,
  backlogLists,
  filtersActive,
  isGrooming,
  itemName,
  labelChips,
  referenceName,
  sizeLabel,
  type GroupBy,
  type ItemGroup,
  type ViewItem,
} from './backlogModel';
import { useBacklogStore } from './backlogStore';
import { useBacklogViewStore } from './backlogViewStore';
import { BulkActionBar, BulkDeleteBacklogModal, BulkStartBacklogModal } from './BulkActions';
import { CaptureIdeaModal } from './CaptureIdeaModal';
import { openTaskTab } from './itemActions';
import { useItemMenu } from './ItemMenu';
import { MultiSelectFilter } from './MultiSelectFilter';

export const ROW_HEIGHT = 29;
const OVERSCAN = 20;

type Entry = { kind: 'header'; group: ItemGroup; collapsed: boolean } | { kind: 'row'; item: ViewItem };

// The groups as one list of group headers and rows.
export function listEntries(groups: ItemGroup[], grouped: boolean, collapsedGroups: Set<string>): Entry[] {
  const out: Entry[] = [];
  for (const group of groups) {
    const collapsed = grouped && collapsedGroups.has(group.key);
    if (grouped) out.push({ kind: 'header', group, collapsed });
    if (!collapsed) for (const item of group.items) out.push({ kind: 'row', item });
  }
  return out;
}

// The entries in sight with a margin, and how many rows' height stands before and after them.
// Without a known height (no layout) every entry is drawn.
export function visibleSlice(entries: Entry[], scrollTop: number, height: number): { entries: Entry[]; before: number; after: number } {
  if (height <= 0) return { entries, before: 0, after: 0 };
  const first = Math.max(0, Math.floor(scrollTop / ROW_HEIGHT) - OVERSCAN);
  const last = Math.min(entries.length, Math.ceil((scrollTop + height) / ROW_HEIGHT) + OVERSCAN);
  return { entries: entries.slice(first, last), before: first, after: entries.length - last };
}
const TYPE_OPTIONS = ITEM_TYPES.map((t) => ({ value: t, label: ITEM_TYPE_LABELS[t] }));
const SIZE_FILTER_OPTIONS = SIZES.map((s) => ({ value: s, label: sizeLabel(s) }));
const GROUP_OPTIONS: { value: GroupBy; label: string }[] = [
  { value: 'none', label: 'None' },
  { value: 'epic', label: 'Epic' },
  { value: 'module', label: 'Module' },
  { value: 'type', label: 'Type' },
  { value: 'size', label: 'Size' },
];
const asOptions = (values: string[]) => values.map((v) => ({ value: v, label: v }));

export function statusOf(item: ViewItem): { icon: IconName; label: string } {
  if (item.promotedTaskId) return { icon: 'arrow-r', label: 'Scoping started' };
  if (item.groomingStatus === 'failed') return { icon: 'warning', label: 'Grooming failed' };
  if (isGrooming(item)) return { icon: 'pending', label: 'Grooming in progress' };
  return { icon: 'success', label: 'Groomed' };
}

interface RowProps {
  item: ViewItem;
  inspected: boolean;
  selected: boolean;
  duplicateLabel: string | null;
  now: number;
  onInspect: (id: string) => void;
  onToggle: (id: string) => void;
  onDuplicate: (item: ViewItem) => void;
  onMenu: (item: ViewItem, x: number, y: number) => void;
}

const BacklogRow = memo(function BacklogRow({ item, inspected, selected, duplicateLabel, now, onInspect, onToggle, onDuplicate, onMenu }: RowProps) {
  const status = statusOf(item);
  const { chips, more } = labelChips(item.labels);
  const name = itemName(item);
  return (
    <div
      role="button"
      tabIndex={0}
      className="backlog-row"
      data-testid="backlog-row"
      data-item-id={item.id}
      data-inspected={inspected || undefined}
      data-selected={selected || undefined}
      data-grooming={isGrooming(item) || undefined}
      aria-current={inspected ? 'true' : undefined}
      onClick={() => onInspect(item.id)}
      onKeyDown={(event) => {
        if (event.target !== event.currentTarget || (event.key !== 'Enter' && event.key !== ' ')) return;
        event.preventDefault();
        onInspect(item.id);
      }}
      onContextMenu={(event: MouseEvent) => {
        event.preventDefault();
        onMenu(item, event.clientX, event.clientY);
      }}
    >
      <span className="backlog-row__cell backlog-row__check">
        <input
          type="checkbox"
          aria-label={`Select ${name}`}
          checked={selected}
          onClick={(event) => event.stopPropagation()}
          onChange={() => onToggle(item.id)}
        />
      </span>
      <span className="backlog-row__cell backlog-row__status" title={status.label}>
        <Icon name={status.icon} size="sm" label={status.label} color={item.groomingStatus === 'failed' ? 'warning' : 'default'} />
      </span>
      <span className="backlog-row__cell backlog-row__title" data-recording-block="">
        <span className="backlog-row__name">{name}</span>
        {duplicateLabel !== null && (
          <button
            type="button"
            className="backlog-dup"
            title={`Possible duplicate of ${duplicateLabel}`}
            onClick={(event) => {
              event.stopPropagation();
              onDuplicate(item);
            }}
          >
            Dup
          </button>
        )}
      </span>
      <span className="backlog-row__cell">
        <span className="badge" data-variant="default">
          {item.type}
        </span>
      </span>
      <span className="backlog-row__cell">{item.epic || '—'}</span>
      <span className="backlog-row__cell">{item.module || '—'}</span>
      <span className="backlog-row__cell">
        {item.size ? (
          <span className="backlog-size" data-size={item.size}>
            {sizeLabel(item.size)}
          </span>
        ) : (
          '—'
        )}
      </span>
      <span className="backlog-row__cell backlog-row__labels">
        {chips.length === 0
          ? '—'
          : chips.map((chip) => (
              <span key={chip.title} className="backlog-chip" title={chip.title}>
                {chip.text}
              </span>
            ))}
        {more && (
          <span className="backlog-chip" title={more.title}>
            {more.text}
          </span>
        )}
      </span>
      <span className="backlog-row__cell backlog-row__age">{ageText(item.createdAt, now)}</span>
    </div>
  );
});

export default function BacklogView() {
  const items = useBacklogStore((s) => s.items) as Record<string, ViewItem>;
  const selectedItemId = useBacklogStore((s) => s.selectedItemId);
  const tasks = useTaskStore((s) => s.tasks);
  const view = useBacklogViewStore();
  const now = useNow();
  const [selection, setSelection] = useState<string[]>([]);
  const { openMenu, menuElements } = useItemMenu();
  const [capturing, setCapturing] = useState(false);
  const [bulk, setBulk] = useState<'delete' | 'start' | null>(null);
  const selectAll = useRef<HTMLInputElement>(null);

  const lists = useMemo(
    () => backlogLists(Object.values(items), view),
    // The view store's choices, not the whole store: its actions never change.
    [items, view.typeFilter, view.epicFilter, view.moduleFilter, view.sizeFilter, view.labelFilter, view.search, view.groupBy, view.showPromoted],
  );
  const duplicateLabels = useMemo(() => {
    const out = new Map<string, string>();
    for (const item of lists.filtered)
      if (item.duplicateOf) out.set(item.id, referenceName(item.duplicateOf, items, tasks as Record<string, TaskSummary>));
    return out;
  }, [lists.filtered, items, tasks]);

  // Hidden items leave the selection.
  useEffect(() => {
    const visible = new Set(lists.filtered.map((i) => i.id));
    setSelection((s) => (s.every((id) => visible.has(id)) ? s : s.filter((id) => visible.has(id))));
  }, [lists.filtered]);

  const selectedItems = useMemo(() => selection.map((id) => items[id]).filter((i): i is ViewItem => Boolean(i)), [selection, items]);
  const allSelected = lists.filtered.length > 0 && lists.filtered.every((i) => selection.includes(i.id));
  const someSelected = !allSelected && lists.filtered.some((i) => selection.includes(i.id));
  useEffect(() => {
    if (selectAll.current) selectAll.current.indeterminate = someSelected;
  }, [someSelected]);

  const inspect = useMemo(() => (id: string) => useBacklogStore.getState().setSelectedItem(id), []);
  const toggle = useMemo(() => (id: string) => setSelection((s) => (s.includes(id) ? s.filter((x) => x !== id) : [...s, id])), []);
  const followDuplicate = useMemo(
    () => (item: ViewItem) => {
      const ref = item.duplicateOf as string;
      const backlog = useBacklogStore.getState();
      if (backlog.items[ref]) backlog.setSelectedItem(ref);
      else if (useTaskStore.getState().tasks[ref]) openTaskTab(ref);
      else backlog.setSelectedItem(item.id);
    },
    [],
  );

  // Only the rows in sight (and a margin) are drawn, so 2,000 items filter and group at once.
  const entries = useMemo(() => listEntries(lists.groups, view.groupBy !== 'none', view.collapsedGroups), [lists.groups, view.groupBy, view.collapsedGroups]);
  const listRef = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [viewHeight, setViewHeight] = useState(0);
  useEffect(() => {
    const el = listRef.current;
    if (!el || typeof ResizeObserver === 'undefined') return undefined;
    const observer = new ResizeObserver(() => setViewHeight(el.clientHeight));
    observer.observe(el);
    setViewHeight(el.clientHeight);
    return () => observer.disconnect();
  }, []);
  const visible = visibleSlice(entries, scrollTop, viewHeight);

  const inspected = selectedItemId ? items[selectedItemId] : undefined;
  const hasAny = lists.all.length > 0;
  const active = filtersActive(view);
  const count = lists.base.length;
  return (
    <div className="backlog-view" data-testid="backlog-view">
      <header className="backlog-view__header">
        <h2>
          Backlog · {count} {count === 1 ? 'item' : 'items'}
        </h2>
        <Button size="sm" onClick={() => setCapturing(true)}>
          Capture idea
        </Button>
      </header>
      {hasAny && (
        <div className="backlog-filters">
          <span className="backlog-filters__field">
            Type <MultiSelectFilter label="Type filter" values={view.typeFilter} options={TYPE_OPTIONS} onChange={view.setTypeFilter} />
          </span>
          <span className="backlog-filters__field">
            Epic <MultiSelectFilter label="Epic filter" values={view.epicFilter} options={asOptions(lists.epicOptions)} onChange={view.setEpicFilter} />
          </span>
          <span className="backlog-filters__field">
            Module{' '}
            <MultiSelectFilter label="Module filter" values={view.moduleFilter} options={asOptions(lists.moduleOptions)} onChange={view.setModuleFilter} />
          </span>
          <span className="backlog-filters__field">
            Size <MultiSelectFilter label="Size filter" values={view.sizeFilter} options={SIZE_FILTER_OPTIONS} onChange={view.setSizeFilter} />
          </span>
          <span className="backlog-filters__field">
            Label <MultiSelectFilter label="Label filter" values={view.labelFilter} options={asOptions(lists.labelOptions)} onChange={view.setLabelFilter} />
          </span>
          <span className="backlog-filters__field">
            Search{' '}
            <input
              className="field__input backlog-filters__search"
              placeholder="title or paste…"
              aria-label="Search backlog"
              value={view.search}
              onChange={(e) => view.setSearch(e.target.value)}
            />
          </span>
          <span className="backlog-filters__field">
            Group by <SegmentedControl label="Group by" options={GROUP_OPTIONS} value={view.groupBy} onChange={view.setGroupBy} />
          </span>
          {lists.promotedCount > 0 && (
            <span className="backlog-filters__field">
              Promoted{' '}
              <Button
                size="sm"
                variant="ghost"
                aria-pressed={view.showPromoted}
                aria-label={view.showPromoted ? 'Hide promoted items' : 'Show promoted items'}
                onClick={() => view.setShowPromoted(!view.showPromoted)}
              >
                {view.showPromoted ? 'Hide promoted' : `Show promoted · ${lists.promotedCount}`}
              </Button>
            </span>
          )}
        </div>
      )}
      <div className="backlog-view__body">
        <div className="backlog-list" ref={listRef} onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}>
          {lists.base.length > 0 && lists.filtered.length > 0 && (
            <div role="row" className="backlog-row backlog-row--head">
              <span className="backlog-row__cell backlog-row__check">
                <input
                  ref={selectAll}
                  type="checkbox"
                  aria-label="Select all visible items"
                  checked={allSelected}
                  onChange={() => setSelection(allSelected ? [] : lists.filtered.map((i) => i.id))}
                />
              </span>
              <span className="backlog-row__cell backlog-row__status" />
              <span className="backlog-row__cell backlog-row__title">Title</span>
              <span className="backlog-row__cell">Type</span>
              <span className="backlog-row__cell">Epic</span>
              <span className="backlog-row__cell">Module</span>
              <span className="backlog-row__cell">Size</span>
              <span className="backlog-row__cell backlog-row__labels">Labels</span>
              <span className="backlog-row__cell backlog-row__age">Age</span>
            </div>
          )}
          {lists.base.length === 0 ? (
            <div className="empty-state" data-testid="backlog-empty-state">
              <Icon name="pending" />
              <strong>Nothing in the backlog yet.</strong>
              <span className="muted">Drop in any rough idea — the groomer cleans it up and classifies it for you.</span>
              <Button size="sm" onClick={() => setCapturing(true)}>
                Capture an idea
              </Button>
            </div>
          ) : lists.filtered.length === 0 ? (
            <div className="empty-state">
              <span>No items match these filters.</span>
              <Button size="sm" variant="ghost" onClick={view.clearFilters}>
                Clear filters
              </Button>
            </div>
          ) : (
            <>
              {visible.before > 0 && <div style={{ height: visible.before * ROW_HEIGHT }} aria-hidden="true" />}
              {visible.entries.map((entry) =>
                entry.kind === 'header' ? (
                  <button
                    key={`group:${entry.group.key}`}
                    type="button"
                    className="backlog-group__header"
                    aria-expanded={!entry.collapsed}
                    onClick={() => view.toggleGroup(entry.group.key)}
                  >
                    <Icon name={entry.collapsed ? 'chevron-r' : 'chevron-dn'} size="sm" /> {entry.group.label}{' '}
                    <span className="muted">· {entry.group.items.length}</span>
                  </button>
                ) : (
                  <BacklogRow
                    key={entry.item.id}
                    item={entry.item}
                    inspected={entry.item.id === selectedItemId}
                    selected={selection.includes(entry.item.id)}
                    duplicateLabel={duplicateLabels.get(entry.item.id) ?? null}
                    now={now}
                    onInspect={inspect}
                    onToggle={toggle}
                    onDuplicate={followDuplicate}
                    onMenu={openMenu}
                  />
                ),
              )}
              {visible.after > 0 && <div style={{ height: visible.after * ROW_HEIGHT }} aria-hidden="true" />}
              {active && (
                <div className="backlog-filters__active">
                  Filters active{' '}
                  <Button size="sm" variant="ghost" onClick={view.clearFilters}>
                    Clear
                  </Button>
                </div>
              )}
            </>
          )}
        </div>
        {inspected && (
          // Keyed by item so a save still in flight for the previous item cannot write into this one.
          <BacklogInspectPanel
            key={inspected.id}
            item={inspected}
            epicOptions={lists.epicOptions}
            moduleOptions={lists.moduleOptions}
            labelOptions={lists.labelOptions}
            onClose={() => useBacklogStore.getState().setSelectedItem(null)}
          />
        )}
      </div>
      {selectedItems.length > 0 && (
        <BulkActionBar count={selectedItems.length} onClear={() => setSelection([])} onDelete={() => setBulk('delete')} onStart={() => setBulk('start')} />
      )}
      <BulkDeleteBacklogModal open={bulk === 'delete'} items={selectedItems} onClose={() => setBulk(null)} onDone={setSelection} />
      <BulkStartBacklogModal open={bulk === 'start'} items={selectedItems} onClose={() => setBulk(null)} onDone={setSelection} />
      {menuElements}
      <CaptureIdeaModal open={capturing} onClose={() => setCapturing(false)} />
    </div>
  );
}

