// What project setup found, shown once in the main screen after a profile extraction that the page
// saw running has finished.
import { useEffect, useState } from 'react';

import { useAppStore } from '../../app/stores/appStore';
import { getSetupSummary } from '../../ipc/commands';
import { errorText } from '../../ipc/errors';
import type { JsonObject } from '../../ipc/types';
import { Button } from '../../ui/Button';
import { Icon } from '../../ui/Icon';
import { Modal } from '../../ui/Modal';
import { useProfileExtractionStore } from './extractionStores';
import './onboarding.css';
import { useSetupStore } from './setupFlow';

interface Summary {
  tokens: { colors: number; typography: number; spacing: number; total: number };
  profile: { stackHighlights: string[]; dependencies: number; conventions: number };
  styling?: string | null;
}

export function SetupSummaryDialog() {
  const view = useAppStore((s) => s.view);
  const status = useProfileExtractionStore((s) => s.status.status);
  const seen = useSetupStore((s) => s.summarySeen);
  const open = view === 'main' && (status === 'completed' || status === 'failed') && !seen;
  const succeeded = status === 'completed';
  const [summary, setSummary] = useState<Summary | null>(null);

  useEffect(() => {
    if (!open || !succeeded) return;
    getSetupSummary().then(
      (s: JsonObject) => setSummary(s as unknown as Summary),
      (error) => console.warn('[setup-summary] failed to load', errorText(error)),
    );
  }, [open, succeeded]);

  const close = () => useSetupStore.getState().setSummarySeen(true);
  const figures: [number, string][] = summary
    ? [
        [summary.tokens.colors, 'colors'],
        [summary.tokens.total, 'design tokens'],
        [summary.profile.dependencies, 'dependencies'],
        [summary.profile.conventions, 'conventions'],
      ]
    : [];
  return (
    <Modal open={open} onClose={close} label="Project setup result">
      <div className="setup-summary">
        <Icon name={succeeded ? 'chevron-r' : 'info'} size="lg" />
        <h2>{succeeded ? 'Your project is ready' : 'Using the standard project setup'}</h2>
        <p className="muted">
          {succeeded
            ? 'quorvel studied your codebase. Here is what is now wired in.'
            : 'quorvel could not finish the intelligent setup this time. You can re-run setup anytime from Settings.'}
        </p>
        {succeeded && summary && (
          <>
            {summary.profile.stackHighlights.length > 0 && (
              <p className="setup-summary__stack">{summary.profile.stackHighlights.join(' · ')}</p>
            )}
            <dl className="setup-summary__figures">
              {figures.map(([value, label]) => (
                <div key={label}>
                  <dt>{label}</dt>
                  <dd>{value}</dd>
                </div>
              ))}
            </dl>
            {summary.styling && <p className="muted">{summary.styling}</p>}
          </>
        )}
        <Button variant="primary" onClick={close}>
          Got it
        </Button>
      </div>
    </Modal>
  );
}
