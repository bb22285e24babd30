// The Speed tab: throughput of completed work for a chosen range, for everyone or only the
// builder, all computed in the page from the task list. Until a few tasks are completed it shows
// a sample behind a card counting toward unlocking it.
import { useEffect, useMemo, useState, type CSSProperties } from 'react';

import { readStorage, writeStorage } from '../../app/stores/storage';
import { useAppStore } from '../../app/stores/appStore';
import { SegmentedControl } from '../../ui/controls';
import { Icon } from '../../ui/Icon';
import { useIdentityStore } from '../identity/identityStore';
import { UNLOCK_THRESHOLD, unlockProgress } from '../memory/memoryModel';
import { useTaskStore } from '../tasks/taskStore';
import { SpeedFigures } from './SpeedBody';
import { SAMPLE_TASKS } from './speedSample';
import {
  deltaText,
  localDateKey,
  parseStoredContributor,
  parseStoredRange,
  rangeCaption,
  speedSnapshot,
  type ContributorMode,
  type PresetRange,
  type SpeedRange,
  type SpeedSnapshot,
} from './speedMetrics';
import './speed.css';

export const RANGE_KEY = 'quorvel.speed.range';
export const CONTRIBUTOR_KEY = 'quorvel.speed.contributorFilter';

type RangeChoice = PresetRange | 'custom';
const RANGE_OPTIONS: { value: RangeChoice; label: string }[] = [
  { value: '7d', label: '7d' },
  { value: '30d', label: '30d' },
  { value: '90d', label: '90d' },
  { value: 'all', label: 'All' },
  { value: 'custom', label: 'Custom…' },
];
const CONTRIBUTOR_OPTIONS: { value: ContributorMode; label: string }[] = [
  { value: 'everyone', label: 'Everyone' },
  { value: 'me', label: 'Just me' },
];

let sampleSnapshot: SpeedSnapshot | null = null;
function sample(): SpeedSnapshot {
  sampleSnapshot ??= speedSnapshot(SAMPLE_TASKS, { kind: 'preset', value: 'all' }, 'everyone', null, new Date());
  return sampleSnapshot;
}

function initialDraft(range: SpeedRange): { from: string; to: string } {
  if (range.kind === 'custom') return { from: range.from, to: range.to };
  const today = localDateKey(new Date());
  return { from: today, to: today };
}

function FirstRunCard({ completed }: { completed: number }) {
  return (
    <div className="speed-first-run">
      <div className="speed-first-run__sample" aria-hidden="true" inert>
        <SpeedFigures snapshot={sample()} anchored={null} onAnchor={() => undefined} onOpen={() => undefined} />
      </div>
      <div className="speed-first-run__scrim" />
      <div className="speed-first-run__card">
        <span className="speed-first-run__badge" aria-hidden="true">
          <Icon name="chevron-r" />
        </span>
        <h3>Ship {UNLOCK_THRESHOLD} tasks to start collecting statistics</h3>
        <div
          className="speed-first-run__progress"
          role="progressbar"
          aria-valuemin={0}
          aria-valuemax={UNLOCK_THRESHOLD}
          aria-valuenow={completed}
          aria-label="Tasks shipped toward unlocking statistics"
          style={{ '--first-run-progress': `${unlockProgress(completed)}%` } as CSSProperties}
        >
          <div className="speed-first-run__fill" />
        </div>
        <p className="muted">
          {completed} of {UNLOCK_THRESHOLD} tasks shipped to start collecting statistics
        </p>
      </div>
    </div>
  );
}

function CustomDates({ draft, setDraft, commit }: { draft: { from: string; to: string }; setDraft: (d: { from: string; to: string }) => void; commit: (d: { from: string; to: string }) => void }) {
  const field = (name: 'from' | 'to', label: string) => (
    <label>
      {label}
      <input
        type="date"
        value={draft[name]}
        onChange={(e) => setDraft({ ...draft, [name]: e.target.value })}
        onBlur={(e) => commit({ ...draft, [name]: e.target.value })}
        onKeyDown={(e) => {
          if (e.key === 'Enter') commit({ ...draft, [name]: e.currentTarget.value });
        }}
      />
    </label>
  );
  return (
    <div className="speed-custom" role="group" aria-label="Custom date range">
      {field('from', 'From')}
      {field('to', 'To')}
    </div>
  );
}

export default function SpeedView() {
  const tasks = useTaskStore((s) => s.tasks);
  const loading = useTaskStore((s) => s.loading);
  const handle = useIdentityStore((s) => s.githubHandle?.handle ?? null);
  const [range, setRangeState] = useState<SpeedRange>(() => parseStoredRange(readStorage(RANGE_KEY)));
  const [mode, setModeState] = useState<ContributorMode>(() => parseStoredContributor(readStorage(CONTRIBUTOR_KEY)));
  const [anchored, setAnchored] = useState<string | null>(null);
  const [draft, setDraft] = useState(() => initialDraft(range));

  useEffect(() => {
    void useTaskStore.getState().refresh();
    if (!useIdentityStore.getState().githubHandle) void useIdentityStore.getState().loadGithubHandle();
  }, []);

  const list = useMemo(() => Object.values(tasks), [tasks]);
  const completed = useMemo(() => list.filter((t) => t.status === 'completed').length, [list]);
  const snapshot = useMemo(() => speedSnapshot(list, range, mode, handle, new Date()), [list, range, mode, handle]);

  const setRange = (next: SpeedRange) => {
    setRangeState(next);
    setAnchored(null);
    writeStorage(RANGE_KEY, JSON.stringify(next));
  };
  const setMode = (next: ContributorMode) => {
    setModeState(next);
    writeStorage(CONTRIBUTOR_KEY, next);
  };
  const commitDraft = (next: { from: string; to: string }) => {
    setDraft(next);
    setRange({ kind: 'custom', ...next });
  };
  const choice: RangeChoice = range.kind === 'custom' ? 'custom' : range.value;
  const openTask = (id: string, title: string) => useAppStore.getState().openTab({ id, title, type: 'task' });

  let body;
  if (loading && list.length === 0) body = null;
  else if (completed < UNLOCK_THRESHOLD) body = <FirstRunCard completed={completed} />;
  else if (snapshot.empty) body = <p className="speed-empty">{mode === 'me' ? 'no tasks shipped in this range by you' : 'no tasks shipped in this range'}</p>;
  else body = <SpeedFigures snapshot={snapshot} anchored={anchored} onAnchor={setAnchored} onOpen={(c) => openTask(c.task.id, c.task.title)} />;

  const delta = snapshot.delta;
  return (
    <div className="speed-view" role="region" aria-label="Speed metrics">
      <header className="speed-header">
        <h2>Speed</h2>
        <SegmentedControl label="Contributor filter" options={CONTRIBUTOR_OPTIONS} value={mode} onChange={setMode} />
        <SegmentedControl
          label="Range filter"
          options={RANGE_OPTIONS}
          value={choice}
          onChange={(value) => (value === 'custom' ? setRange({ kind: 'custom', ...draft }) : setRange({ kind: 'preset', value }))}
        />
        {delta && (
          <span
            className="speed-delta"
            data-direction={delta.delta >= 0 ? 'up' : 'down'}
            aria-label={`prior period delta ${deltaText(delta)}`}
          >
            {deltaText(delta)} vs prev
          </span>
        )}
        <span className="speed-caption muted" aria-hidden="true">
          {rangeCaption(range)}
        </span>
      </header>
      {range.kind === 'custom' && <CustomDates draft={draft} setDraft={setDraft} commit={commitDraft} />}
      {!handle && (
        <div className="speed-banner" role="status">
          <Icon name="user" />
          Set your GitHub handle in Settings so quorvel can credit you on tasks.
        </div>
      )}
      {body}
    </div>
  );
}
