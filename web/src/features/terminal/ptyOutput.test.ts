import { afterEach, describe, expect, it } from 'vitest';

import { useStageExecutionStore } from '../agent/stageExecutionStore';
import { flushSessionOutput, handlePtyOutput, liveDecoderCount, onPtyDecoded, resetDecoders } from './ptyOutput';

const b64 = (bytes: Uint8Array) => btoa(String.fromCharCode(...bytes));
const utf8 = (text: string) => new TextEncoder().encode(text);

describe('terminal output path', () => {
  afterEach(() => {
    useStageExecutionStore.getState().reset();
    resetDecoders();
  });

  it('decodes each session with its own decoder, so interleaved split characters stay whole', () => {
    useStageExecutionStore.getState().setPtySession('task', 'a');
    const seen: string[] = [];
    const stop = onPtyDecoded(({ sessionId, decoded }) => seen.push(`${sessionId}=${decoded}`));
    const e = utf8('é🚀');
    handlePtyOutput({ sessionId: 'a', data: b64(e.slice(0, 1)) });
    handlePtyOutput({ sessionId: 'b', data: b64(new Uint8Array([0xf0, 0x9f])) });
    handlePtyOutput({ sessionId: 'a', data: b64(e.slice(1, 4)) });
    handlePtyOutput({ sessionId: 'b', data: b64(new Uint8Array([0x8e, 0x89])) });
    handlePtyOutput({ sessionId: 'a', data: b64(e.slice(4)) });
    stop();
    expect(seen).toEqual(['a=é', 'b=🎉', 'a=🚀']);
    const store = useStageExecutionStore.getState();
    expect(store.sessionBuffers.get('a')?.toString()).toBe('é🚀');
    expect(store.ptyBuffers.get('task')?.toString()).toBe('é🚀');
    expect(store.sessionBuffers.get('b')?.toString()).toBe('🎉');
  });

  it('announces a chunk before it is kept, and drops a session decoder at its end', () => {
    useStageExecutionStore.getState().setPtySession('task', 's');
    const countsAtAnnounce: number[] = [];
    const stop = onPtyDecoded(() => countsAtAnnounce.push(useStageExecutionStore.getState().ptyBuffers.get('task')?.totalCharsAppended ?? 0));
    handlePtyOutput({ sessionId: 's', data: b64(utf8('ab')) });
    handlePtyOutput({ sessionId: 's', data: b64(new Uint8Array([0xe2, 0x82])) });
    expect(liveDecoderCount()).toBe(1);
    flushSessionOutput('s');
    stop();
    expect(liveDecoderCount()).toBe(0);
    expect(countsAtAnnounce).toEqual([0, 2]);
    expect(useStageExecutionStore.getState().sessionBuffers.get('s')?.toString()).toBe('ab\ufffd');
  });

  it('takes the bytes as the window sends them, one character per byte, as it takes Base64', () => {
    useStageExecutionStore.getState().setPtySession('task', 'w');
    const bytes = utf8('\u001b[32m✓\u001b[0m ok\r\n');
    const binary = String.fromCharCode(...bytes);
    handlePtyOutput({ sessionId: 'w', bytes: binary.slice(0, 6) });
    handlePtyOutput({ sessionId: 'w', data: b64(bytes.slice(6)) });
    expect(useStageExecutionStore.getState().ptyBuffers.get('task')?.toString()).toBe('\u001b[32m✓\u001b[0m ok\r\n');
  });

  it('takes ASCII chunks as they are, but completes or replaces a character the last chunk left unfinished', () => {
    const binary = (text: string) => String.fromCharCode(...utf8(text));
    const cases: { name: string; chunks: string[]; text: string }[] = [
      { name: 'ASCII after a whole character', chunks: [binary('a✓'), 'b\r\n'], text: 'a✓b\r\n' },
      { name: 'a character split across chunks', chunks: ['\u001b[3', binary('1m✓').slice(0, 3), binary('✓').slice(1) + 'x'], text: '\u001b[31m✓x' },
      { name: 'ASCII after an unfinished character', chunks: ['a\u00e2\u0082', 'b'], text: 'a\ufffdb' },
      { name: 'only ASCII', chunks: ['\u001b[32m00000001\u001b[0m', ' line\r\n'], text: '\u001b[32m00000001\u001b[0m line\r\n' },
    ];
    for (const c of cases) {
      resetDecoders();
      const seen: string[] = [];
      const stop = onPtyDecoded(({ decoded }) => seen.push(decoded));
      for (const chunk of c.chunks) handlePtyOutput({ sessionId: 'z', bytes: chunk });
      stop();
      expect(seen.join(''), c.name).toBe(c.text);
    }
  });

  it('ignores payloads that are not output', () => {
    handlePtyOutput({ sessionId: 's', data: 42 });
    handlePtyOutput({ sessionId: 's', bytes: 42 });
    handlePtyOutput({ data: 'aGk=' });
    handlePtyOutput({ sessionId: 's', data: '%%%not base64' });
    expect(useStageExecutionStore.getState().sessionBuffers.size).toBe(0);
  });
});
