// The page's analytics client: events, the builder's identity and session recording. Recording
// masks all inputs and blocks every element marked `data-recording-block`. Events sent before
// the client has loaded are dropped, not queued. Without a configured transport nothing leaves.
import { listenBackendEvent } from '../../ipc/events';
import { telemetryGetDistinctId, telemetryGetRecordingState } from '../../ipc/commands';
import { errorText } from '../../ipc/errors';
import type { BuilderIdentity } from '../../ipc/types';

export const RECORDING_BLOCK_SELECTOR = '[data-recording-block]';
export const LIB_NAME = 'quorvel-desktop';

export interface AnalyticsTransport {
  capture(name: string, properties: Record<string, unknown>, distinctId: string): void;
  identify(distinctId: string): void;
  setRecording(on: boolean, options: RecordingOptions): void;
}

export interface RecordingOptions {
  maskAllInputs: true;
  blockSelector: string;
  recordCanvas: false;
  slimDOM: 'all';
}

export const RECORDING_OPTIONS: RecordingOptions = {
  maskAllInputs: true,
  blockSelector: RECORDING_BLOCK_SELECTOR,
  recordCanvas: false,
  slimDOM: 'all',
};

interface AnalyticsState {
  loaded: boolean;
  distinctId: string | null;
  recording: boolean;
  transport: AnalyticsTransport | null;
}

const state: AnalyticsState = { loaded: false, distinctId: null, recording: false, transport: null };

export function analyticsState(): Readonly<AnalyticsState> {
  return state;
}

export function resetAnalyticsForTests(): void {
  state.loaded = false;
  state.distinctId = null;
  state.recording = false;
  state.transport = null;
}

export function initAnalytics(
  distinctId: string,
  mode: 'standard' | 'minimal',
  recordingPreference: boolean,
  transport: AnalyticsTransport | null = null,
): void {
  if (state.loaded) return;
  const allowed = mode === 'standard' && recordingPreference;
  console.info('[quorvel] PostHog init', { mode, recording: allowed, distinctId });
  state.transport = transport;
  state.loaded = true;
  state.distinctId = distinctId;
  setSessionRecording(allowed);
  console.info('[quorvel] PostHog loaded — distinct_id:', state.distinctId);
}

export function trackEvent(name: string, properties: Record<string, unknown> = {}): void {
  if (!state.loaded || !state.distinctId) return;
  try {
    state.transport?.capture(name, { ...properties, $lib: LIB_NAME }, state.distinctId);
  } catch {
    // never throws
  }
}

export function identityKey(identity: Pick<BuilderIdentity, 'source' | 'login'>): string | null {
  const source = identity.source as string;
  if (source === 'device-id' || source === 'device_id' || !identity.login) return null;
  return `${source}:${identity.login}`;
}

export function identifyBuilder(identity: Pick<BuilderIdentity, 'source' | 'login'>): void {
  if (!state.loaded) return;
  const key = identityKey(identity);
  if (!key || key === state.distinctId) return;
  state.distinctId = key;
  try {
    state.transport?.identify(key);
  } catch {
    // never throws
  }
}

export function setSessionRecording(on: boolean): void {
  if (!state.loaded) return;
  state.recording = on;
  try {
    state.transport?.setRecording(on, RECORDING_OPTIONS);
  } catch {
    // never throws
  }
}

export async function bootstrapTelemetry(): Promise<void> {
  console.info('[quorvel] bootstrapTelemetry — fetching distinct_id + recording state');
  try {
    const [distinctId, recording] = await Promise.all([telemetryGetDistinctId(), telemetryGetRecordingState()]);
    initAnalytics(distinctId, recording.mode, recording.sessionRecording);
  } catch (error) {
    console.warn('[quorvel] PostHog bootstrap skipped:', errorText(error));
  }
}

export function followTelemetryMode(): void {
  listenBackendEvent<{ mode: string; sessionRecording: boolean }>('quorvel:telemetry-mode-changed', (event) => {
    setSessionRecording(event.payload.mode === 'standard' && event.payload.sessionRecording === true);
  }).catch(() => undefined);
}
