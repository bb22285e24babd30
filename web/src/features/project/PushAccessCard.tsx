// Whether finished work can be pushed from this repository: probed when the setup screen opens and
// on request; only a probe that found push access missing holds the setup back (with a warning).
import { useCallback, useEffect, useRef, useState } from 'react';

import { probePublishReadiness } from '../../ipc/commands';
import type { JsonObject } from '../../ipc/types';
import { Button } from '../../ui/Button';
import { Badge } from '../../ui/controls';
import { classifyReadiness, type ReadinessClass } from '../onboarding/setupFlow';

export const PUBLISH_PROBE_TIMEOUT_MS = 10_000;

function withTimeout<T>(promise: Promise<T>, ms: number): Promise<T> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('PUBLISH_READINESS_TIMEOUT')), ms);
    promise.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (error) => {
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}

type ProbeState = { kind: 'checking' } | { kind: 'resolved'; readiness: JsonObject } | { kind: 'error' };

export function PushAccessCard({
  projectPath,
  onAcceptableChange,
}: {
  projectPath: string;
  onAcceptableChange: (acceptable: boolean) => void;
}) {
  const [state, setState] = useState<ProbeState>({ kind: 'checking' });
  const generation = useRef(0);
  const attentionShown = useRef(false);

  const probe = useCallback(() => {
    const mine = ++generation.current;
    setState({ kind: 'checking' });
    withTimeout(probePublishReadiness(projectPath), PUBLISH_PROBE_TIMEOUT_MS).then(
      (readiness) => {
        if (mine === generation.current) setState({ kind: 'resolved', readiness });
      },
      (error) => {
        if (mine !== generation.current) return;
        console.warn('[setup] publish-readiness probe failed', error);
        setState({ kind: 'error' });
      },
    );
  }, [projectPath]);

  useEffect(() => probe(), [probe]);

  const cls: ReadinessClass | null = state.kind === 'resolved' ? classifyReadiness(state.readiness) : null;
  useEffect(() => onAcceptableChange(cls !== 'needsAttention'), [cls, onAcceptableChange]);
  if (cls === 'needsAttention') attentionShown.current = true;

  if (cls === 'needsAttention') {
    return (
      <section className="setup-card" aria-label="Push access">
        <header className="setup-card__head">
          <strong>Push access</strong>
          <Badge variant="error">Fail</Badge>
        </header>
        <p>No usable credentials found</p>
        <p>To push your work, set up any one of:</p>
        <ul>
          <li>sign in to your host CLI (for GitHub: gh auth login)</li>
          <li>add an SSH key for this remote</li>
          <li>configure a credential helper or token</li>
        </ul>
        <Button variant="secondary" size="sm" onClick={probe}>
          I&apos;ve set this up — re-check
        </Button>
      </section>
    );
  }
  if (attentionShown.current && state.kind === 'resolved') {
    return (
      <section className="setup-card" aria-label="Push access">
        <header className="setup-card__head">
          <strong>Push access is set up.</strong>
          <Badge variant="success">Pass</Badge>
        </header>
        <p>quorvel can push your finished work.</p>
      </section>
    );
  }
  return null;
}
