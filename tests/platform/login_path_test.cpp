#include "platform/login_path.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/process.hpp"
#include "support/scoped_env.hpp"

namespace login_path = quorvel::platform::login_path;

namespace {

// PATH as a program started now sees it (the shell named by its full path: PATH changes here).
std::string path_seen_by_child() {
  quorvel::platform::ProcessSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", "printf %s \"$PATH\""};
  auto out = quorvel::platform::run_process(spec);
  if (!out || !out->success()) return "<failed>";
  return out->out;
}

}  // namespace

// A program started while the probe still runs waits for it and gets the probed PATH; the probe
// itself may run programs (it runs the login shell) without waiting for itself.
TEST(LoginPathProbe, ProgramsStartedWhileItRunsGetWhatItFound) {
  quorvel::testing::ScopedEnv path("PATH", std::string("/before/bin:/usr/bin:/bin"));
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::string seen_by_probe;
  login_path::start([&, released]() -> std::optional<std::string> {
    seen_by_probe = path_seen_by_child();
    released.wait();
    return "/probed/bin:/usr/bin:/bin";
  });
  auto early = std::async(std::launch::async, path_seen_by_child);
  // Held back while the probe runs: without the wait it would have run with the old PATH by now.
  EXPECT_EQ(early.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(early.get(), "/probed/bin:/usr/bin:/bin");
  EXPECT_EQ(seen_by_probe, "/before/bin:/usr/bin:/bin");
  login_path::wait();
  EXPECT_EQ(path_seen_by_child(), "/probed/bin:/usr/bin:/bin");
}

// A probe that finds nothing (the shell failed or overran its limit) or throws leaves PATH as it
// was, and nobody waits on it for ever.
TEST(LoginPathProbe, NoAnswerLeavesPathAsItWas) {
  const std::function<std::optional<std::string>()> probes[] = {
      [] { return std::optional<std::string>(); },
      []() -> std::optional<std::string> { throw std::runtime_error("shell vanished"); },
  };
  for (const auto& probe : probes) {
    quorvel::testing::ScopedEnv path("PATH", std::string("/kept/bin:/usr/bin:/bin"));
    login_path::start(probe);
    EXPECT_EQ(path_seen_by_child(), "/kept/bin:/usr/bin:/bin");
  }
}

// Asked again (the agent CLI was put on the login shell's PATH while the program ran), the
// remembered probe adds what the login shell's PATH now holds and this PATH lacks, at its end, each
// once; nothing goes away. Without a remembered probe, or with no answer, nothing changes.
TEST(LoginPathProbe, RefreshAddsWhatTheLoginShellNowHolds) {
  quorvel::testing::ScopedEnv path("PATH", std::string("/installed/bin:/usr/bin:/bin"));
  login_path::remember_probe({});
  login_path::refresh();
  EXPECT_EQ(path_seen_by_child(), "/installed/bin:/usr/bin:/bin");

  std::optional<std::string> answer = "/usr/bin:/bin";
  login_path::remember_probe([&answer] { return answer; });
  login_path::refresh();
  EXPECT_EQ(path_seen_by_child(), "/installed/bin:/usr/bin:/bin");
  answer = "/usr/bin:/home/b/.npm/bin:/bin:/home/b/.npm/bin::/opt/cli";
  login_path::refresh();
  EXPECT_EQ(path_seen_by_child(), "/installed/bin:/usr/bin:/bin:/home/b/.npm/bin:/opt/cli");
  answer.reset();
  login_path::refresh();
  EXPECT_EQ(path_seen_by_child(), "/installed/bin:/usr/bin:/bin:/home/b/.npm/bin:/opt/cli");
  login_path::remember_probe({});  // the probe refers to this test's locals
}
