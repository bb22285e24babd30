// The page's one listener for terminal output. Each "pty:output" chunk is decoded once, announced
// to the views on the window event "quorvel:pty-decoded" and then kept in the session's and the
// pane's replay buffers.
//
// Each session has its own streaming UTF-8 decoder: a character split across two chunks is
// completed by the session's next chunk, and chunks of two sessions that interleave never mix
// their bytes. A session's decoder is dropped when it exits.
import { forgetOnProjectSwitch } from '../../app/projectCaches';
import { useStageExecutionStore } from '../agent/stageExecutionStore';

export const PTY_DECODED_EVENT = 'quorvel:pty-decoded';

export interface PtyDecodedDetail {
  sessionId: string;
  decoded: string;
}

export function base64ToBytes(data: string): Uint8Array {
  let binary: string;
  try {
    binary = atob(data);
  } catch {
    return new Uint8Array(0);
  }
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

const decoders = new Map<string, TextDecoder>();
// Sessions whose last chunk ended in a byte above 0x7f: their decoder may hold the start of a
// character. (A chunk that ends in an ASCII byte leaves nothing held.)
const unfinished = new Set<string>();

export function decodeSessionChunk(sessionId: string, bytes: Uint8Array): string {
  let decoder = decoders.get(sessionId);
  if (!decoder) {
    decoder = new TextDecoder('utf-8');
    decoders.set(sessionId, decoder);
  }
  if (bytes.length > 0) {
    if (bytes[bytes.length - 1] > 0x7f) unfinished.add(sessionId);
    else unfinished.delete(sessionId);
  }
  return decoder.decode(bytes, { stream: true });
}

const ASCII_ONLY = /^[\x00-\x7f]*$/;

// A chunk sent as one character per byte. Terminal output is mostly ASCII, whose bytes are their
// own characters: such a chunk, with nothing held from the last, is its own text, and one native
// scan replaces a copy into bytes and a decode.
export function decodeSessionBinary(sessionId: string, binary: string): string {
  if (!unfinished.has(sessionId) && ASCII_ONLY.test(binary)) return binary;
  return decodeSessionChunk(sessionId, binaryStringToBytes(binary));
}

// The end of a session: whatever its decoder still holds (an incomplete character) comes out as a
// replacement character, and the decoder goes.
export function finishSessionDecoder(sessionId: string): string {
  const decoder = decoders.get(sessionId);
  if (!decoder) return '';
  decoders.delete(sessionId);
  unfinished.delete(sessionId);
  return decoder.decode();
}

export function liveDecoderCount(): number {
  return decoders.size;
}

function announceAndKeep(sessionId: string, decoded: string): void {
  if (!decoded) return;
  // Views hear of the chunk before it is appended, so a live pane's cursor and its buffer's count
  // advance together.
  window.dispatchEvent(new CustomEvent<PtyDecodedDetail>(PTY_DECODED_EVENT, { detail: { sessionId, decoded } }));
  const store = useStageExecutionStore.getState();
  store.appendSessionOutput(sessionId, decoded);
  const key = store.getTaskIdForSession(sessionId);
  if (key) store.appendPtyOutput(key, decoded);
}

// The window sends the bytes as a string of one character per byte ("bytes"), cheaper to send and
// to read back than Base64 ("data", the form of other senders).
export function binaryStringToBytes(text: string): Uint8Array {
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i += 1) bytes[i] = text.charCodeAt(i);
  return bytes;
}

export function handlePtyOutput(payload: { sessionId?: unknown; data?: unknown; bytes?: unknown }): void {
  if (typeof payload?.sessionId !== 'string') return;
  if (typeof payload.bytes === 'string') announceAndKeep(payload.sessionId, decodeSessionBinary(payload.sessionId, payload.bytes));
  else if (typeof payload.data === 'string') announceAndKeep(payload.sessionId, decodeSessionChunk(payload.sessionId, base64ToBytes(payload.data)));
}

// Called on "pty:exit" before the exit is handled elsewhere.
export function flushSessionOutput(sessionId: string): void {
  announceAndKeep(sessionId, finishSessionDecoder(sessionId));
}

export function onPtyDecoded(listener: (detail: PtyDecodedDetail) => void): () => void {
  const handler = (event: Event) => listener((event as CustomEvent<PtyDecodedDetail>).detail);
  window.addEventListener(PTY_DECODED_EVENT, handler);
  return () => window.removeEventListener(PTY_DECODED_EVENT, handler);
}

export function resetDecoders(): void {
  decoders.clear();
  unfinished.clear();
}

// A switch stops every session of the project left.
forgetOnProjectSwitch(resetDecoders);
