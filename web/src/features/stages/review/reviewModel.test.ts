import { describe, expect, it } from 'vitest';

import { buildClaims, checksCard, criteriaCard, fileReferences, findingTarget, hasBlockers, initialChangeRequest, linkedParts, type ReviewPayload } from './reviewModel';

const approving: ReviewPayload = {
  verdict: 'approve',
  automatedChecks: [{ name: 'Unit tests', result: 'pass' }],
  acceptanceCriteria: [{ acId: 'AC-1', text: 'Flips', status: 'pass' }],
  headlineFindings: [{ severity: 'recommended', impact: 'Name it better' }],
  requiredChanges: [],
};

describe('review rules', () => {
  it.each([
    ['see src/api/client.ts:42 and README.md', [{ file: 'src/api/client.ts', line: 42 }, { file: 'README.md', line: null }]],
    ['main.rs twice: main.rs', [{ file: 'main.rs', line: null }]],
    ['no files here, version 1.2 and the end.', []],
    ['web/a.test.tsx:7 then web/a.test.tsx:9', [{ file: 'web/a.test.tsx', line: 7 }, { file: 'web/a.test.tsx', line: 9 }]],
  ])('finds the file references in %j', (text, refs) => {
    expect(fileReferences(text)).toEqual(refs);
  });

  it('links each reference once, at its first free occurrence', () => {
    const parts = linkedParts('see src/api/client.ts:42 and README.md');
    expect(parts.map((p) => [p.kind, p.text])).toEqual([
      ['text', 'see '],
      ['link', 'src/api/client.ts:42'],
      ['text', ' and '],
      ['link', 'README.md'],
    ]);
  });

  it.each([
    ['an approving payload', approving, false],
    ['a verdict asking for changes', { ...approving, verdict: 'request_changes' }, true],
    ['a failed check', { ...approving, automatedChecks: [{ name: 'Lint', result: 'fail' }] }, true],
    ['an unreported criterion', { ...approving, acceptanceCriteria: [{ acId: 'AC-2', text: 'x', status: 'unknown' }] }, true],
    ['a critical finding', { ...approving, headlineFindings: [{ severity: 'critical', impact: 'Leaks' }] }, true],
    ['a required change', { ...approving, requiredChanges: [{ text: 'Fix it' }] }, true],
    ['no payload', null, false],
  ])('blockers with %s', (_name, payload, blocked) => {
    expect(hasBlockers(payload as ReviewPayload | null)).toBe(blocked);
  });

  it('builds claims: failures first, then spot-checks of passed criteria with evidence first, at most six', () => {
    const spot = buildClaims({
      verdict: 'request_changes',
      acceptanceCriteria: [
        { acId: 'AC-1', text: 'Flips', status: 'pass' },
        { acId: 'AC-2', text: 'Keeps', status: 'pass', evidence: 'src/theme.js:4' },
      ],
    });
    expect(spot.map((c) => [c.id, c.kind, c.text, c.evidence])).toEqual([
      ['claim-0', 'spot-check', 'Criterion AC-2 passed — Keeps (evidence: src/theme.js:4)', { file: 'src/theme.js', line: 4 }],
      ['claim-1', 'spot-check', 'Criterion AC-1 passed — Flips', null],
    ]);
    expect(buildClaims({ verdict: 'request_changes' })).toEqual([]);
    const many = buildClaims({ verdict: 'request_changes', requiredChanges: Array.from({ length: 8 }, (_, i) => ({ text: `Change ${i} in a.ts:${i + 1}` })) });
    expect(many.map((c) => c.kind)).toEqual(Array(6).fill('required-change'));
    expect(many[5].evidence).toEqual({ file: 'a.ts', line: 6 });
    const mixed = buildClaims({
      verdict: 'request_changes',
      automatedChecks: [{ name: 'Lint', result: 'fail', detail: ' ' }],
      headlineFindings: [{ severity: 'critical', impact: 'Token logged', sourceRef: 'src/auth.ts:3' }],
    });
    expect(mixed.map((c) => c.text)).toEqual(['Failed check Lint', 'Critical finding — Token logged']);
    expect(mixed[1].evidence).toEqual({ file: 'src/auth.ts', line: 3 });
  });

  it.each([
    ['## Summary\n\nRequest Changes: tighten the error handling\n', 'tighten the error handling'],
    ['## Summary\n\nRequest changes\n', 'Request changes'],
    ['## Summary\n\nLooks good overall\n', ''],
    ['', ''],
  ])('pre-fills the change request from %j', (body, text) => {
    expect(initialChangeRequest(body)).toBe(text);
  });

  it('reads the status cards', () => {
    expect(checksCard([{ status: 'pass' }, { status: 'pass' }, { status: 'pass' }, { status: 'unreported' }])).toEqual({ numerator: 3, denominator: 4, note: 'reported', tone: 'fail' });
    expect(checksCard([{ status: 'pass' }, { status: 'fail' }])).toMatchObject({ note: '1 failing', tone: 'fail' });
    expect(checksCard([{ status: 'pass' }])).toMatchObject({ note: 'all passed', tone: 'pass' });
    expect(criteriaCard({ checked: 3, total: 4 })).toEqual({ numerator: 3, denominator: 4, note: '1 unmet', tone: 'fail' });
    expect(criteriaCard({ checked: 2, total: 2 })).toMatchObject({ note: 'all met', tone: 'pass' });
  });

  it('finds a finding\'s change by its own reference, else by a payload finding it names', () => {
    expect(findingTarget({ impact: 'Bad in x', sourceRef: 'src/a.ts:9' }, null)).toEqual({ file: 'src/a.ts', line: 9 });
    const payload: ReviewPayload = { securityFindings: [{ file: 'src/auth/login.go', line: 12, description: 'Password compared in plain' }] };
    expect(findingTarget({ impact: 'The password compared in plain text is unsafe' }, payload)).toEqual({ file: 'src/auth/login.go', line: 12 });
    expect(findingTarget({ impact: 'login.go needs care' }, { codeQualityFindings: [{ file: 'src/auth/login.go', line: 0 }] })).toEqual({ file: 'src/auth/login.go', line: null });
    expect(findingTarget({ impact: 'Nothing to point at' }, payload)).toBeNull();
  });
});
