// Every reader of a project's `.quorvel/` shares one check: a file there committed as a link to a
// file elsewhere on the disk reads as an unreadable one would, whichever subsystem reads it, and a
// rewrite never carries what it points at into the project.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <thread>

#include "agents/chats/chat_record.hpp"
#include "config/config.hpp"
#include "config/scaffold.hpp"
#include "memory/project_lock.hpp"
#include "onboarding/extraction_status.hpp"
#include "platform/shell/headless/headless_app.hpp"
#include "presence/heartbeat.hpp"
#include "state/app_state.hpp"
#include "support/fixtures.hpp"
#include "support/page_call.hpp"
#include "sync/event_log.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(QuorvelLinks, EachReaderTakesALinkOutOfTheProjectAsUnreadable) {
  TempDir project, elsewhere;
  const fs::path quorvel = project.path() / ".quorvel";
  ASSERT_TRUE(config::scaffold_quorvel_dir(quorvel));
  const fs::path other = elsewhere.path() / ".quorvel";  // another project's files, all valid
  ASSERT_TRUE(config::scaffold_quorvel_dir(other));

  sync::state::SyncOutcome outcome;
  outcome.kind = sync::state::SyncOutcome::Kind::Pushed;
  outcome.count = 3;
  outcome.at = "2026-01-01T00:00:00Z";
  ASSERT_TRUE(sync::event_log::write_log(other, {outcome}));
  onboarding::ExtractionStatus running;
  running.status = "running";
  ASSERT_TRUE(onboarding::write_status_file(other / "project-profile/status.json", running));
  write_file(other / "chats/c1.json", R"({"chatId":"c1","tabId":"t","title":"OTHER-CHAT","createdAt":"2026-01-01T00:00:00Z"})");
  write_file(other / "config.yaml", read_file(other / "config.yaml") + "\n# OTHER-CONFIG\n");

  struct Reader {
    const char* file;  // below .quorvel/
    std::function<void()> expect_as_unreadable;
  };
  const Reader readers[] = {
      {"sync-log.json", [&] { EXPECT_TRUE(sync::event_log::read_log(quorvel).empty()); }},
      {"project-profile/status.json",
       [&] { EXPECT_EQ(onboarding::read_status_file(quorvel / "project-profile/status.json").status, "not_started"); }},
      {"chats/c1.json",
       [&] {
         auto chat = agents::chats::read_chat_record(quorvel / "chats/c1.json");
         ASSERT_FALSE(chat);
         EXPECT_NE(chat.error().find("leads outside the project"), std::string::npos) << chat.error();
       }},
      {"config.yaml",
       [&] {
         auto config = config::read_raw_config_from_path(quorvel);
         ASSERT_FALSE(config);
         EXPECT_NE(config.error().find("leads outside the project"), std::string::npos) << config.error();
       }},
  };
  for (const Reader& r : readers) {
    SCOPED_TRACE(r.file);
    fs::create_directories((quorvel / r.file).parent_path());
    fs::remove(quorvel / r.file);
    fs::create_symlink(other / r.file, quorvel / r.file);
    r.expect_as_unreadable();
  }

  // A rewrite of the log replaces the link with this project's entries alone.
  const std::string other_log = read_file(other / "sync-log.json");
  outcome.count = 1;
  ASSERT_TRUE(sync::event_log::append_outcome(quorvel, outcome));
  EXPECT_FALSE(fs::is_symlink(quorvel / "sync-log.json"));
  EXPECT_EQ(sync::event_log::read_log(quorvel).size(), 1u);
  EXPECT_EQ(read_file(other / "sync-log.json"), other_log);
}

// Every file and folder below `root`, with the files' bytes: what "left untouched" compares.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    out[fs::relative(it->path(), root).string()] = it->is_regular_file() ? read_file(it->path()) : "<folder>";
  return out;
}

// `at`, whatever it was, replaced by a link to the folder `to`.
void link_folder(const fs::path& to, const fs::path& at) {
  fs::remove_all(at);
  fs::create_directory_symlink(to, at);
}

// Something a collaborator commits as a link out of the project makes nothing delete, create or
// hang out there: each call either refuses with the inside-project error or does its work
// without following the link, and the folder the link names is as it was.
TEST(QuorvelLinks, NothingIsDeletedCreatedOrReadForeverThroughALinkOutOfTheProject) {
  testing::ScopedHome home;
  using Clock = std::chrono::system_clock;
  struct Case {
    const char* name;
    std::function<void(const fs::path& repo, const fs::path& elsewhere)> arrange;
    std::function<Status(const fs::path& repo)> act;  // on a fresh app with `repo` as the open project
    const char* error;                               // a part of the refusal; none: the call succeeds
  };
  std::shared_ptr<platform::shell::headless::HeadlessApp> app;
  auto answer = [](const commands::Answer& a) -> Status { return a ? ok() : fail(a.error()); };
  const Case cases[] = {
      {"a linked tasks folder holding a folder of the deleted task's name",
       [](const fs::path& repo, const fs::path& elsewhere) {
         write_file(elsewhere / "task-x/task.md", "someone else's");
         link_folder(elsewhere, repo / ".quorvel/tasks");
       },
       [&](const fs::path&) -> Status { return answer(testing::page_call(app, "delete_task", {{"id", "task-x"}})); },
       "Failed to delete task directory: Refusing to write "},
      {"a linked sessions folder holding old temporary files",
       [](const fs::path& repo, const fs::path& elsewhere) {
         write_file(elsewhere / "draft.tmp", "someone else's");
         fs::last_write_time(elsewhere / "draft.tmp", fs::file_time_type::clock::now() - std::chrono::hours(2));
         link_folder(elsewhere, repo / ".quorvel/sessions");
       },
       [](const fs::path& repo) -> Status {
         presence::reap_stale_files(repo / ".quorvel/sessions", Clock::now());
         return ok();
       },
       nullptr},
      {"a linked chats folder",
       [](const fs::path& repo, const fs::path& elsewhere) {
         write_file(elsewhere / "settings.json", "{}");
         link_folder(elsewhere, repo / ".quorvel/chats");
       },
       [&](const fs::path&) -> Status { return answer(testing::page_call(app, "remove_chat", {{"chatId", "settings"}})); },
       "Refusing to write "},
      {"a linked backlog folder",
       [](const fs::path& repo, const fs::path& elsewhere) {
         write_file(elsewhere / "bli-x-1.md", "someone else's");
         link_folder(elsewhere, repo / ".quorvel/backlog");
       },
       [&](const fs::path&) -> Status {
         return answer(testing::page_call(app, "delete_backlog_item", {{"itemId", "bli-x-1"}}));
       },
       "Failed to delete backlog item bli-x-1: Refusing to write "},
      {"a project file linked to a device that never ends",
       [](const fs::path& repo, const fs::path&) { fs::create_symlink("/dev/zero", repo / "package.json"); },
       [&](const fs::path& repo) -> Status {
         // Asked on a thread of its own, so that a reader that never finishes fails the case
         // instead of stopping the whole run.
         auto answered = std::make_shared<std::promise<commands::Answer>>();
         auto future = answered->get_future();
         std::thread asker([app = app, repo, answered] {
           answered->set_value(testing::page_call(app, "open_project", {{"path", repo.string()}}));
         });
         if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
           asker.detach();
           return fail("no answer");
         }
         asker.join();
         return answer(future.get());
       },
       nullptr},
      {"a linked .quorvel",
       [](const fs::path& repo, const fs::path& elsewhere) {
         fs::rename(repo / ".quorvel", elsewhere.parent_path() / "moved");
         fs::create_directory_symlink(elsewhere, repo / ".quorvel");
       },
       [&](const fs::path& repo) -> Status {
         // Each of these makes folders or lock files below `.quorvel/`.
         if (Status scaffolded = config::scaffold_quorvel_dir(repo / ".quorvel"); scaffolded) return fail("scaffolded");
         { auto held = memory::lock_project(repo); }
         return answer(testing::page_call(app, "open_project", {{"path", repo.string()}}));
       },
       "it leads outside the project"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    const fs::path repo = root.path() / "repo";
    const fs::path elsewhere = root.path() / "elsewhere";
    testing::init_git_repo(repo);
    ASSERT_TRUE(config::scaffold_quorvel_dir(repo / ".quorvel"));
    fs::create_directories(elsewhere);
    c.arrange(repo, elsewhere);
    const auto before = snapshot(elsewhere);
    app = platform::shell::headless::HeadlessApp::create();
    ASSERT_TRUE(app->state().set_repo_path(repo));
    const Status outcome = c.act(repo);
    if (c.error) {
      ASSERT_FALSE(outcome);
      EXPECT_NE(outcome.error().find(c.error), std::string::npos) << outcome.error();
    } else {
      EXPECT_TRUE(outcome) << outcome.error();
    }
    EXPECT_EQ(snapshot(elsewhere), before);
    app.reset();
  }
}

}  // namespace
}  // namespace quorvel
