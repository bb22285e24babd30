// Shared set-up of the page's tests: a fresh local storage and window registry per test.
import { cleanup, configure } from '@testing-library/react';
import { afterEach, beforeEach } from 'vitest';

import { setGpuProbe } from '../features/terminal/gpuRenderer';
import { installHostRegistry, removeIpc } from './fakeHost';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// jsdom draws nothing: terminals keep their own renderer unless a test says there is a GPU.
setGpuProbe(() => false);

// findBy* and waitFor wait for their condition; the bound only matters when the page is broken.
// The default second is too short on a loaded two-core machine running the whole suite.
configure({ asyncUtilTimeout: 25_000 });

// jsdom has no dialog methods; the modal relies on them.
if (typeof HTMLDialogElement !== 'undefined' && !HTMLDialogElement.prototype.showModal) {
  HTMLDialogElement.prototype.showModal = function showModal(this: HTMLDialogElement) {
    this.setAttribute('open', '');
  };
  HTMLDialogElement.prototype.close = function close(this: HTMLDialogElement) {
    this.removeAttribute('open');
  };
}

beforeEach(() => {
  window.localStorage.clear();
  installHostRegistry();
});

// The test runner's worker waits for its runner's answers on a 60-second timer, and reads them only
// when its event loop turns, which promise-only tests never let it do: a file of heavy synchronous
// tests on a loaded machine ran past the timer with the answer waiting, and the run failed with
// "Timeout calling onTaskUpdate" though every test passed. Each test ends with one turn of the loop,
// on the runtime's own timer (taken before any test fakes the timers).
const realSetImmediate = (globalThis as unknown as { setImmediate: (callback: () => void) => unknown }).setImmediate;
const turnOfTheEventLoop = () => new Promise<void>((resolve) => realSetImmediate(() => resolve()));

afterEach(async () => {
  cleanup();
  removeIpc();
  await turnOfTheEventLoop();
});
