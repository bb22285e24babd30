// After a first setup that found starter tasks: pick one of three, or describe a feature of your
// own, and the work begins at once.
import { useEffect, useState } from 'react';

import { trackEvent } from '../../app/observability/analytics';
import type { BacklogItem } from '../../ipc/types';
import { Button } from '../../ui/Button';
import { Badge } from '../../ui/controls';
import { Icon } from '../../ui/Icon';
import { Wordmark } from '../../ui/Wordmark';
import { BuildFooter } from '../project/BuildFooter';
import './onboarding.css';
import { changeRepository, pickStarter, submitCustomStarter, useSetupStore } from './setupFlow';

export const CUSTOM_PLACEHOLDER =
  'Add a settings panel for notification preferences, with toggles for task updates, review approvals, and release events.';

// The text up to the first line break is what will be built; the rest is why.
export function splitBrief(rawText: string): { what: string; why: string } {
  const text = rawText.trim();
  const cut = text.indexOf('\n');
  if (cut < 0) return { what: text, why: '' };
  return { what: text.slice(0, cut).trim(), why: text.slice(cut + 1).trim() };
}

export function StarterPicker() {
  const items = useSetupStore((s) => s.starterItems).slice(0, 3);
  const baseBranch = useSetupStore((s) => s.baseBranch);
  const [picked, setPicked] = useState<string | null>(null);
  const [custom, setCustom] = useState('');
  const [submitting, setSubmitting] = useState(false);

  useEffect(() => {
    trackEvent('onboarding_starter_picker_shown', { count: items.length });
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  const pick = async (item: BacklogItem) => {
    if (picked) return;
    setPicked(item.id);
    trackEvent('onboarding_starter_task_selected', { taskType: item.type });
    try {
      await pickStarter(item.id);
    } catch (error) {
      console.warn('[starter-picker] pick failed', error);
      setPicked(null);
    }
  };

  const submit = async () => {
    const text = custom.trim();
    if (!text || submitting) return;
    setSubmitting(true);
    try {
      await submitCustomStarter(text);
    } catch (error) {
      console.warn('[starter-picker] custom submit failed', error);
      setSubmitting(false);
    }
  };

  return (
    <div className="screen setup-screen">
      <div className="setup-screen__column">
        <header className="setup-screen__header">
          <Wordmark />
          <h1 className="setup-screen__title">Pick your first task</h1>
          <Button variant="ghost" onClick={changeRepository}>
            Change repository
          </Button>
        </header>
        <p className="muted">
          While studying your codebase, quorvel found a few tasks worth building. Pick one to try quorvel on real work —
          the other two stay in your backlog.
        </p>
        <div className="setup-screen__assurance">
          <Icon name="lock" size="sm" />
          <p>
            <strong>Safe to try — nothing is permanent.</strong> Your task runs in an isolated worktree branched off{' '}
            {baseBranch || 'your branch'}. Nothing merges until you choose to. Keep the result or throw it away — your
            branch stays exactly as it is.
          </p>
        </div>
        <ul className="starter-picker__cards">
          {items.map((item) => {
            const { what, why } = splitBrief(item.rawText);
            const module = typeof item.module === 'string' ? item.module : null;
            return (
              <li key={item.id} className="starter-card">
                <div className="starter-card__head">
                  <strong>{item.title}</strong>
                  <Badge>{item.type}</Badge>
                </div>
                {what && <p>{what}</p>}
                {why && (
                  <>
                    <hr />
                    <p>
                      <span className="starter-card__why">WHY</span> {why}
                    </p>
                  </>
                )}
                <div className="starter-card__foot">
                  {module && <code>{module}</code>}
                  <Button
                    variant="primary"
                    aria-label={`Start this task: ${item.title}`}
                    loading={picked === item.id}
                    disabled={picked !== null && picked !== item.id}
                    onClick={() => void pick(item)}
                  >
                    Start this task
                  </Button>
                </div>
              </li>
            );
          })}
        </ul>
        <div className="field starter-picker__custom">
          <label className="field__label" htmlFor="starter-custom">
            Describe your own feature
          </label>
          <p className="field__hint">Already have something in mind? Write it here and quorvel turns it into a task.</p>
          <textarea
            id="starter-custom"
            className="field__input"
            rows={3}
            placeholder={CUSTOM_PLACEHOLDER}
            readOnly={submitting}
            value={custom}
            onChange={(e) => setCustom(e.target.value)}
          />
          <Button variant="secondary" disabled={!custom.trim() || submitting} loading={submitting} onClick={() => void submit()}>
            Start my task
          </Button>
        </div>
      </div>
      <BuildFooter />
    </div>
  );
}
