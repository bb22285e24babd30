// What runs before the root renders: the crash-report client, the window's error handlers, the
// analytics bootstrap and the telemetry-mode subscription.
import { reportFrontendError } from '../../ipc/commands';
import { followTelemetryMode } from './analytics';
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

// The analytics bootstrap is a command call, and the window shell delivers the events it held
// back at start-up on the page's first command call; so the root makes that call once its own
// subscriptions are in place (see Root).
export function startPage(): void {
  initCrashReporting();
  installWindowErrorHandlers();
  followTelemetryMode();
}
