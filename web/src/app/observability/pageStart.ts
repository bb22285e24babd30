// What runs before the root renders: the crash-report client, the window's error handlers, the
// analytics bootstrap and the telemetry-mode subscription.
import { reportFrontendError } from '../../ipc/commands';
import { bootstrapTelemetry, followTelemetryMode } from './analytics';
import { initCrashReporting } from './crashReporter';

function nameOf(value: unknown, fallback: string): string {
  return value instanceof Error && value.name ? value.name : fallback;
}

function messageOf(value: unknown): string {
  if (value instanceof Error) return value.message;
  if (value !== null && typeof value === 'object' && typeof (value as { message?: unknown }).message === 'string') {
    return (value as { message: string }).message;
  }
  return String(value);
}

function stackOf(value: unknown): string | null {
  return value instanceof Error && value.stack ? value.stack : null;
}

export function installWindowErrorHandlers(target: Window = window): void {
  target.addEventListener('error', (event: ErrorEvent) => {
    console.error('[quorvel] Unhandled error:', event.error ?? event.message);
    reportFrontendError({
      errorType: nameOf(event.error, 'Error'),
      message: event.error instanceof Error ? event.error.message : event.message,
      stack: stackOf(event.error),
      componentStack: null,
    }).catch(() => undefined);
  });
  target.addEventListener('unhandledrejection', (event: PromiseRejectionEvent) => {
    console.error('[quorvel] Unhandled promise rejection:', event.reason);
    reportFrontendError({
      errorType: nameOf(event.reason, 'UnhandledRejection'),
      message: messageOf(event.reason),
      stack: stackOf(event.reason),
      componentStack: null,
    }).catch(() => undefined);
  });
}

export function startPage(): void {
  initCrashReporting();
  installWindowErrorHandlers();
  followTelemetryMode();
  void bootstrapTelemetry();
}
