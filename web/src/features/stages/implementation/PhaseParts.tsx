// The implementation panel's own pieces: the phase approval bar, the banners that explain a drift
// or a loop-back, and the overview of the planned phases before any agent runs.
import { useEffect, useRef, useState } from 'react';

import { approvePhase, requestPhaseChanges } from '../../../ipc/commands';
import { errorText } from '../../../ipc/errors';
import { Button } from '../../../ui/Button';
import { Badge } from '../../../ui/controls';
import { Icon } from '../../../ui/Icon';
import type { DriftNotice } from '../../tasks/eventLog';
import { implementationPhases } from '../../tasks/readers/plan';
import { useTaskDetail } from '../../tasks/taskDetail';
import { approvalHeadline, approveLabel, clockTime, drawnPhaseNumbers, driftText, feedbackPreview, overviewPhase, senderText, type LoopBackEntry } from './implementationModel';
import { useManualTestChecks } from './progressModel';
import { onActivateKey } from '../../../ui/keys';

export function PhaseApprovalBar({
  taskId,
  phase,
  title,
  finalPhase,
  phaseStatus,
  feedback,
  requestedAt,
  next,
  manualTests,
}: {
  taskId: string;
  phase: number;
  title: string;
  finalPhase: boolean;
  phaseStatus: string | undefined;
  feedback?: string;
  requestedAt?: string;
  next?: string | null;
  /** The items of the phase's manual test list on screen: only ticks made on it are sent. */
  manualTests?: readonly string[];
}) {
  const [mode, setMode] = useState<'default' | 'expanded' | 'submitting'>('default');
  const [text, setText] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [showFull, setShowFull] = useState(false);
  const box = useRef<HTMLTextAreaElement>(null);

  useEffect(() => {
    if (phaseStatus === 'awaiting_approval') {
      setMode('default');
      setError(null);
    }
  }, [phaseStatus]);
  useEffect(() => {
    if (mode === 'expanded') box.current?.focus();
  }, [mode]);

  if (phaseStatus === 'changes_requested') {
    const preview = feedbackPreview(feedback ?? '');
    const time = clockTime(requestedAt);
    return (
      <div className="phase-bar" role="status" aria-live="polite">
        <div>
          <Icon name="warning" size="sm" color="warning" /> <strong>Changes requested</strong>
          {time && ` · ${time}`}
        </div>
        {feedback && (
          <div className="phase-bar__feedback" data-recording-block="">
            {showFull ? feedback : preview.text}
            {preview.cut && (
              <button type="button" className="link-button" onClick={() => setShowFull(!showFull)}>
                {showFull ? 'Hide full feedback' : 'Show full feedback'}
              </button>
            )}
          </div>
        )}
      </div>
    );
  }
  if (phaseStatus !== 'awaiting_approval') return null;

  const approve = async () => {
    setMode('submitting');
    setError(null);
    try {
      await approvePhase(taskId, phase - 1, useManualTestChecks.getState().snapshotForPersistence(taskId, phase - 1, manualTests));
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setMode('default');
    }
  };

  const send = async () => {
    if (text.trim() === '') return;
    setMode('submitting');
    setError(null);
    try {
      await requestPhaseChanges(taskId, phase - 1, text);
      setText('');
      setMode('default');
    } catch (failure) {
      setError(errorText(failure));
      setMode('expanded');
    }
  };

  const composing = mode === 'expanded' || (mode === 'submitting' && text !== '');
  return (
    <div className="phase-bar" role="region" aria-label="Phase approval">
      {composing ? (
        <form
          role="region"
          aria-label="Request changes"
          className="phase-bar__composer"
          onSubmit={(event) => {
            event.preventDefault();
            void send();
          }}
        >
          <label htmlFor={`phase-feedback-${phase}`}>What needs to change in Phase {phase}?</label>
          <textarea
            ref={box}
            id={`phase-feedback-${phase}`}
            className="field__input"
            rows={4}
            placeholder="Describe what the agent should change…"
            value={text}
            disabled={mode === 'submitting'}
            onChange={(event) => setText(event.target.value)}
          />
          <div className="phase-bar__actions">
            <Button
              variant="ghost"
              disabled={mode === 'submitting'}
              onClick={() => {
                setText('');
                setMode('default');
              }}
            >
              Cancel
            </Button>
            <Button type="submit" disabled={text.trim() === ''} loading={mode === 'submitting'}>
              Send
            </Button>
          </div>
        </form>
      ) : (
        <div className="phase-bar__row">
          <strong className="phase-bar__headline" data-recording-block="">
            {approvalHeadline(phase, title)}
          </strong>
          <Button variant="accent" attention loading={mode === 'submitting'} onClick={() => void approve()}>
            <Icon name="check" size="sm" color="inherit" /> {approveLabel(finalPhase, next)}
          </Button>
          <Button variant="ghost" disabled={mode === 'submitting'} onClick={() => setMode('expanded')}>
            Request changes
          </Button>
        </div>
      )}
      {error && (
        <p className="field__error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}

export function WorktreeDriftBanner({ drift }: { drift: DriftNotice }) {
  const { title, detail } = driftText(drift);
  return (
    <div className="card card--warning" role="status" aria-live="polite">
      <div className="card__title">
        <Icon name="refresh" size="sm" /> {title}
      </div>
      <div>{detail}</div>
    </div>
  );
}

export function LoopBackBanner({ entry }: { entry: LoopBackEntry }) {
  const [more, setMore] = useState(false);
  const detail = (entry.detail ?? '').trim();
  const lines = detail.split('\n');
  return (
    <div className="card" role="status" aria-live="polite">
      <div className="card__title">
        Looped back from {entry.fromStage ?? ''} <time className="muted">{entry.occurredAt ?? ''}</time>
      </div>
      <div data-recording-block="">
        “{entry.reason ?? ''}” — {senderText(entry.actor)}
      </div>
      {detail && (
        <div className="muted" data-recording-block="">
          <span className="pre-line">{more ? detail : lines.slice(0, 2).join('\n')}</span>
          {lines.length > 2 && (
            <button type="button" className="link-button" onClick={() => setMore(!more)}>
              {more ? 'Show less' : 'Show more'}
            </button>
          )}
        </div>
      )}
    </div>
  );
}

export function ImplementationOverview({ taskId, onStart, starting }: { taskId: string; onStart: () => void; starting: boolean }) {
  const { task, loading } = useTaskDetail(taskId);
  const [open, setOpen] = useState<number | null>(null);
  if (!task && loading) return <div className="empty-state">Loading task...</div>;
  if (!task) return <div className="empty-state">Task not found</div>;
  const phases = implementationPhases(typeof task.body === 'string' ? task.body : '');
  const { current, total } = overviewPhase(task, phases.length);
  const start = () => {
    if (!starting) onStart();
  };
  return (
    <div className="overview">
      <div className="overview__title">
        <strong data-recording-block="">{task.title}</strong> <Badge variant="stage-implementation">implementation</Badge>
      </div>
      <div className="overview__pipeline" role="progressbar" aria-valuenow={current} aria-valuemin={1} aria-valuemax={total} aria-label="Phases">
        {drawnPhaseNumbers(total).map((n) => (
          <span key={n} className="overview__dot" data-state={n < current ? 'completed' : n === current ? 'current' : 'future'} />
        ))}
        <span className="muted">
          Phase {current} of {total}
        </span>
      </div>
      {phases.map((phase) => {
        const isOpen = open === phase.number;
        const badge = phase.number < current ? 'Completed' : phase.number === current ? 'Current' : 'Pending';
        const toggle = () => setOpen(isOpen ? null : phase.number);
        return (
          <div key={phase.number} className="card overview__phase" data-open={isOpen || undefined}>
            <div
              className="overview__phase-head"
              role="button"
              tabIndex={0}
              aria-expanded={isOpen}
              onClick={toggle}
              onKeyDown={onActivateKey(() => toggle())}
            >
              <strong>Phase {phase.number}</strong> <span data-recording-block="">{phase.title}</span> <Badge variant={badge === 'Current' ? 'active' : 'default'}>{badge}</Badge>
              <span aria-hidden="true">{isOpen ? '▲' : '▼'}</span>
            </div>
            {isOpen && (
              <>
                <pre className="overview__scope" data-recording-block="">
                  {phase.scope}
                </pre>
                {phase.number === current && (
                  <div>
                    <Button size="sm" loading={starting} onClick={start}>
                      Start phase {phase.number}
                    </Button>
                  </div>
                )}
              </>
            )}
          </div>
        );
      })}
      <div className="overview__footer">
        <Button variant="accent" attention loading={starting} onClick={start}>
          <Icon name="run" size="sm" color="inherit" /> Start phase {current}
        </Button>
      </div>
    </div>
  );
}
