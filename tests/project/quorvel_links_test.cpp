// Every reader of a project's `.quorvel/` shares one check: a file there committed as a link to a
// file elsewhere on the disk reads as an unreadable one would, whichever subsystem reads it, and a
// rewrite never carries what it points at into the project.

#include <gtest/gtest.h>

#include <functional>

#include "agents/chats/chat_record.hpp"
#include "config/config.hpp"
#include "config/scaffold.hpp"
#include "onboarding/extraction_status.hpp"
#include "support/fixtures.hpp"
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

}  // namespace
}  // namespace quorvel
