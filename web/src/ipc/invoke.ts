// The one function through which every backend command passes. It times the call, wraps it in a
// tracing span when the crash-report client runs, and hands back the host's promise unchanged:
// no retries, no time-out, no queueing.
import { hostInvoke } from './bridge';
import { crashReportClient } from '../app/observability/crashReporter';
import { ipcMetrics } from './metrics';

export type CommandArgs = Record<string, unknown>;

export function invokeCommand<T>(name: string, args?: CommandArgs): Promise<T> {
  const timing = ipcMetrics.recordIpcStart(name);
  let invocation: Promise<T> | undefined;
  // Started at most once, whether or not the span machinery calls back before failing.
  const start = (): Promise<T> => {
    invocation ??= hostInvoke<T>(name, args).finally(() => timing.end());
    return invocation;
  };
  const client = crashReportClient();
  if (!client) return start();
  try {
    return client.startSpan({ name: `ipc.${name}`, op: 'ipc', forceTransaction: true }, start);
  } catch {
    return start();
  }
}
