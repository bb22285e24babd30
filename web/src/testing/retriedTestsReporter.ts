import type { Reporter, TestCase } from 'vitest/node';

// A test gets a second try (see vite.config.ts), so that one starved moment on a loaded machine
// does not fail the whole run. A test that needed it is named at the end of the run all the same:
// it is a flake to mend, not a pass to forget.
export default class RetriedTestsReporter implements Reporter {
  private readonly flaky: string[] = [];

  onTestCaseResult(testCase: TestCase): void {
    if (!testCase.diagnostic()?.flaky) return;
    this.flaky.push(`${testCase.module.moduleId.replace(/^.*\/src\//, 'src/')} > ${testCase.fullName}`);
  }

  onTestRunEnd(): void {
    if (this.flaky.length === 0) return;
    console.log(`\nPassed only on a second try (${this.flaky.length}):`);
    for (const line of this.flaky) console.log(`  ${line}`);
  }
}
