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
  try {
    return JSON.parse(reply) as T;
  } catch (error) {
    throw `Malformed reply to command ${cmd}: ${errorText(error)}`;
  }
}

export function hostEvents(): HostEventRegistry | undefined {
  return window.__quorvelHost;
}
