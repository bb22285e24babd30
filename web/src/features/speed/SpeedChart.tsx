// Points and tasks over time as one plain SVG drawing: a points line with its area, a tasks line,
// a dot and value per bucket, and a tooltip for the hovered or focused bucket.
import { useState } from 'react';

import { AGGREGATIONS, type Aggregation, type ChartBucket } from './speedMetrics';

const WIDTH = 720;
const HEIGHT = 220;
const MARGIN_X = 44;
const MARGIN_Y = 32;
const PLOT_W = WIDTH - 2 * MARGIN_X;
const PLOT_H = HEIGHT - 2 * MARGIN_Y;
const TIP_W = 132;
const TIP_H = 81;

export interface ChartGeometry {
  x: (i: number) => number;
  yPoints: (v: number) => number;
  yTasks: (v: number) => number;
  pointsMax: number;
  tasksMax: number;
  labelEvery: number;
  halfSpacing: number;
}

export function chartGeometry(buckets: readonly ChartBucket[]): ChartGeometry {
  const n = buckets.length;
  const pointsMax = Math.max(1, ...buckets.map((b) => b.pointsTotal));
  const tasksMax = Math.max(1, ...buckets.map((b) => b.taskCount));
  const bottom = MARGIN_Y + PLOT_H;
  return {
    x: (i) => (n === 1 ? MARGIN_X + PLOT_W / 2 : MARGIN_X + (i / (n - 1)) * PLOT_W),
    yPoints: (v) => bottom - (v / pointsMax) * PLOT_H,
    yTasks: (v) => bottom - (v / tasksMax) * PLOT_H,
    pointsMax,
    tasksMax,
    labelEvery: n <= 14 ? 1 : Math.ceil(n / 12),
    halfSpacing: n <= 1 ? PLOT_W / 2 : PLOT_W / (n - 1) / 2,
  };
}

// The tooltip sits right of the dot when it fits with room to spare, else left; always inside the plot.
export function tooltipBox(dotX: number, dotY: number): { x: number; y: number } {
  const right = dotX + 10;
  const x = right + TIP_W <= MARGIN_X + PLOT_W - 12 ? right : dotX - 10 - TIP_W;
  const y = Math.min(Math.max(dotY - TIP_H / 2, MARGIN_Y), MARGIN_Y + PLOT_H - TIP_H);
  return { x, y };
}

function tooltipLines(bucket: ChartBucket, aggregation: Aggregation): string[] {
  const perDay = bucket.activeDays > 0 ? (bucket.pointsTotal / bucket.activeDays).toFixed(1) : '—';
  return [
    aggregation === 'week' ? `Week of ${bucket.label}` : bucket.label,
    `Points: ${bucket.pointsTotal}`,
    `Tasks: ${bucket.taskCount}`,
    `Active days: ${bucket.activeDays}`,
    `Pts/day: ${perDay}`,
  ];
}

export function SpeedChart({
  buckets,
  aggregation,
  onAggregation,
  anchoredKey,
}: {
  buckets: ChartBucket[];
  aggregation: Aggregation;
  onAggregation: (value: Aggregation) => void;
  anchoredKey: string | null;
}) {
  const [hovered, setHovered] = useState<number | null>(null);
  const geo = chartGeometry(buckets);
  const title = AGGREGATIONS.find((a) => a.value === aggregation)?.title ?? '';
  const anchored = aggregation === 'week' ? anchoredKey : null;
  const emphasis = (i: number) => hovered === i || (anchored !== null && buckets[i].key === anchored);
  const dimming = hovered !== null || (anchored !== null && buckets.some((b) => b.key === anchored));
  const line = (y: (b: ChartBucket) => number) => buckets.map((b, i) => `${i === 0 ? 'M' : 'L'}${geo.x(i)},${y(b)}`).join(' ');
  const bottom = MARGIN_Y + PLOT_H;
  const hover = hovered !== null && buckets[hovered] ? buckets[hovered] : null;

  return (
    <section className="speed-card speed-chart">
      <header className="speed-section__head">
        <h3>Points over time</h3>
        <div className="segmented" role="radiogroup" aria-label="Chart aggregation">
          {AGGREGATIONS.map((a) => (
            <button
              key={a.value}
              type="button"
              role="radio"
              className="segmented__option"
              aria-checked={a.value === aggregation}
              data-selected={a.value === aggregation || undefined}
              aria-label={a.title}
              title={a.title}
              onClick={() => onAggregation(a.value)}
            >
              {a.button}
            </button>
          ))}
        </div>
      </header>
      {buckets.length > 0 && (
        <svg
          className="speed-chart__svg"
          viewBox={`0 0 ${WIDTH} ${HEIGHT}`}
          role="img"
          aria-label={`Points and tasks over ${buckets.length} ${title.toLowerCase()} buckets. Peak ${geo.pointsMax} points.`}
          onMouseLeave={() => setHovered(null)}
        >
          <defs>
            <linearGradient id="speed-area" x1="0" y1="0" x2="0" y2="1">
              <stop offset="0%" stopColor="var(--amber-500)" stopOpacity={0.18} />
              <stop offset="100%" stopColor="var(--amber-500)" stopOpacity={0} />
            </linearGradient>
            <clipPath id="speed-plot">
              <rect x={MARGIN_X} y={MARGIN_Y} width={PLOT_W} height={PLOT_H} />
            </clipPath>
          </defs>
          <text className="speed-chart__caption" x={MARGIN_X} y={MARGIN_Y - 16}>
            POINTS
          </text>
          <text className="speed-chart__caption" x={WIDTH - MARGIN_X} y={MARGIN_Y - 16} textAnchor="end">
            TASKS
          </text>
          <text className="speed-chart__axis" x={MARGIN_X - 6} y={MARGIN_Y + 4} textAnchor="end">
            {geo.pointsMax}
          </text>
          <text className="speed-chart__axis" x={MARGIN_X - 6} y={bottom} textAnchor="end">
            0
          </text>
          <text className="speed-chart__axis" x={WIDTH - MARGIN_X + 6} y={MARGIN_Y + 4}>
            {geo.tasksMax}
          </text>
          <text className="speed-chart__axis" x={WIDTH - MARGIN_X + 6} y={bottom}>
            0
          </text>
          <line className="speed-chart__base" x1={MARGIN_X} x2={MARGIN_X + PLOT_W} y1={bottom} y2={bottom} />
          {buckets.length >= 2 && (
            <>
              <path
                d={`${line((b) => geo.yPoints(b.pointsTotal))} L${geo.x(buckets.length - 1)},${bottom} L${geo.x(0)},${bottom} Z`}
                fill="url(#speed-area)"
              />
              <path className="speed-chart__tasks-line" d={line((b) => geo.yTasks(b.taskCount))} />
              <path className="speed-chart__points-line" d={line((b) => geo.yPoints(b.pointsTotal))} />
            </>
          )}
          {buckets.map((b, i) => {
            const big = emphasis(i);
            const opacity = dimming && !big ? 0.3 : 1;
            const x = geo.x(i);
            const py = geo.yPoints(b.pointsTotal);
            return (
              <g key={b.key} opacity={opacity} data-bucket={b.key}>
                <circle className="speed-chart__tasks-dot" cx={x} cy={geo.yTasks(b.taskCount)} r={big ? 4 : 2.5} />
                <circle className="speed-chart__points-dot" cx={x} cy={py} r={big ? 5.5 : 3.5} />
                <text className="speed-chart__value" x={x} y={py - 8} textAnchor="middle">
                  {b.pointsTotal}
                </text>
              </g>
            );
          })}
          {buckets.map((b, i) =>
            i % geo.labelEvery === 0 ? (
              <text key={b.key} className="speed-chart__axis" x={geo.x(i)} y={bottom + 18} textAnchor="middle">
                {b.label}
              </text>
            ) : null,
          )}
          <g clipPath="url(#speed-plot)">
            {buckets.map((b, i) => (
              <rect
                key={b.key}
                className="speed-chart__hit"
                x={geo.x(i) - geo.halfSpacing}
                y={MARGIN_Y}
                width={geo.halfSpacing * 2}
                height={PLOT_H}
                fill="transparent"
                tabIndex={0}
                aria-label={tooltipLines(b, aggregation).join(', ')}
                onMouseEnter={() => setHovered(i)}
                onFocus={() => setHovered(i)}
                onBlur={() => setHovered(null)}
              />
            ))}
          </g>
          {hover && hovered !== null && <Tooltip bucket={hover} aggregation={aggregation} x={geo.x(hovered)} y={geo.yPoints(hover.pointsTotal)} />}
        </svg>
      )}
    </section>
  );
}

function Tooltip({ bucket, aggregation, x, y }: { bucket: ChartBucket; aggregation: Aggregation; x: number; y: number }) {
  const box = tooltipBox(x, y);
  return (
    <g className="speed-chart__tooltip" pointerEvents="none">
      <rect x={box.x} y={box.y} width={TIP_W} height={TIP_H} rx={6} />
      {tooltipLines(bucket, aggregation).map((text, i) => (
        <text key={i} x={box.x + 10} y={box.y + 16 + i * 14} className={i === 0 ? 'speed-chart__tip-title' : undefined}>
          {text}
        </text>
      ))}
    </g>
  );
}
