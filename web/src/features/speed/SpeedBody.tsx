// The figures of the speed view: cards, the chart, the weekly breakdown, the size and type mixes
// and the timeline of completed tasks. Rendered for the live snapshot and, inert, for the sample
// behind the first-run card.
import { useMemo, useState, type CSSProperties } from 'react';

import { HandleAvatar } from '../identity/HandleAvatar';
import { SpeedChart } from './SpeedChart';
import {
  chartBuckets,
  dayLabel,
  leadTime,
  SIZE_BUCKETS,
  type Aggregation,
  type CountedTask,
  type SpeedSnapshot,
  type SpeedTaskType,
  type WeekBucket,
} from './speedMetrics';

const TYPE_LABEL: Record<SpeedTaskType, string> = { task: 'task', bug: 'bug', improvement: 'imp' };

const fill = (percent: number) => ({ '--speed-fill': `${Math.max(0, Math.min(100, percent))}%` }) as CSSProperties;

function Card({ label, value, sublabel }: { label: string; value: string; sublabel?: string }) {
  return (
    <div className="speed-card speed-stat" role="group" aria-label={sublabel ? `${label}: ${value} (${sublabel})` : `${label}: ${value}`}>
      <span className="speed-stat__label">
        {label}
        {sublabel && <span className="muted"> · {sublabel}</span>}
      </span>
      <span className="speed-stat__value">{value}</span>
    </div>
  );
}

function WeeklyTable({ weeks, anchored, onAnchor }: { weeks: WeekBucket[]; anchored: string | null; onAnchor: (key: string) => void }) {
  const most = Math.max(0, ...weeks.map((w) => w.pointsTotal));
  return (
    <section className="speed-card">
      <header className="speed-section__head">
        <h3>Weekly breakdown</h3>
      </header>
      <div className="speed-weeks" role="table" aria-label="Weekly breakdown">
        <div className="speed-weeks__row speed-weeks__row--head" role="row">
          {['Week of', 'Tasks', 'Size mix', 'Points', 'Days', 'Pts/day'].map((h) => (
            <span key={h} role="columnheader">
              {h}
            </span>
          ))}
        </div>
        {[...weeks].reverse().map((w) => (
          <button
            type="button"
            key={w.weekStart}
            role="row"
            className="speed-weeks__row"
            aria-pressed={anchored === w.weekStart}
            onClick={() => onAnchor(w.weekStart)}
          >
            <span role="cell">{dayLabel(w.weekStart)}</span>
            <span role="cell">{w.taskCount}</span>
            <span role="cell" className="speed-mix">
              {SIZE_BUCKETS.map((b) => (
                <span key={b} className="speed-mix__chip" data-empty={w.sizeMix[b] === 0 || undefined}>
                  {b} {w.sizeMix[b]}
                </span>
              ))}
            </span>
            <span role="cell" className="speed-bar-cell">
              {w.pointsTotal}
              <span className="speed-bar" style={fill(most > 0 ? (w.pointsTotal / most) * 100 : 0)} />
            </span>
            <span role="cell">{w.activeDays}</span>
            <span role="cell">{w.activeDays > 0 ? (w.pointsTotal / w.activeDays).toFixed(1) : '—'}</span>
          </button>
        ))}
      </div>
    </section>
  );
}

function Distributions({ snapshot }: { snapshot: SpeedSnapshot }) {
  const types = snapshot.typeDistribution.filter((t) => t.tasks > 0);
  return (
    <div className="speed-row">
      <section className="speed-card">
        <header className="speed-section__head">
          <h3>Size distribution</h3>
        </header>
        <ul className="speed-sizes" aria-label="Size distribution">
          {snapshot.sizeDistribution.map((s) => (
            <li key={s.bucket} aria-label={`${s.bucket}: ${s.points} points across ${s.tasks} tasks`}>
              <strong>{s.bucket}</strong>
              <span>{s.points}</span>
              <span className="muted">{s.tasks} tsk</span>
              <span className="muted">{s.tasks > 0 ? `${(s.share * 100).toFixed(0)}%` : '—'}</span>
              <span className="speed-bar" style={fill(s.share * 100)} />
            </li>
          ))}
        </ul>
      </section>
      {types.length > 0 && (
        <section className="speed-card">
          <header className="speed-section__head">
            <h3>Type mix</h3>
          </header>
          <ul className="speed-types">
            {types.map((t) => (
              <li key={t.type}>
                <span className="speed-types__label">{TYPE_LABEL[t.type]}</span>
                <span className="speed-bar" style={fill(t.share * 100)} />
                <span>{Math.round(t.points)}</span>
                <span className="muted">{(t.share * 100).toFixed(0)}%</span>
              </li>
            ))}
          </ul>
        </section>
      )}
    </div>
  );
}

function Timeline({
  tasks,
  anchored,
  onClearAnchor,
  onOpen,
}: {
  tasks: CountedTask[];
  anchored: string | null;
  onClearAnchor: () => void;
  onOpen: (task: CountedTask) => void;
}) {
  if (anchored === null && tasks.length === 0) return null;
  return (
    <section className="speed-card">
      <header className="speed-section__head">
        <h3>Timeline</h3>
        {anchored !== null && (
          <span className="speed-pill">
            Showing week of {dayLabel(anchored)} · {tasks.length} {tasks.length === 1 ? 'task' : 'tasks'}{' '}
            <button type="button" className="link-button" onClick={onClearAnchor}>
              Show all in range
            </button>
          </span>
        )}
      </header>
      {tasks.length > 0 && (
        <div className="speed-timeline" data-recording-block>
          <div className="speed-timeline__row speed-timeline__row--head">
            {['Date', 'Size', 'Type', 'Title', '', 'Phases', 'Time'].map((h, i) => (
              <span key={i}>{h}</span>
            ))}
          </div>
          {tasks.map((c) => {
            const who = c.task.assignee || c.task.createdBy || null;
            return (
              <button type="button" key={c.task.id} className="speed-timeline__row" onClick={() => onOpen(c)}>
                <span>{dayLabel((c.task.updatedAt ?? '').slice(0, 10))}</span>
                <span className="speed-size">{c.size}</span>
                <span className="muted">{TYPE_LABEL[c.type]}</span>
                <span className="speed-timeline__title">{c.task.title}</span>
                <span>{who ? <HandleAvatar handle={who} title={who} /> : null}</span>
                <span className="muted">{c.task.totalPhases ?? 0} ph</span>
                <span className="muted">{leadTime(c.task)}</span>
              </button>
            );
          })}
        </div>
      )}
    </section>
  );
}

export function SpeedFigures({
  snapshot,
  anchored,
  onAnchor,
  onOpen,
}: {
  snapshot: SpeedSnapshot;
  anchored: string | null;
  onAnchor: (week: string | null) => void;
  onOpen: (task: CountedTask) => void;
}) {
  const [aggregation, setAggregation] = useState<Aggregation>('week');
  const buckets = useMemo(() => chartBuckets(snapshot, aggregation), [snapshot, aggregation]);
  const anchoredTasks = useMemo(
    () => (anchored === null ? snapshot.filteredTasks : (snapshot.weeks.find((w) => w.weekStart === anchored)?.tasks ?? [])),
    [snapshot, anchored],
  );
  const peak = snapshot.peak;
  return (
    <div className="speed-figures">
      <div className="speed-cards">
        <Card label="Total points" value={String(snapshot.totalPoints)} />
        <Card label="Avg pts / week" value={snapshot.avgPointsPerWeek.toFixed(1)} />
        <Card label="Pts / active day" value={snapshot.avgPointsPerActiveDay.toFixed(1)} />
        <Card label="Peak week" value={peak ? String(peak.pointsTotal) : '—'} sublabel={peak ? dayLabel(peak.weekStart) : undefined} />
      </div>
      <SpeedChart buckets={buckets} aggregation={aggregation} onAggregation={setAggregation} anchoredKey={anchored} />
      <WeeklyTable weeks={snapshot.weeks} anchored={anchored} onAnchor={(key) => onAnchor(key === anchored ? null : key)} />
      <Distributions snapshot={snapshot} />
      <Timeline tasks={anchoredTasks} anchored={anchored} onClearAnchor={() => onAnchor(null)} onOpen={onOpen} />
    </div>
  );
}
