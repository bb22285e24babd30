// Small facts read from a task's event log.
type Entry = Record<string, unknown>;

function entries(events: unknown): Entry[] {
  return Array.isArray(events) ? (events.filter((e) => e !== null && typeof e === 'object') as Entry[]) : [];
}

function latestContentEntry(events: unknown, stage: string): Entry | undefined {
  const list = entries(events);
  for (let i = list.length - 1; i >= 0; i -= 1) {
    const e = list[i];
    if (stage === 'scope' ? e.type === 'scope_update' : e.type === 'stage_content_update' && e.stage === stage) return e;
  }
  return undefined;
}

export function latestContentRevision(events: unknown, stage: string): number {
  const revision = latestContentEntry(events, stage)?.revision;
  return typeof revision === 'number' ? revision : 0;
}

export function latestChangeSummary(events: unknown, stage: string): string | undefined {
  const summary = latestContentEntry(events, stage)?.change_summary;
  return typeof summary === 'string' ? summary : undefined;
}
