// The page's two channels to the window shell: command calls through WebKit's "ipc" script-message
// handler (answered with the JSON text of the result, or rejected with the backend's error
// string), and the event registry that index.html installs as window.__quorvelHost before any
// other script runs.
import { errorText } from './errors';
import { takeStartupAnswer } from './startup';

export interface HostEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export interface HostEventRegistry {
  emit(name: string, payload: unknown): void;
  listen(name: string, handler: (event: HostEvent) => void): number;
  unlisten(name: string, id: number): void;
}

interface IpcMessageHandler {
  postMessage(message: string): Promise<unknown>;
}

declare global {
  interface Window {
    __quorvelHost?: HostEventRegistry;
    webkit?: { messageHandlers?: { ipc?: IpcMessageHandler } };
  }
}

// Sends one command to the host. Without `args` the message carries no argument object at all.
export async function hostInvoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  if (args === undefined) {
    const handed = takeStartupAnswer(cmd);
    if (handed) return handed.value as T;
  }
  const handler = window.webkit?.messageHandlers?.ipc;
  if (!handler) throw `Command ${cmd} cannot be sent: the host's ipc handler is missing`;
  const message = args === undefined ? { cmd } : { cmd, args };
  let reply: unknown;
  try {
    reply = await handler.postMessage(JSON.stringify(message));
  } catch (reason) {
    // WebKit rejects with an Error carrying the host's message; callers expect the bare string.
    throw errorText(reason);
  }
  if (typeof reply !== 'string') throw `Malformed reply to command ${cmd}: expected JSON text`;
  let value: unknown;
  try {
    value = JSON.parse(reply);
  } catch (error) {
    throw `Malformed reply to command ${cmd}: ${errorText(error)}`;
  }
  const held = heldAnswerPath(value);
  return (held === null ? value : await fetchHeldAnswer(cmd, held)) as T;
}

// A large answer (a whole change's diff) is not in the reply: the host holds its JSON text for one
// fetch from the app's own origin, which streams it across far faster than the reply could.
const HELD_ANSWER_KEY = '__quorvelAnswer';
const HELD_ANSWER_PATH = /^\/__answers\/[0-9a-f]{32}$/;

function heldAnswerPath(value: unknown): string | null {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
  const keys = Object.keys(value);
  const path = (value as Record<string, unknown>)[HELD_ANSWER_KEY];
  return keys.length === 1 && typeof path === 'string' && HELD_ANSWER_PATH.test(path) ? path : null;
}

async function fetchHeldAnswer(cmd: string, path: string): Promise<unknown> {
  let text: string;
  try {
    const response = await fetch(path);
    if (!response.ok) throw new Error(`status ${response.status}`);
    text = await response.text();
  } catch (error) {
    throw `Malformed reply to command ${cmd}: the answer could not be fetched (${errorText(error)})`;
  }
  try {
    return JSON.parse(text);
  } catch (error) {
    throw `Malformed reply to command ${cmd}: ${errorText(error)}`;
  }
}

export function hostEvents(): HostEventRegistry | undefined {
  return window.__quorvelHost;
}
