// The "Your move" bar under a stage panel, with the first-task coachmark.
import { useState, type ReactNode } from 'react';

import { coachmarkDismissed, dismissCoachmark } from '../features/onboarding/activationFunnel';
import { Icon } from './Icon';

export const DEFAULT_HINT =
  'Pilot quorvel through the action bar - you can always also engage the agent with any questions or requests.';

export function ActionBar({
  cue = 'Your move',
  label,
  firstTask = false,
  hint = DEFAULT_HINT,
  children,
}: {
  cue?: string;
  label?: string;
  firstTask?: boolean;
  hint?: string;
  children: ReactNode;
}) {
  const [dismissed, setDismissed] = useState(coachmarkDismissed);
  const showCoachmark = firstTask && !dismissed;
  const dismiss = () => {
    dismissCoachmark();
    setDismissed(true);
  };
  return (
    <div className="action-bar" role="region" aria-label={label ?? cue} data-heightened={showCoachmark || undefined}>
      <span className="action-bar__cue">
        <Icon name="chevron-r" size="sm" color="active" />
        {cue}
      </span>
      <div className="action-bar__actions" onClickCapture={showCoachmark ? dismiss : undefined}>
        {children}
      </div>
      {showCoachmark && (
        <div className="coachmark" role="note" aria-label="New here?">
          <strong>New here?</strong>
          <p>{hint}</p>
          <button type="button" className="btn btn--ghost btn--sm" onClick={dismiss}>
            Got it
          </button>
        </div>
      )}
    </div>
  );
}
