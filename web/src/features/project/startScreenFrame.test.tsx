// The start screen's frame in the page's HTML must be what React renders over it for the same
// answers: any difference shows as a change on screen when the page's script takes over.
import { afterEach, describe, expect, it, vi } from 'vitest';

import { STARTUP_ELEMENT_ID } from '../../ipc/startup';
import type { FrameTemplates } from './startScreenFrame';

const build = { version: '1.2.3', buildTimestamp: '2026-01-01T00:00:00Z', environment: 'production' };
const builder = (displayName: string | null) => ({
  source: 'git',
  login: null,
  displayName,
  email: null,
  avatarUrl: null,
  resolvedAt: '2026-01-01T00:00:00Z',
});
const project = (name: string, path = `/work/${name}`) => ({ path, name, openedAt: '2026-01-02T03:04:05Z' });

// A fresh module graph each time, as a page load has: the stores read the answers as they start.
async function frameModule() {
  vi.resetModules();
  return import('./startScreenFrame');
}

async function templates(): Promise<FrameTemplates> {
  return (await frameModule()).startScreenFrameTemplates();
}

// The same markup whatever escapes each side chose.
function normal(markup: string): string {
  const box = document.createElement('div');
  box.innerHTML = markup;
  return box.innerHTML;
}

afterEach(() => {
  document.getElementById(STARTUP_ELEMENT_ID)?.remove();
});

describe('the start screen frame', () => {
  const drawn: [string, Record<string, unknown>][] = [
    ['no recent project', { get_recent_projects: [], get_builder_identity: builder('Ada Builder') }],
    ['one recent project', { get_recent_projects: [project('alpha')], get_builder_identity: builder('Ada Builder') }],
    [
      'three, with markup in names and paths',
      {
        get_recent_projects: [project('alpha'), project('b&c <d>', '/w/"q" & \'s\' <x>'), project('\uE001 gamma')],
        get_builder_identity: builder('<b>Ada</b> & "Co"'),
      },
    ],
    ['a builder without a name', { get_recent_projects: [project('alpha')], get_builder_identity: builder(null) }],
  ];

  it.each(drawn)('is what React renders: %s', async (_, answers) => {
    const all = { get_initial_path: null, get_build_info: build, ...answers };
    const frame = (await frameModule()).fillStartScreenFrame(await templates(), { gpu: false, answers: all });
    expect(frame).not.toBeNull();
    const react = await (await frameModule()).renderStartScreen(all);
    expect(normal(frame ?? '')).toBe(normal(react));
  });

  const none: [string, unknown][] = [
    ['no answers handed in', null],
    ['a project opens at start', { answers: { get_initial_path: '/work/alpha', get_recent_projects: [], get_build_info: build, get_builder_identity: builder('A') } }],
    ['the initial path not handed in', { answers: { get_recent_projects: [], get_build_info: build, get_builder_identity: builder('A') } }],
    ['no build information', { answers: { get_initial_path: null, get_recent_projects: [], get_builder_identity: builder('A') } }],
    ['no builder', { answers: { get_initial_path: null, get_recent_projects: [], get_build_info: build, get_builder_identity: null } }],
    ['a project without a name', { answers: { get_initial_path: null, get_recent_projects: [{ path: '/w' }], get_build_info: build, get_builder_identity: builder('A') } }],
  ];

  it.each(none)('is left to React with %s', async (_, data) => {
    expect((await frameModule()).fillStartScreenFrame(await templates(), data)).toBeNull();
  });

  // The filler runs in the page's HTML as its source text alone.
  it('fills in the frame from its own source text', async () => {
    const { fillStartScreenFrame } = await frameModule();
    const standalone = new Function(`return (${String(fillStartScreenFrame)});`)() as typeof fillStartScreenFrame;
    const data = {
      answers: { get_initial_path: null, get_recent_projects: [project('alpha')], get_build_info: build, get_builder_identity: builder('A') },
    };
    const t = await templates();
    expect(standalone(t, data)).toBe(fillStartScreenFrame(t, data));
  });
});
