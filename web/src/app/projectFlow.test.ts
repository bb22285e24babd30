import { afterEach, describe, expect, it, vi } from 'vitest';

import { installIpc } from '../testing/fakeHost';
import { decideView, onboardingPendingKey } from './projectFlow';
import { useAppStore } from './stores/appStore';

const REPO = { path: '/repo', hasQuorvel: true, gitBranch: 'main' } as never;

describe('the view a project opens into', () => {
  afterEach(() => {
    localStorage.clear();
    useAppStore.setState({ view: 'loading' });
  });

  it.each([
    // Continue recorded the base branch: the project is set up, whatever the page's mark says.
    ['set up, with a mark left behind', { value: { defaults: { baseBranch: 'main' } } }, 'main', null],
    ['still being set up', { value: { defaults: { baseBranch: null } } }, 'setting-up', '1'],
    ['whose configuration cannot be read', { error: 'Failed to read config.yaml' }, 'setting-up', '1'],
  ] as const)('a project %s', async (_what, config, view, mark) => {
    localStorage.setItem(onboardingPendingKey('/repo'), '1');
    installIpc({ read_config: config });
    const load = vi.fn(async () => undefined);
    await decideView(REPO, '/repo', load);
    expect(useAppStore.getState().view).toBe(view);
    expect(load).toHaveBeenCalledTimes(view === 'main' ? 1 : 0);
    expect(localStorage.getItem(onboardingPendingKey('/repo'))).toBe(mark);
  });

  it('asks nothing more for a project without the mark', async () => {
    const { sent } = installIpc({});
    await decideView(REPO, '/repo', async () => undefined);
    expect(useAppStore.getState().view).toBe('main');
    expect(sent).toEqual([]);
  });
});
