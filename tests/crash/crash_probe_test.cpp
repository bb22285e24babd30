// Each multi-step git operation killed right after each of its git steps, then run again by a
// fresh process: the repository, the builder's own work and the task's record must come out as
// if nothing had happened. With program and git killed together only the steps that hold a git
// lock are tried; elsewhere that kill is the same as killing the program alone.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crash/probe_harness.hpp"
#include "support/fixtures.hpp"

namespace quorvel::testing::crash {
namespace {

// Each operation's steps are shared out between a few test cases (every shards-th step), so that
// no case runs for minutes on a loaded machine and the suite can run them side by side.
constexpr int kShards = 6;

struct Case {
  Operation operation;
  Victims victims;
  int shard = 0;
};

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  return std::string(operation_name(info.param.operation)) +
         (info.param.victims == Victims::Program ? "_program" : "_program_and_git") + "_" +
         std::to_string(info.param.shard + 1) + "of" + std::to_string(kShards);
}

std::vector<Case> all_cases() {
  std::vector<Case> cases;
  for (Operation operation : {Operation::Create, Operation::Sync, Operation::Phase, Operation::Complete, Operation::Diff})
    for (Victims victims : {Victims::Program, Victims::ProgramWithGit})
      for (int shard = 0; shard < kShards; ++shard) cases.push_back({operation, victims, shard});
  return cases;
}

std::string listed(const std::vector<std::string>& problems) {
  std::string text;
  for (const auto& p : problems) text += "\n  - " + p;
  return text;
}

class CrashProbe : public ::testing::TestWithParam<Case> {};

TEST_P(CrashProbe, AKillAfterAnyStepIsFinishedOrUndoneByTheNextRun) {
  TempDir scratch;
  Probe probe(scratch.path(), QUORVEL_CRASH_DRIVER_PATH);
  probe.prepare(GetParam().operation);

  probe.restore();
  const DriverRun whole = probe.run();
  ASSERT_EQ(whole.exit_code, 0) << whole.describe();
  ASSERT_TRUE(probe.problems().empty()) << "without a kill:" << listed(probe.problems());
  const std::vector<std::string> steps = probe.steps();
  ASSERT_FALSE(steps.empty());

  int tried = 0;
  for (int k = 1; k <= static_cast<int>(steps.size()); ++k) {
    if ((k - 1) % kShards != GetParam().shard) continue;
    if (GetParam().victims == Victims::ProgramWithGit && !Probe::takes_a_lock(steps[k - 1])) continue;
    ++tried;
    probe.restore();
    const DriverRun killed = probe.run(k, GetParam().victims);
    const std::vector<std::string> killed_steps = probe.steps();
    const std::string at = "killed at step " + std::to_string(k) + " of " + std::to_string(steps.size()) + ": git " +
                           (killed_steps.empty() ? "?" : killed_steps.back());
    const DriverRun retried = probe.run();
    EXPECT_TRUE(probe.retry_succeeded(retried)) << at << "\n  retry: " << retried.describe();
    const auto problems = probe.problems();
    EXPECT_TRUE(problems.empty()) << at << listed(problems);
  }
  // A shard of the kills with git may hold no step that takes a lock; the shards together do.
  if (GetParam().victims == Victims::Program) {
    EXPECT_GT(tried, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Operations, CrashProbe, ::testing::ValuesIn(all_cases()), case_name);

}  // namespace
}  // namespace quorvel::testing::crash
