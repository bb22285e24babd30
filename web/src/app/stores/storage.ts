// Guarded local storage: a failing or missing storage falls back to the default and never stops
// the page.

export function readStorage(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStorage(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // ignored: the in-memory state still holds the value
  }
}

export function removeStorage(key: string): void {
  try {
    window.localStorage.removeItem(key);
  } catch {
    // ignored
  }
}

// "true" / "false" flags; anything else, or a storage failure, gives the default.
export function readFlag(key: string, fallback: boolean): boolean {
  const value = readStorage(key);
  if (value === 'true') return true;
  if (value === 'false') return false;
  return fallback;
}

export function writeFlag(key: string, value: boolean): void {
  writeStorage(key, value ? 'true' : 'false');
}

export function readJson(key: string): unknown {
  const text = readStorage(key);
  if (text === null) return null;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return null;
  }
}
