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

// Someone with push access commits links to files elsewhere on the builder's disk: a backlog item
// to a private file (absolute), another to a neighbouring project's item (relative), and the
// memory store to that project's memory. The builder's own program pulls them through the shared
// origin: nothing outside the project is shown, changed or committed back.
TEST_F(TwoInstances, AHostilePullShowsChangesAndCommitsNothingOutsideTheProject) {
  const fs::path secrets = root.path() / "secrets";
  const fs::path neighbour = root.path() / "neighbour";
  // Files that would read as items and entries, were they followed.
  const auto item_text = [](const std::string& id, const std::string& title) {
    return "---\nid: " + id + "\ntitle: " + title + "\ntype: task\ngroomingStatus: groomed\n"
           "createdAt: 2026-01-01T00:00:00Z\n---\n" + title + "\n";
  };
  write_file(secrets / "item.md", item_text("bli-evil-1", "PRIVATE-ITEM-MARKER"));
  write_file(neighbour / ".quorvel/backlog/bli-x-1.md", item_text("bli-x-1", "NEIGHBOUR-ITEM-MARKER"));
  write_file(neighbour / ".quorvel/memory/entries.jsonl",
             R"({"id":"01AAAAAAAAAAAAAAAAAAAAAAAA","category":"decision","summary":"NEIGHBOUR-MEMORY-MARKER",)"
             R"("content":"NEIGHBOUR-MEMORY-MARKER","importance":0.9,"sourceTaskId":"t",)"
             R"("createdAt":"2026-01-01T00:00:00Z","updatedAt":"2026-01-01T00:00:00Z"})"
             "\n");
  auto snapshot = [&] {
    std::map<fs::path, std::string> files;
    for (const fs::path& dir : {secrets, neighbour})
      for (const auto& e : fs::recursive_directory_iterator(dir))
        files[e.path()] = e.is_regular_file() ? quorvel::testing::read_file(e.path()) : "<dir>";
    return files;
  };
  const auto outside_before = snapshot();

  Instance b(home_b);
  ASSERT_TRUE(b.call("open_project", {{"path", clone_b.string()}})["ok"]);

  // The hostile commit, beside a real item, pushed from the other clone.
  write_file(repo / ".quorvel/backlog/bli-real-1.md", item_text("bli-real-1", "A real item"));
  fs::create_directories(repo / ".quorvel/backlog");
  fs::create_directories(repo / ".quorvel/memory");
  fs::create_symlink(secrets / "item.md", repo / ".quorvel/backlog/bli-evil-1.md");
  fs::create_symlink("../../../neighbour/.quorvel/backlog/bli-x-1.md", repo / ".quorvel/backlog/bli-evil-2.md");
  fs::remove(repo / ".quorvel/memory/entries.jsonl");
  fs::create_symlink(neighbour / ".quorvel/memory/entries.jsonl", repo / ".quorvel/memory/entries.jsonl");
  git_ok(repo, {"add", "-A", ".quorvel"});
  git_ok(repo, {"commit", "-q", "-m", "links"});
  git_ok(repo, {"push", "-q", "origin", "main"});
  const std::string hostile = git_ok(repo, {"rev-parse", "HEAD"});

  b.forget_lines();
  ASSERT_TRUE(b.call("trigger_pull")["ok"]);
  b.wait_for([](const json& l) {
    return event_named(l, "quorvel:sync-status-changed") && l["payload"]["lastSync"].is_object() &&
           l["payload"]["lastSync"]["kind"] == "synced";
  });
  ASSERT_TRUE(fs::is_symlink(clone_b / ".quorvel/backlog/bli-evil-1.md"));

  // Listed: the real item only. Read or edited: refused, the links left as they are.
  json listed = b.call("list_backlog_items");
  ASSERT_TRUE(listed["ok"]) << listed.dump();
  ASSERT_EQ(listed["result"].size(), 1u) << listed.dump();
  EXPECT_EQ(listed["result"][0]["id"], "bli-real-1");
  for (const char* id : {"bli-evil-1", "bli-evil-2"}) {
    json read = b.call("read_backlog_item", {{"itemId", id}});
    EXPECT_FALSE(read["ok"]) << read.dump();
    EXPECT_NE(read.value("error", "").find("leads outside the project"), std::string::npos) << read.dump();
    EXPECT_FALSE(b.call("update_backlog_item", {{"itemId", id}, {"title", "Edited"}})["ok"]);
  }
  for (const char* cmd : {"list_memory_entries", "get_memory_health"}) {
    json answer = b.call(cmd);
    EXPECT_FALSE(answer["ok"]) << answer.dump();
    EXPECT_NE(answer.value("error", "").find("leads outside the project"), std::string::npos) << answer.dump();
  }

  // A full sync (its commit of stragglers, pull and push) commits and pushes nothing of it back.
  b.forget_lines();
  ASSERT_TRUE(b.call("trigger_sync")["ok"]);
  bool started = false;
  b.wait_for([&](const json& l) {
    if (!event_named(l, "quorvel:sync-status-changed")) return false;
    if (l["payload"]["syncing"] == true) started = true;
    return started && l["payload"]["syncing"] == false;
  });

  EXPECT_EQ(snapshot(), outside_before);
  const std::string everything_shown = b.transcript();
  for (const char* marker : {"PRIVATE-ITEM-MARKER", "NEIGHBOUR-ITEM-MARKER", "NEIGHBOUR-MEMORY-MARKER"}) {
    EXPECT_EQ(everything_shown.find(marker), std::string::npos) << marker;
    EXPECT_EQ(git_ok(origin, {"log", "--all", "-p", "--format=%H"}).find(marker), std::string::npos) << marker;
  }
  EXPECT_EQ(git_ok(clone_b, {"status", "--porcelain", "--", ".quorvel/backlog", ".quorvel/memory/entries.jsonl"}), "");
  EXPECT_EQ(git_ok(origin, {"diff", hostile, "main", "--", ".quorvel/backlog", ".quorvel/memory/entries.jsonl"}), "");
  for (const char* path : {".quorvel/backlog/bli-evil-1.md", ".quorvel/backlog/bli-evil-2.md", ".quorvel/memory/entries.jsonl"}) {
    EXPECT_TRUE(fs::is_symlink(clone_b / path)) << path;
    EXPECT_EQ(git_ok(origin, {"ls-tree", "main", "--", path}).substr(0, 6), "120000") << path;
  }
}

}  // namespace
