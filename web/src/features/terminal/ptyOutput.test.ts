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

  it('ignores payloads that are not output', () => {
    handlePtyOutput({ sessionId: 's', data: 42 });
    handlePtyOutput({ sessionId: 's', bytes: 42 });
    handlePtyOutput({ data: 'aGk=' });
    handlePtyOutput({ sessionId: 's', data: '%%%not base64' });
    expect(useStageExecutionStore.getState().sessionBuffers.size).toBe(0);
  });
});
