// What the window shell hands the page with its HTML (a JSON data block, see index.html): facts
// about the window, and the answers to commands the page asks without arguments as it starts. The
// first such call of each command is answered from here, at once; later calls go to the backend.
export interface StartupData {
  gpu?: boolean;
  answers?: Record<string, unknown>;
}

export const STARTUP_ELEMENT_ID = 'quorvel-startup';

let data: StartupData | null = null;

export function startupData(): StartupData {
  if (data) return data;
  data = {};
  try {
    const text = document.getElementById(STARTUP_ELEMENT_ID)?.textContent;
    if (text) data = JSON.parse(text) as StartupData;
  } catch {
    // a page without the block (a test, another browser) asks the backend for everything
  }
  return data;
}

// The handed-in answer to a command, left in place for the command's first call: a screen's first
// frame can show what that call is about to answer, rather than an empty frame and then the answer.
export function peekStartupAnswer<T>(cmd: string): { value: T } | null {
  const answers = startupData().answers;
  if (!answers || !Object.prototype.hasOwnProperty.call(answers, cmd)) return null;
  return { value: answers[cmd] as T };
}

// The handed-in answer to a command called without arguments, once.
export function takeStartupAnswer(cmd: string): { value: unknown } | null {
  const handed = peekStartupAnswer(cmd);
  if (handed) delete startupData().answers?.[cmd];
  return handed;
}

export function resetStartupData(): void {
  data = null;
}
