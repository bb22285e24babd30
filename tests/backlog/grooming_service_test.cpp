// Grooming in the running program with the fake agent CLI: a groomer past its time limit is ended
// with its process group, and opening a project resumes the items still waiting.

#include <gtest/gtest.h>

#include <signal.h>

#include "agents/session_fixture.hpp"
#include "backlog/backlog_service.hpp"
#include "backlog/store.hpp"
#include "backlog/item_fixture.hpp"
#include "state/timing.hpp"
#include "support/scoped_env.hpp"

namespace quorvel::backlog {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class GroomingService : public testing::SessionFixture {
 protected:
  // Shortens the monitor's polling to 10 ms with up to 1800 lookups, so about 18 seconds before it
  // would give up.
  void SetUp() override {
    SessionFixture::SetUp();
    previous_ = set_grooming_timing({std::chrono::milliseconds(10), {std::chrono::milliseconds(10), 1800}});
  }
  // The order matters: held agents are let go first, then the sessions and the running count must
  // drain, and only then does the base fixture take the state down. The old timing comes back
  // last, when no groomer of this test is left to use it.
  void TearDown() override {
    fake.release();
    EXPECT_TRUE(wait_registry_empty());
    EXPECT_TRUE(testing::eventually([&] { return state().grooming_queue.lock()->running == 0; }));
    SessionFixture::TearDown();
    set_grooming_timing(previous_);
  }
  fs::path folder() const { return quorvel() / "backlog"; }
  BacklogItem item(const std::string& id) { return read_item_in_dir(folder(), id).value(); }
  void write(const std::string& id, const std::string& created_at, const std::string& status, bool promoted = false) {
    testing::write_item(folder(), id, created_at, status, promoted);
  }

  GroomingTiming previous_;
};

TEST_F(GroomingService, AGroomerPastItsTimeLimitIsEndedWithItsProcessGroup) {
  // One counter drives both the wall clock and the steady clock, so they can't drift apart. The
  // callbacks share ownership of it, so it stays valid for as long as the timing holds them.
  auto clock = std::make_shared<std::atomic<std::uint64_t>>(2'000'000);
  auto t = *state::timing();
  t.unix_seconds = [clock] { return clock->load(); };
  t.steady_now = [clock] { return std::chrono::steady_clock::time_point(std::chrono::seconds(clock->load())); };
  state::set_timing(t);
  testing::ScopedEnv ignore("FAKE_CLAUDE_IGNORE_TERM", std::string("1"));  // it takes the SIGKILL
  // Must precede the capture, which starts the groomer; a fake that is not held could finish by
  // itself before the limit.
  fake.hold();
  auto made = call("create_backlog_item", {{"rawText", "idea"}});
  ASSERT_TRUE(made) << made.error();
  const std::string id = (*made)["id"];
  auto seen = runs(1);
  ASSERT_EQ(seen.size(), 1u);
  const int pid = seen[0].pid;
  ASSERT_EQ(::kill(pid, 0), 0);

  // Jumps 1500 seconds ahead in one step, past the groomer's limit, without waiting for real time.
  clock->store(2'000'000 + 1500);
  ASSERT_TRUE(wait_registry_empty()) << "the watchdog did not end the groomer";
  // A negative pid addresses the whole process group, so this succeeds once no member is left, not
  // just the leader.
  EXPECT_TRUE(testing::eventually([&] { return ::kill(-pid, 0) != 0; })) << "its process group is gone";
  ASSERT_TRUE(testing::eventually([&] { return item(id).grooming_status == "failed"; }));
  EXPECT_EQ(item(id).grooming_error, std::optional<std::string>("Grooming agent exited without completing."));
  EXPECT_TRUE(testing::eventually([&] { return state().grooming_queue.lock()->running == 0; }));
}

TEST_F(GroomingService, OpeningTheProjectResumesPendingItemsNewestFirst) {
  fake.hold();
  write("bli-old-1", "2026-01-01T00:00:00Z", "pending");
  write("bli-new-2", "2026-03-01T00:00:00Z", "pending");
  write("bli-promoted-3", "2026-02-01T00:00:00Z", "pending", true);
  write("bli-running-4", "2026-02-02T00:00:00Z", "running");
  state().grooming_queue.lock()->running = 3;  // slots of an earlier project
  // Opening must reset the stale count of three first; with all slots taken, neither pending item
  // could start.
  auto opened = call("open_project", {{"path", repo().string()}});
  ASSERT_TRUE(opened) << opened.error();
  auto seen = runs(2);
  ASSERT_EQ(seen.size(), 2u);
  // March comes before January. The promoted item dated between them gets no run.
  EXPECT_NE(seen[0].argv[1].find("`bli-new-2`"), std::string::npos);
  EXPECT_NE(seen[1].argv[1].find("`bli-old-1`"), std::string::npos);
  EXPECT_EQ(item("bli-running-4").grooming_status, "running");
  EXPECT_EQ(item("bli-promoted-3").grooming_status, "pending");
  // The two new groomers alone are counted: the old three were dropped, not added to.
  EXPECT_EQ(state().grooming_queue.lock()->running, 2u);
}

}  // namespace
}  // namespace quorvel::backlog
