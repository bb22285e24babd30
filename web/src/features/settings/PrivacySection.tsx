// Privacy: how much the product tells its makers, and whether sessions may be recorded. Each
// choice shows at once and goes back when the backend refuses it. What is sent is said only when
// this run sends anything at all.
import { useEffect, useState } from 'react';

import { withToast } from '../../app/stores/toastStore';
import { telemetryGetRecordingState, telemetrySetMode, telemetrySetSessionRecording } from '../../ipc/commands';
import type { RecordingState } from '../../ipc/types';
import { RadioGroup } from './RadioGroup';

const MODES = [
  {
    value: 'standard',
    label: 'Standard',
    description: 'Anonymized usage events, masked session recordings, error reports, and performance traces',
  },
  { value: 'minimal', label: 'Minimal', description: 'Only session start, session end, and version updates. No session recordings.' },
] as const;

const SENT = ['anonymized usage events', 'masked session recordings', 'error reports', 'performance traces', 'error logs'];

export function PrivacySection() {
  const [state, setState] = useState<RecordingState | null>(null);
  const [failed, setFailed] = useState(false);
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    let live = true;
    telemetryGetRecordingState().then(
      (s) => live && setState(s),
      () => live && setFailed(true),
    );
    return () => {
      live = false;
    };
  }, []);

  // Shows the new state at once, sends it, and puts the old one back on a refusal.
  const apply = async (next: RecordingState, send: () => Promise<void>, success: string | null) => {
    if (!state || saving) return;
    const previous = state;
    setState(next);
    setSaving(true);
    if (!(await withToast(send, success ?? undefined))) setState(previous);
    setSaving(false);
  };

  const disabled = failed || saving || state === null;
  const minimal = state?.mode === 'minimal';
  return (
    <>
      <div className="settings__group">
        <RadioGroup
          label="Privacy"
          name="privacyMode"
          value={state?.mode ?? ''}
          disabled={disabled}
          options={MODES}
          onChange={(value) => {
            const mode = value as RecordingState['mode'];
            void apply({ ...state!, mode }, () => telemetrySetMode(mode), mode === 'minimal' ? 'Switched to Minimal mode' : 'Switched to Standard mode');
          }}
        />
        <label className="settings__check">
          <input
            type="checkbox"
            checked={!minimal && (state?.sessionRecording ?? true)}
            disabled={disabled || minimal}
            onChange={(e) => {
              const enabled = e.target.checked;
              void apply({ ...state!, sessionRecording: enabled }, () => telemetrySetSessionRecording(enabled), null);
            }}
          />
          Allow session recordings
        </label>
      </div>
      {state?.sending ? (
        <p className="field__hint">
          We send:{' '}
          {SENT.map((item, i) => (
            <span key={item}>
              {i > 0 && (i === SENT.length - 1 ? ', and ' : ', ')}
              <strong>{item}</strong>
            </span>
          ))}
          . We never send: source code, task content, conversations, repository paths, or file contents.
        </p>
      ) : (
        state && (
          <p className="field__hint" data-testid="privacy-not-sending">
            <strong>No usage data is sent:</strong> analytics are not configured in this build. Your choice is kept and
            applies once they are.{state.crashReports ? ' Crash reports are sent to the crash-report service this build is set up with.' : ''}{' '}
            quorvel never sends source code, task content, conversations, repository paths, or file contents.
          </p>
        )
      )}
    </>
  );
}
