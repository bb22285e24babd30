import { describe, expect, it } from 'vitest';

import { checkArchitectureIntel, mockupFileList, mockupVersions, readDesign } from './design';
import { implementationPhases, isScopeComplete, phaseOutcomes } from './plan';
import { headlineFinding, readReviewReport, reviewDigest, reviewFromStructured, verdictKindOf } from './review';
import { labelledBlock, parseSections, verificationList } from './sections';
import { latestContentRevision } from '../eventLog';

describe('section parser', () => {
  it('makes "### " headings top-level only when the text has no "## " heading', () => {
    const flat = '### One\na\n### Two\nb';
    expect(parseSections(flat).map((s) => [s.heading, s.level, s.content])).toEqual([
      ['One', 3, 'a'],
      ['Two', 3, 'b'],
    ]);
    const mixed = '### Early\ndropped\n## Main\nbody\n### Sub\nsub text';
    const sections = parseSections(mixed);
    expect(sections).toHaveLength(1);
    expect(sections[0]).toMatchObject({ heading: 'Main', content: 'body' });
    expect(sections[0].subsections.map((s) => [s.heading, s.content])).toEqual([['Sub', 'sub text']]);
  });

  it('drops text after a title line until the next heading and keeps code-fence lines as text', () => {
    const sections = parseSections('## A\nkept\n# Title\nlost\n## B\n```\n#### inside\n```');
    expect(sections.map((s) => s.heading)).toEqual(['A', 'B']);
    expect(sections[1].content).toBe('```\n#### inside\n```');
    expect(sections[0].content).toBe('kept');
    expect(parseSections('# Title\nlost\n## B\nb')[0]).toMatchObject({ heading: 'B', content: 'b' });
    expect(parseSections('#### deep\ntext').length).toBe(0);
  });

  it('reads labelled blocks up to the next bold label', () => {
    const text = 'intro\n**Scope:** endpoints\nmore\n**Verification:**\n- [x] returns 200\n- plain';
    expect(labelledBlock(text, 'scope')).toBe('endpoints\nmore');
    expect(verificationList(text)).toEqual(['returns 200', 'plain']);
    expect(verificationList('nothing')).toBeUndefined();
  });
});

describe('plan readers', () => {
  const body = [
    '## Requirements',
    'r',
    '## Implementation Phases',
    '### Phase 2: Wire the API',
    '**Scope:** endpoints',
    '**Verification:**',
    '- [x] returns 200',
    '### phase 3: lower case',
    'x',
    '### Phase 4: Bare',
    '## Notes',
    '### Phase 4: Bare',
    '**Scope:** from notes',
  ].join('\n');

  it('reads phases with goals, criteria and fallbacks from other sections', () => {
    const phases = implementationPhases(body);
    expect(phases).toEqual([
      { number: 2, title: 'Wire the API', scope: '**Scope:** endpoints\n**Verification:**\n- [x] returns 200', goals: 'endpoints', acceptanceCriteria: ['returns 200'] },
      { number: 4, title: 'Bare', scope: '', goals: 'from notes' },
    ]);
    expect(implementationPhases('## Other\n### Phase 1: x')).toEqual([]);
  });

  it.each([
    ['## requirements\nx', false],
    ['## Requirements\nx', true],
    ['## Acceptance Criteria\nx', true],
    ['## Implementation phases (first cut)\nx', true],
  ])('scope completeness of %j is %s', (text, complete) => {
    expect(isScopeComplete(parseSections(text))).toBe(complete);
  });

  it('reads phase outcomes in bold and plain form, the later line winning', () => {
    const text = '## Phase Outcomes\n- **Phase 3: Sync** — syncs offline\n- Phase 3: replaced\n- **Phase 1** - first\n- nothing';
    expect([...phaseOutcomes(text)]).toEqual([
      [3, 'replaced'],
      [1, 'first'],
    ]);
  });
});

describe('review readers', () => {
  it.each([
    ['APPROVE with notes', 'approve'],
    ['Approved.', undefined],
    ['REQUEST   CHANGES', 'request_changes'],
    ['PASS — all good', 'approve'],
    ['FAIL: broken', 'request_changes'],
    ['Looks fine', undefined],
  ])('verdict %j is %s', (verdict, kind) => {
    expect(verdictKindOf(verdict)).toBe(kind);
  });

  it('reads the verdict line and its rationale', () => {
    const report = readReviewReport('## Verdict\n**Verdict:** APPROVE with notes\n\nSolid work overall.\n');
    expect(report).toMatchObject({ verdict: 'APPROVE with notes', verdictKind: 'approve', rationale: 'Solid work overall.' });
    const sentence = readReviewReport('## Summary\nApproved. Nothing else to add.');
    expect(sentence).toMatchObject({ verdict: 'Approved.', verdictKind: undefined, rationale: 'Nothing else to add.' });
  });

  it('parses a headline finding with a bold severity and a trailing reference', () => {
    expect(headlineFinding('**Critical**: Token leaks into logs. See `src/log.ts:12` for context.')).toEqual({
      severity: 'critical',
      impact: 'Token leaks into logs',
      sourceRef: 'src/log.ts:12',
    });
    expect(headlineFinding('optional - rename helper')).toEqual({ severity: 'optional', impact: 'rename helper' });
    expect(headlineFinding('just a note')).toEqual({ severity: 'recommended', impact: 'just a note' });
  });

  it('keeps at most five headline findings and reads checks and criteria counts', () => {
    const md = [
      '## Summary',
      'APPROVE. Fine.',
      '### Automated checks',
      '| Check | Result | Detail |',
      '|---|---|---|',
      '| tests | PASS | 12 |',
      '| lint | FAIL | 2 |',
      '|  | PASS | skipped |',
      '| e2e | n/a |',
      '### Acceptance criteria (3/4 passed)',
      '- [x] AC-1: works — PASS',
      '- [ ] AC-2: exports',
      '## Headline Findings',
      ...Array.from({ length: 7 }, (_, i) => `- **Critical** finding ${i}`),
    ].join('\n');
    const report = readReviewReport(md);
    expect(report.mustAddress).toHaveLength(5);
    expect(report.checks).toEqual([
      { name: 'tests', status: 'pass', detail: '12' },
      { name: 'lint', status: 'fail', detail: '2' },
      { name: 'e2e', status: 'unreported' },
    ]);
    expect(report.acceptanceCriteriaSummary).toEqual({
      checked: 3,
      total: 4,
      items: [
        { checked: true, text: 'works' },
        { checked: false, text: 'exports' },
      ],
    });
  });

  it('falls back to required changes and drops those a prefixed finding names by file', () => {
    const md = [
      '## Required Changes',
      '1. Fix src/a.ts:10 null check',
      '- Add docs',
      '## Code Quality',
      '- WARNING: src/a.ts:10 unchecked',
      '- INFO: style',
    ].join('\n');
    const report = readReviewReport(md);
    expect(report.requiredChanges.map((c) => c.text)).toEqual(['Fix src/a.ts:10 null check', 'Add docs']);
    expect(report.mustAddress.map((f) => f.impact)).toEqual(['Add docs']);
    expect(report.suggestions.map((f) => [f.severity, f.impact])).toEqual([
      ['recommended', 'src/a.ts:10 unchecked'],
      ['optional', 'style'],
    ]);
  });

  it('builds the digest: summary, risk flags in order, decisions', () => {
    const sections = parseSections(
      '## Summary\nAll good.\n\nMore.\n## Security\nFAIL: secret in repo\n- tokens rotate\n## Performance\n- slow start\n## Key Decisions\n- use SQLite',
    );
    const digest = reviewDigest(sections);
    expect(digest.summary).toBe('All good.');
    expect(digest.riskFlags.map((f) => [f.severity, f.description])).toEqual([
      ['high', 'secret in repo'],
      ['high', 'secret in repo'],
      ['high', 'tokens rotate'],
      ['medium', 'slow start'],
    ]);
    expect(digest.decisions).toEqual([{ text: 'use SQLite' }]);
  });

  it('takes the structured report over the Markdown', () => {
    const report = reviewFromStructured(
      {
        verdict: 'request_changes',
        summary: '  needs work ',
        automatedChecks: [{ name: 'tests', result: 'skipped' }],
        acceptanceCriteria: [{ text: 'a', status: 'pass' }, { text: 'b', status: 'fail' }],
        headlineFindings: [{ severity: 'critical', impact: 'x' }, { severity: 'weird', impact: 'y' }],
      },
      '## Notes\nhello',
    );
    expect(report).toMatchObject({
      verdict: 'REQUEST CHANGES',
      verdictKind: 'request_changes',
      rationale: 'needs work',
      checks: [{ name: 'tests', status: 'unreported' }],
      acceptanceCriteriaSummary: { checked: 1, total: 2 },
    });
    expect(report.suggestions[0].severity).toBe('recommended');
    expect(report.fullReport.map((s) => s.heading)).toEqual(['Notes']);
  });
});

describe('design readers', () => {
  it('lists mockup files from tables and groups their versions', () => {
    const table = '| Element | File |\n|---|---|\n| Home | `home-v2.html` |\n| Home | home.v1.html |\n| Shot | shot.PNG |\n| --- | x |';
    expect(mockupFileList(table, 'html')).toEqual(['home-v2.html', 'home.v1.html']);
    expect(mockupFileList(table, 'png')).toEqual(['shot.PNG']);
    expect(mockupVersions(['home-v2.html', 'cart.html', 'home.v1.html'])).toEqual([
      { slug: 'home', versions: [{ version: 1, file: 'home.v1.html' }, { version: 2, file: 'home-v2.html' }] },
      { slug: 'cart', versions: [{ version: 1, file: 'cart.html' }] },
    ]);
  });

  it('reads the description blocks and whether deeper parts are written', () => {
    const content = '## UX Description\n**Problem:** slow\n**What the user experiences:**\nfast\n**Bogus:** kept inside\n## Mockup Reference\n| A | `a.html` |';
    const reading = readDesign(content);
    expect(reading).toMatchObject({ problem: 'slow', experience: 'fast\n**Bogus:** kept inside', mockups: ['a.html'], hasDeeperWritten: true });
    expect(readDesign('## UX Description\n**Problem:** x').hasDeeperWritten).toBe(false);
  });

  it('gives decisions without an id a positional one', () => {
    const intel = checkArchitectureIntel({ pass: 'decisions', decisions: [{ id: 'keep' }, { what: 'x' }, { id: '  ' }] });
    expect(intel?.pass === 'decisions' ? (intel.decisions as { id: string }[]).map((d) => d.id) : []).toEqual(['keep', 'decision-1', 'decision-2']);
    expect(checkArchitectureIntel({ pass: 'other' })).toBeUndefined();
    expect(checkArchitectureIntel(null)).toBeUndefined();
  });
});

describe('event log', () => {
  it('reads the newest content revision per stage', () => {
    const events = [
      { type: 'stage_content_updated', stage: 'design', revision: 2 },
      { type: 'stage_content_updated', stage: 'architecture', revision: 5 },
      'not an object',
    ];
    expect(latestContentRevision(events, 'design')).toBe(2);
    expect(latestContentRevision(events, 'architecture')).toBe(5);
    expect(latestContentRevision(events, 'scope')).toBe(0);
    expect(latestContentRevision(undefined, 'scope')).toBe(0);
  });
});
