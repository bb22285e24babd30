import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';

import type { ReviewReport } from '../../tasks/readers/review';
import { ReportView } from './ReviewReport';

const report = (extra: Partial<ReviewReport>): ReviewReport => ({
  verdict: 'APPROVE',
  verdictKind: 'approve',
  checks: [],
  requiredChanges: [],
  mustAddress: [],
  suggestions: [],
  decisions: [],
  fullReport: [],
  ...extra,
});


describe('review scan', () => {
  it.each<[string, Partial<ReviewReport>, boolean]>([
    ['an approval with nothing flagged', {}, true],
    ['a verdict that requests changes', { verdict: 'REQUEST CHANGES', verdictKind: 'request_changes' }, false],
    ['a critical finding to address', { mustAddress: [{ severity: 'critical', impact: 'Secrets logged' }] }, false],
    ['a failing check', { checks: [{ name: 'tests', status: 'fail' }] }, false],
    ['an unmet criterion', { acceptanceCriteriaSummary: { checked: 1, total: 2, items: [] } }, false],
  ])('with no required changes listed, says it is ready to advance only for %s', (_, extra, ready) => {
    render(<ReportView taskId="t" report={report(extra)} payload={null} />);
    const scan = screen.getByRole('region', { name: 'Scan' });
    expect(scan.textContent?.includes('Ready to advance')).toBe(ready);
    expect(scan.textContent).toContain(ready ? 'No changes required. Ready to advance.' : 'No required changes listed.');
  });
});
