import { afterEach, describe, expect, it, vi } from 'vitest';

import { useMemoryStore } from '../features/memory/memoryStore';
import { holdAnswers, installIpc } from '../testing/fakeHost';
import { decideView, onboardingPendingKey, resetStoresForSwitch } from './projectFlow';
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

// A project's memory as the backend answers it: one entry named after the project.
function memoryOf(project: string) {
  return installIpc({
    list_memory_entries: { value: [{ id: project, summary: `${project}'s entry`, category: 'decision' }] },
    get_memory_health: { value: { categories: [], tasksSinceConsolidation: 0, totalActive: 1, totalArchived: 0 } },
    get_recent_memory_reads: { value: [] },
    get_consolidation_failures: { value: [] },
    detect_external_edits: { value: [] },
  });
}

describe('switching to another project', () => {
  afterEach(() => useMemoryStore.getState().reset());

  it("shows nothing of the memory left behind, even when a load of it lands after the switch", async () => {
    const memory = useMemoryStore.getState;
    memoryOf('A');
    await memory().loadAll();
    memory().selectEntry('A');
    const { release } = holdAnswers('list_memory_entries');
    const lateLoad = memory().loadAll();

    resetStoresForSwitch();
    expect(memory().entries.size).toBe(0);
    expect(memory().selectedEntryId).toBeNull();
    expect(memory().health).toBeNull();

    // The new project's load is its own, not the one of the project left.
    const { sent } = memoryOf('B');
    await memory().loadAll();
    expect(sent.map((m) => m.cmd)).toContain('list_memory_entries');
    release();
    await lateLoad;
    expect([...memory().entries.keys()]).toEqual(['B']);
  });
});
