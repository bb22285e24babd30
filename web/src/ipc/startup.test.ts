import { afterEach, describe, expect, it } from 'vitest';

import { hasGpuRenderer, setGpuProbe } from '../features/terminal/gpuRenderer';
import { installIpc, removeIpc } from '../testing/fakeHost';
import { invokeCommand } from './invoke';
import { resetStartupData, startupData, STARTUP_ELEMENT_ID } from './startup';

function handIn(text: string): void {
  const block = document.createElement('script');
  block.type = 'application/json';
  block.id = STARTUP_ELEMENT_ID;
  block.textContent = text;
  document.head.appendChild(block);
  resetStartupData();
}

afterEach(() => {
  document.getElementById(STARTUP_ELEMENT_ID)?.remove();
  resetStartupData();
  removeIpc();
});

describe('start-up data handed in with the page', () => {
  it('answers the first call without arguments of a handed-in command, and the backend every other', async () => {
    handIn(JSON.stringify({ gpu: false, answers: { get_initial_path: null, get_recent_projects: [{ path: '/r' }] } }));
    const { sent } = installIpc({ get_initial_path: { value: '/from/backend' }, get_recent_projects: { value: [] } });
    await expect(invokeCommand('get_initial_path')).resolves.toBeNull();
    await expect(invokeCommand('get_recent_projects')).resolves.toEqual([{ path: '/r' }]);
    expect(sent).toEqual([]);
    await expect(invokeCommand('get_initial_path')).resolves.toBe('/from/backend');
    await expect(invokeCommand('get_recent_projects', { limit: 1 })).resolves.toEqual([]);
    expect(sent.map((m) => m.cmd)).toEqual(['get_initial_path', 'get_recent_projects']);
    expect(startupData().gpu).toBe(false);
  });

  it.each([true, false])('tells the terminals whether the window has a GPU (%s)', (gpu) => {
    handIn(JSON.stringify({ gpu }));
    setGpuProbe();
    expect(hasGpuRenderer()).toBe(gpu);
  });

  it.each([
    ['no block', null],
    ['a block that is not JSON', '{not json'],
  ])('asks the backend for everything with %s', async (_name, text) => {
    if (text !== null) handIn(text);
    const { sent } = installIpc({ get_initial_path: { value: '/p' } });
    await expect(invokeCommand('get_initial_path')).resolves.toBe('/p');
    expect(sent).toHaveLength(1);
    expect(startupData()).toEqual({});
  });
});
