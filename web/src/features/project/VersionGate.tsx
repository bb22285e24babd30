// Over the main screen: an agent CLI older than the minimum cannot run the stages reliably, so the
// window stays blocked until the builder updates it and re-checks.
import { useEffect, useRef, useState } from 'react';

import { trackEvent } from '../../app/observability/analytics';
import { useAppStore } from '../../app/stores/appStore';
import { checkClaudeVersion } from '../../ipc/commands';
import type { ClaudeVersionCheck } from '../../ipc/types';
import { Button } from '../../ui/Button';
import { Modal } from '../../ui/Modal';
import { MIN_AGENT_CLI_VERSION } from '../tasks/stages';
import '../onboarding/onboarding.css';

const UNKNOWN: ClaudeVersionCheck = { verdict: 'unknown', installed: null, minimum: MIN_AGENT_CLI_VERSION };

// A failed check never blocks: it reads as an unknown version.
export async function readVersion(): Promise<ClaudeVersionCheck> {
  try {
    return (await checkClaudeVersion()) ?? UNKNOWN;
  } catch {
    return UNKNOWN;
  }
}

export function VersionGate() {
  const active = useAppStore((s) => s.view === 'main' && Boolean(s.projectPath));
  if (!active) return null;
  return <ActiveVersionGate />;
}

function ActiveVersionGate() {
  const [version, setVersion] = useState<ClaudeVersionCheck | null>(null);
  const [checking, setChecking] = useState(false);
  const reported = useRef(false);

  const check = async () => {
    setChecking(true);
    const result = await readVersion();
    setVersion(result);
    setChecking(false);
  };
  useEffect(() => {
    void check();
  }, []);

  const blocked = version?.verdict === 'tooOld';
  useEffect(() => {
    if (!blocked || reported.current) return;
    reported.current = true;
    trackEvent('claude_version_gate_shown', {
      installed: version?.installed ?? null,
      minimum: version?.minimum ?? MIN_AGENT_CLI_VERSION,
      surface: 'startup',
    });
  }, [blocked, version]);

  return (
    <Modal open={blocked} onClose={() => undefined} dismissible={false} label="Update Claude Code to continue">
      <h2 className="modal__title">Update Claude Code to continue</h2>
      <p>
        quorvel runs every AI step through Claude Code, and the installed version is too old to launch them reliably. Update it
        to start scoping, building, or reviewing again.
      </p>
      <dl className="version-gate__pairs">
        <dt>Installed</dt>
        <dd>{version?.installed ?? 'unknown'}</dd>
        <dt>Required</dt>
        <dd>{MIN_AGENT_CLI_VERSION} or newer</dd>
      </dl>
      <p>
        Run <code>claude update</code> in your terminal, then re-check.
      </p>
      <div className="modal__actions">
        <Button loading={checking} onClick={() => void check()}>
          {checking ? 'Re-checking version...' : 'Re-check version'}
        </Button>
      </div>
    </Modal>
  );
}
