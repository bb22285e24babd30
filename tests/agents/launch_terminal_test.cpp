#include "agents/launch_terminal.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "agents/session_fixture.hpp"
#include "project/project_session.hpp"
#include "support/scoped_env.hpp"

namespace quorvel::agents {
namespace {

// Starts that run at the same time must keep to the session limit and to one agent per stage:
// the checks and the spawn (which first looks the program up and asks its version) are apart.
class ConcurrentStarts : public testing::SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    fake.hold();  // every started agent stays running
  }
  // Runs `start` on `count` threads released together; their answers.
  template <class Start>
  std::vector<Result<StageAgentStart>> together(int count, Start start) {
    std::vector<Result<StageAgentStart>> answers(count, Result<StageAgentStart>(fail(std::string("not run"))));
    std::mutex mu;
    std::condition_variable cv;
    bool go = false;
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
      threads.emplace_back([&, i] {
        {
          std::unique_lock lk(mu);
          cv.wait(lk, [&] { return go; });
        }
        answers[i] = start(i);
      });
    {
      std::lock_guard lk(mu);
      go = true;
    }
    cv.notify_all();
    for (auto& t : threads) t.join();
    return answers;
  }
  std::size_t running() { return state().pty_manager.lock()->active_count(); }
};

TEST_F(ConcurrentStarts, SixStartsWithALimitOfTwoRunTwoAgents) {
  testing::ScopedEnv limit("QUORVEL_MAX_CONCURRENT_SESSIONS", "2");
  auto answers = together(6, [&](int i) -> Result<StageAgentStart> {
    auto id = spawn_and_register_stage_agent(app_, launch_for("chat-" + std::to_string(i), "chat"), *start_ticket(state()));
    if (!id) return fail(id.error());
    return StageAgentStart{*id, true};
  });
  int started = 0;
  for (const auto& a : answers) {
    if (a) {
      ++started;
      continue;
    }
    EXPECT_EQ(a.error(), "Concurrency limit reached: 2/2 sessions active. Wait for a session to complete or abort one first.");
  }
  EXPECT_EQ(started, 2);
  EXPECT_EQ(running(), 2u);
  EXPECT_EQ(runs(2).size(), 2u);
  fake.release();
}

TEST_F(ConcurrentStarts, TwoStartsOfOneStageRunOneAgentAndAnswerItsId) {
  auto answers = together(2, [&](int) { return start_one_stage_agent(app_, launch_for("task-a", "scope"), *start_ticket(state())); });
  ASSERT_TRUE(answers[0]) << answers[0].error();
  ASSERT_TRUE(answers[1]) << answers[1].error();
  EXPECT_EQ(answers[0]->session_id, answers[1]->session_id);
  EXPECT_NE(answers[0]->started, answers[1]->started);
  EXPECT_EQ(running(), 1u);
  EXPECT_EQ(runs(1).size(), 1u);
  fake.release();
}

TEST_F(ConcurrentStarts, AFailedSpawnReleasesItsSlot) {
  testing::ScopedEnv limit("QUORVEL_MAX_CONCURRENT_SESSIONS", "1");
  fake.remove_from_path();
  EXPECT_FALSE(start_one_stage_agent(app_, launch_for("task-a", "scope"), *start_ticket(state())));
  EXPECT_TRUE(state().pty_manager.lock()->sessions.empty());
}

TEST_F(ConcurrentStarts, AStartUnderWayWhenTheProjectIsSwitchedLeavesNoAgentRunning) {
  // A stage start runs beside the window's thread. Switching projects meanwhile stops every
  // session and empties the registry while the start is still looking the agent CLI up: its agent
  // must not then run on, registered, with its tools answered by the project switched to.
  const auto gate = root_.path() / "gate";
  std::filesystem::create_directories(gate / "bin");
  testing::write_file(gate / "bin" / "claude",
                      "#!/bin/sh\nif [ \"$1\" = --version ]; then touch " + testing::quote(gate / "asked") +
                          "; while [ ! -e " + testing::quote(gate / "go") + " ]; do sleep 0.02; done; fi\nexec " +
                          testing::quote(fake.dir() / "bin" / "claude") + " \"$@\"\n");
  std::filesystem::permissions(gate / "bin" / "claude", std::filesystem::perms::owner_all);
  testing::ScopedEnv path("PATH", (gate / "bin").string() + ":" + std::getenv("PATH"));
  const auto other = root_.path() / "other";
  std::filesystem::create_directories(other);

  Result<StageAgentStart> answer = fail(std::string("not run"));
  std::thread start([&] { answer = start_one_stage_agent(app_, launch_for("task-a", "scope"), *start_ticket(state())); });
  ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(gate / "asked"); }));
  ASSERT_TRUE(project::switch_project(other.string(), app_, state()));
  testing::write_file(gate / "go", "");
  start.join();

  EXPECT_FALSE(answer);
  EXPECT_EQ(running(), 0u);
  fake.release();
}

}  // namespace
}  // namespace quorvel::agents
