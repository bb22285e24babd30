// The page's view of its crash-report client. The client itself is created at page start by the
// error-reporting setup; until then `reportError` does nothing and command calls run without
// tracing spans.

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
