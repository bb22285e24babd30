// Two instances of the program, each with a home of its own, as two builders on one machine: they
// see each other while they have the same repository directory open, and a task created in one
// clone reaches the other clone through the shared origin.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "config/scaffold.hpp"
#include "support/host_process.hpp"
#include "sync/sync_fixture.hpp"

namespace {

using nlohmann::json;
using quorvel::testing::write_file;
using Instance = quorvel::testing::HostProcess;
namespace fs = std::filesystem;

bool event_named(const json& l, const char* name) { return l.value("event", "") == name; }

class TwoInstances : public quorvel::testing::GitRepoTest {
 protected:
  void SetUp() override {
    GitRepoTest::SetUp();
    ASSERT_TRUE(quorvel::config::scaffold_quorvel_dir(repo / ".quorvel"));
    git_ok(repo, {"add", "-A"});
    git_ok(repo, {"commit", "-q", "-m", "state directory"});
    add_origin();
    clone_b = other_clone();
    write_file(home_b / ".quorvel/identity.json",
               R"({"source":"github","login":"bea","display_name":"Bea","resolved_at":"2025-01-01T00:00:00Z"})");
    fs::create_directories(home_a);
  }

  fs::path clone_b;
  fs::path home_a = root.path() / "home-a";
  fs::path home_b = root.path() / "home-b";
};

TEST_F(TwoInstances, SeeEachOtherAndEachOthersTasks) {
  Instance a(home_a), b(home_b);
  ASSERT_TRUE(a.call("open_project", {{"path", repo.string()}})["ok"]);
  ASSERT_TRUE(b.call("open_project", {{"path", repo.string()}})["ok"]);

  // Presence: each lists the other within the heartbeat bound.
  auto peers_with = [](const json& l, const std::string& name) {
    if (!event_named(l, "fs:peer-presence-changed")) return false;
    for (const auto& p : l["payload"]["peers"])
      if (p["builder"]["displayName"] == name) return true;
    return false;
  };
  json seen_by_a = a.wait_for([&](const json& l) { return peers_with(l, "Bea"); }, std::chrono::seconds(60));
  EXPECT_EQ(seen_by_a["payload"]["peers"][0]["pid"], b.pid());
  EXPECT_EQ(seen_by_a["payload"]["peers"][0]["builder"]["login"], "bea");
  b.wait_for([&](const json& l) { return peers_with(l, "Local builder"); }, std::chrono::seconds(60));

  // B moves to its own clone: it leaves A's peer list.
  a.forget_lines();
  ASSERT_TRUE(b.call("switch_project", {{"path", clone_b.string()}})["ok"]);
  a.wait_for([&](const json& l) {
    return event_named(l, "fs:peer-presence-changed") && l["payload"]["peers"].empty();
  });

  // A task made in A is committed and pushed; B pulls it.
  json created = a.call("create_task", {{"title", "Shared task"}});
  ASSERT_TRUE(created["ok"]) << created.dump();
  const std::string task_id = created["result"]["id"].get<std::string>();
  ASSERT_TRUE(a.call("trigger_sync")["ok"]);
  a.wait_for([](const json& l) {
    return event_named(l, "quorvel:sync-status-changed") && l["payload"]["lastPush"].is_object() &&
           l["payload"]["lastPush"]["kind"] == "pushed";
  });
  EXPECT_EQ(git_ok(origin, {"log", "-1", "--format=%s", "main"}).rfind("chore(quorvel): ", 0), 0u);

  ASSERT_TRUE(b.call("trigger_pull")["ok"]);
  b.wait_for([](const json& l) {
    return event_named(l, "quorvel:sync-status-changed") && l["payload"]["lastSync"].is_object() &&
           l["payload"]["lastSync"]["kind"] == "synced";
  });
  EXPECT_TRUE(fs::exists(clone_b / ".quorvel/tasks" / task_id / "task.md"));
  json listed = b.call("list_tasks");
  ASSERT_TRUE(listed["ok"]) << listed.dump();
  EXPECT_NE(listed["result"].dump().find(task_id), std::string::npos);

  // Leaving removes each instance's presence file.
  a.close_input();
  b.close_input();
}

}  // namespace
