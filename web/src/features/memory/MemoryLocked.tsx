// The memory tab before there is memory to show: a decorative sample of the view behind a card
// that either counts completed tasks toward unlocking it or offers a first consolidation.
import type { CSSProperties } from 'react';

import { Button } from '../../ui/Button';
import { Icon } from '../../ui/Icon';
import { UNLOCK_THRESHOLD, unlockProgress } from './memoryModel';
import { useConsolidateNow } from './memoryActions';

const SAMPLE_BARS: ReadonlyArray<[string, number, number, number]> = [
  ['Project facts', 12, 60, 80],
  ['Preferences', 8, 40, 54],
  ['Decisions', 15, 40, 68],
  ['Workflows', 6, 30, 38],
  ['Mistakes', 4, 20, 60],
];

const SAMPLE_ROWS: ReadonlyArray<[number, string, string, string, number, string]> = [
  [0.95, 'Prefer named exports with barrel index files; no default exports', 'May 12', '2h ago', 31, 'task-onboarding-flow'],
  [0.9, 'CSS values must come from design tokens, never raw hex or px', 'May 11', '5h ago', 24, 'task-design-system'],
  [0.88, 'Builder prefers copy-not-symlink for carried-over worktree assets', 'May 10', '1d ago', 18, 'task-link-env-assets'],
  [0.82, 'Run the type check before the unit tests; the runner does not type-check', 'May 9', '1d ago', 15, 'task-ci-speedup'],
  [0.76, 'Keep API handlers thin; business rules live in the service layer', 'May 8', '2d ago', 12, 'task-billing-api'],
  [0.71, 'Dates cross the wire as RFC 3339 in UTC, formatted only in the view', 'May 7', '3d ago', 10, 'task-timezones'],
  [0.66, 'Feature flags are read once per request, never inside loops', 'May 6', '4d ago', 8, 'task-flag-cleanup'],
  [0.6, 'Migrations are additive; destructive changes ship a release later', 'May 5', '5d ago', 6, 'task-schema-v2'],
  [0.54, 'Snapshot tests only for stable markup; prefer role queries', 'May 4', '6d ago', 4, 'task-test-hygiene'],
  [0.48, 'Gate first-run screens on completed-task count, not entry count', 'May 3', '1w ago', 3, 'task-first-run-states'],
];

function Sample() {
  return (
    <div className="memory-sample" aria-hidden="true" inert>
      <div className="memory-health">
        <div className="memory-health__title">
          <h2>Memory</h2>
          <span className="btn btn--primary btn--md">Run consolidation now</span>
        </div>
        <div className="memory-health__bars">
          {SAMPLE_BARS.map(([label, active, target, fill]) => (
            <div className="memory-bar" key={label}>
              <div className="memory-bar__label">
                <span>{label}</span>
                <span className="muted">
                  {active} / {target}
                </span>
              </div>
              <div className="memory-bar__track">
                <div className="memory-bar__fill" style={{ width: `${fill}%` }} />
              </div>
            </div>
          ))}
        </div>
        <div className="muted">Last consolidation 2h ago · 4 added, 1 updated, 0 archived</div>
      </div>
      <div className="memory-filters">
        <span className="memory-sample__field">summary or content…</span>
        <span className="memory-sample__field">Min importance · 0.00</span>
        <span className="memory-sample__field">Importance</span>
      </div>
      <div className="memory-tabs">
        {['All (45)', 'Patterns (18)', 'Decisions (15)', 'Preferences (8)'].map((t, i) => (
          <span key={t} className={`memory-tabs__tab${i === 0 ? ' memory-tabs__tab--active' : ''}`}>
            {t}
          </span>
        ))}
      </div>
      <div className="memory-table">
        <div className="memory-row memory-row--head memory-row--sample">
          {['Importance', 'Summary', 'Created', 'Last used', 'Uses', 'Source'].map((h) => (
            <span key={h}>{h}</span>
          ))}
        </div>
        {SAMPLE_ROWS.map(([importance, summary, created, used, uses, source]) => (
          <div className="memory-row memory-row--sample" key={summary}>
            <span>
              {importance.toFixed(2)}
              <span className="memory-sample__bar" style={{ width: `${importance * 100}%` }} />
            </span>
            <span className="memory-row__summary">{summary}</span>
            <span>{created}</span>
            <span>{used}</span>
            <span>{uses}</span>
            <span className="memory-row__source">{source}</span>
          </div>
        ))}
      </div>
    </div>
  );
}

export function LockedPanel({ mode, completed }: { mode: 'locked' | 'empty'; completed: number }) {
  const { busy, run } = useConsolidateNow();
  const progress = unlockProgress(completed);
  return (
    <div className="memory-locked" data-testid="memory-locked-state">
      <Sample />
      <div className="memory-locked__scrim" />
      <div className="memory-locked__card">
        {mode === 'locked' ? (
          <>
            <Icon name="lock" size="lg" />
            <h3>Memory is locked</h3>
            <p>Complete a few tasks and quorvel starts capturing the patterns it learns from your work.</p>
            <div
              className="memory-locked__progress"
              role="progressbar"
              aria-valuemin={0}
              aria-valuemax={UNLOCK_THRESHOLD}
              aria-valuenow={completed}
              aria-label="Tasks completed toward unlocking memory"
              style={{ '--memory-unlock-progress': `${progress}%` } as CSSProperties}
            >
              <div className="memory-locked__fill" />
            </div>
            <p className="muted">
              {completed} of {UNLOCK_THRESHOLD} tasks completed to unlock memory
            </p>
          </>
        ) : (
          <>
            <Icon name="brain" size="lg" />
            <h3>No memory yet</h3>
            <p>
              Memory accumulates as agents work through tasks. Run a consolidation pass to capture what quorvel has
              learned so far.
            </p>
            <Button onClick={run} disabled={busy}>
              {busy ? 'Consolidating…' : 'Consolidate now'}
            </Button>
          </>
        )}
      </div>
    </div>
  );
}
