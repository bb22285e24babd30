// The page writes times in the backend's form, "YYYY-MM-DDTHH:MM:SSZ" (UTC, whole seconds, fixed
// width), so that comparing the texts orders them like the times.
export function formatTimestamp(date: Date): string {
  return date.toISOString().replace(/\.\d{3}Z$/, 'Z');
}

export function nowTimestamp(now: () => number = Date.now): string {
  return formatTimestamp(new Date(now()));
}
