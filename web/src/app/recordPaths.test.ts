import { describe, expect, it } from 'vitest';

import { touchesRecord } from './recordPaths';

describe('which records a watcher change may have changed', () => {
  it.each<[string[], string, boolean]>([
    [['/r/.quorvel/config.yaml'], 'config.yaml', true],
    [['/r/.quorvel/config.yaml.tmp'], 'config.yaml', false],
    [['/r/.quorvel/backlog/bli-1.md'], 'backlog', true],
    [['/r/.quorvel/backlog'], 'backlog', true],
    [['/r/.quorvel/backlogs/x.md'], 'backlog', false],
    [['/r/.quorvel/tasks/t1/state.json'], 'backlog', false],
    // The folder itself: put back whole, or named when the watcher lost track of which files changed.
    [['/r/.quorvel'], 'config.yaml', true],
    [['/r/.quorvel'], 'memory/entries.jsonl', true],
    [['/r/.quorvel/memory'], 'memory/entries.jsonl', true],
    [['/r/.quorvel/memory/decisions.md'], 'memory/entries.jsonl', false],
    [['/r/.quorvel/tasks'], 'backlog', false],
    [['/home/me/.quorvel/work/r/.quorvel/config.yaml'], 'config.yaml', true],
    [[], 'backlog', false],
  ])('%j may change %s: %s', (paths, record, touched) => expect(touchesRecord(paths, record)).toBe(touched));
});
