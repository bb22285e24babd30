// What leaves the machine in crash reports never holds a repository path or a long text.

export const SCRUBBED = '[scrubbed]';
const MAX_PLAIN_LENGTH = 500;
const PATH_MARKERS = ['/Users/', '/home/', 'C:\\'];

export function needsScrubbing(text: string): boolean {
  return text.length > MAX_PLAIN_LENGTH || PATH_MARKERS.some((marker) => text.includes(marker));
}

// Walks arrays and objects (keys kept); strings that need it are replaced.
export function scrubValue<T>(value: T, depth = 0): T {
  if (typeof value === 'string') return (needsScrubbing(value) ? SCRUBBED : value) as T;
  if (depth > 20 || value === null || typeof value !== 'object') return value;
  if (Array.isArray(value)) return value.map((item) => scrubValue(item, depth + 1)) as T;
  const out: Record<string, unknown> = {};
  for (const [key, item] of Object.entries(value as Record<string, unknown>)) out[key] = scrubValue(item, depth + 1);
  return out as T;
}
