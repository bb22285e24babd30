// The page's crash-report client. Until `initCrashReporting` has run, `reportError` does nothing
// and command calls run without tracing spans. Every event passes the scrubbing step before it
// may leave: its message, exception values, tags, breadcrumbs, extra data and contexts.
import { scrubValue } from './scrub';

export interface SpanOptions {
  name: string;
  op: string;
  forceTransaction: boolean;
}

export interface CrashReportClient {
  captureException(error: unknown, context: { tags: Record<string, string>; extra?: Record<string, unknown> }): void;
  startSpan<T>(options: SpanOptions, run: () => T): T;
}

let client: CrashReportClient | null = null;

export function setCrashReportClient(next: CrashReportClient | null): void {
  client = next;
}

export function crashReportClient(): CrashReportClient | null {
  return client;
}

export interface ReportContext {
  category: string;
  extra?: Record<string, unknown>;
}

// Never throws: reporting must not turn one failure into two.
export function reportError(context: ReportContext, error: unknown): void {
  if (!client) return;
  try {
    client.captureException(error, { tags: { category: context.category }, extra: context.extra });
  } catch {
    // swallowed on purpose
  }
}

// --- the client itself ---

export interface CrashEvent {
  message?: string;
  exception?: { type: string; value: string; stacktrace?: string }[];
  tags: Record<string, string>;
  extra?: Record<string, unknown>;
  contexts?: Record<string, unknown>;
  breadcrumbs: { category: string; message: string }[];
  environment: string;
  release: string;
}

export interface CrashReportOptions {
  // Where scrubbed events go. None configured means nothing is sent.
  transport?: ((event: CrashEvent) => void) | null;
  environment?: string;
  release?: string;
}

export function beforeSend(event: CrashEvent): CrashEvent {
  return {
    ...event,
    message: event.message === undefined ? undefined : scrubValue(event.message),
    exception: scrubValue(event.exception),
    tags: scrubValue(event.tags),
    extra: scrubValue(event.extra),
    contexts: scrubValue(event.contexts),
    breadcrumbs: scrubValue(event.breadcrumbs),
  };
}

const MAX_BREADCRUMBS = 50;

export function createCrashReportClient(options: CrashReportOptions = {}): CrashReportClient & {
  addBreadcrumb(category: string, message: string): void;
} {
  const breadcrumbs: { category: string; message: string }[] = [];
  const send = (event: CrashEvent) => {
    const transport = options.transport;
    if (!transport) return;
    try {
      transport(beforeSend(event));
    } catch {
      // a failed send is not reported again
    }
  };
  return {
    addBreadcrumb(category, message) {
      breadcrumbs.push({ category, message });
      if (breadcrumbs.length > MAX_BREADCRUMBS) breadcrumbs.shift();
    },
    captureException(error, context) {
      const err = error instanceof Error ? error : null;
      send({
        message: err ? undefined : String(error),
        exception: err ? [{ type: err.name, value: err.message, stacktrace: err.stack }] : undefined,
        tags: context.tags,
        extra: context.extra,
        breadcrumbs: [...breadcrumbs],
        environment: options.environment ?? 'production',
        release: options.release ?? '0.9.2',
      });
    },
    startSpan(_options, run) {
      return run();
    },
  };
}

let initialised = false;

export function initCrashReporting(options: CrashReportOptions = {}): void {
  if (initialised) return;
  initialised = true;
  const created = createCrashReportClient(options);
  setCrashReportClient(created);
  // Console lines go along as breadcrumbs (scrubbed with the event).
  for (const level of ['warn', 'error'] as const) {
    const original = console[level].bind(console);
    console[level] = (...args: unknown[]) => {
      try {
        created.addBreadcrumb(`console.${level}`, args.map((a) => (typeof a === 'string' ? a : String(a))).join(' '));
      } catch {
        // never in the way of logging
      }
      original(...args);
    };
  }
}
