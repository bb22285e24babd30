// Test doubles for the window shell: the real event registry from index.html's inline script and
// a scripted "ipc" message handler.
import { vi } from 'vitest';

import indexHtml from '../../index.html?raw';

// Inline scripts of index.html, in document order.
export function inlineScripts(html = indexHtml): string[] {
  const scripts: string[] = [];
  const pattern = /<script(\s[^>]*)?>([\s\S]*?)<\/script>/gi;
  for (const match of html.matchAll(pattern)) {
    if (!/\ssrc\s*=/.test(match[1] ?? '')) scripts.push(match[2]);
  }
  return scripts;
}

// Runs index.html's inline scripts against the test window, as the web view does before the bundle.
export function installHostRegistry(): void {
  delete window.__quorvelHost;
  for (const code of inlineScripts()) new Function(code)();
}

export interface SentMessage {
  cmd: string;
  args?: Record<string, unknown>;
}

export type Answer = { value: unknown } | { error: unknown } | { raw: unknown };

// Answers by command name; unknown commands are rejected as the shell does.
export function installIpc(answers: Record<string, Answer | ((args: unknown) => Answer)> = {}) {
  const sent: SentMessage[] = [];
  const postMessage = vi.fn(async (text: string) => {
    const message = JSON.parse(text) as SentMessage;
    sent.push(message);
    const entry = answers[message.cmd];
    const answer = typeof entry === 'function' ? entry(message.args) : entry;
    if (!answer) throw new Error(`Command ${message.cmd} not found`);
    if ('error' in answer) throw answer.error;
    if ('raw' in answer) return answer.raw;
    return JSON.stringify(answer.value);
  });
  window.webkit = { messageHandlers: { ipc: { postMessage } } };
  return { sent, postMessage };
}

// Holds the answers to one command (installed with installIpc) until `release` is called; the
// names of all commands sent from here on are noted in order.
export function holdAnswers(cmd: string): { release: () => void; order: string[] } {
  const handler = window.webkit!.messageHandlers!.ipc!;
  const post = handler.postMessage;
  let release: () => void = () => undefined;
  const held = new Promise<void>((resolve) => (release = resolve));
  const order: string[] = [];
  handler.postMessage = (text: string) => {
    const name = (JSON.parse(text) as SentMessage).cmd;
    order.push(name);
    return name === cmd ? held.then(() => post(text)) : post(text);
  };
  return { release, order };
}

export function removeIpc(): void {
  delete window.webkit;
}

export function emit(name: string, payload: unknown): void {
  // The shell's own form of the call.
  window.__quorvelHost && window.__quorvelHost.emit(name, payload);
}
