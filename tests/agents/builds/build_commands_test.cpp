// Build records through the page's commands and the locked change for agent tools.

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "agents/builds/builds.hpp"
#include "tasks/task_commands_fixture.hpp"

namespace quorvel::agents::builds {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quorvel::testing::read_file;
using quorvel::testing::write_file;

// Holds only four fields, so that tests can see which defaults the commands and the listing fill
// in.
json build(const std::string& id, const std::string& title = "Build") {
  return json{{"buildId", id}, {"tabId", "tab"}, {"title", title}, {"createdAt", "2026-01-01T00:00:00Z"}};
}

class BuildCommands : public quorvel::testing::ProjectFixture {
 protected:
  // The file is named after the id, and `on_disk` reads it anew each time, so checks see what was
  // stored and not what a command answered.
  fs::path build_file(const std::string& id) { return quorvel() / "builds" / (id + ".json"); }
  json on_disk(const std::string& id) { return read_json(build_file(id)); }
};

TEST_F(BuildCommands, CreateReplacesAnExistingBuildWhole) {
  // These three values differ from the defaults, so anything carried over from the first record
  // would show up in the comparison below.
  json first = build("b", "First");
  first["status"] = "running";
  first["worktreeId"] = "w";
  first["filesModified"] = json::array({"a"});
  ASSERT_TRUE(call("create_build", {{"record", first}}));
  EXPECT_EQ(on_disk("b")["status"], "running");
  ASSERT_TRUE(call("create_build", {{"record", build("b", "Second")}}));
  // Comparing the whole object also proves what is absent: `worktreeId` is gone, and optional ids
  // that are not set are left out of the file instead of being stored as null.
  EXPECT_EQ(on_disk("b"), (json{{"buildId", "b"},
                                {"tabId", "tab"},
                                {"title", "Second"},
                                {"createdAt", "2026-01-01T00:00:00Z"},
                                {"userRenamed", false},
                                {"status", "idle"},
                                {"filesModified", json::array()}}));
  auto listed = call("list_builds", json::object());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["title"], "Second");
}

TEST_F(BuildCommands, FieldChangesRewriteTheRecordUnderItsRules) {
  ASSERT_TRUE(call("create_build", {{"record", build("b")}}));
  // The status is free text: it is stored as given, with no check against a list of known values.
  ASSERT_TRUE(call("set_build_status", {{"buildId", "b"}, {"status", "Whatever It Is"}}));
  EXPECT_EQ(on_disk("b")["status"], "Whatever It Is");

  ASSERT_TRUE(call("set_build_worktree", {{"buildId", "b"}, {"worktreeId", "wt-1"}}));
  ASSERT_TRUE(call("set_build_session", {{"buildId", "b"}, {"sessionId", "s1"}}));
  ASSERT_TRUE(call("set_build_claude_session_id", {{"buildId", "b"}, {"claudeSessionId", "c1"}}));
  EXPECT_EQ(on_disk("b")["worktreeId"], "wt-1");
  EXPECT_EQ(on_disk("b")["lastSessionId"], "s1");
  EXPECT_EQ(on_disk("b")["claudeSessionId"], "c1");
  // A null value and a missing argument both clear the field, and clearing removes its key from
  // the file.
  ASSERT_TRUE(call("set_build_worktree", {{"buildId", "b"}, {"worktreeId", nullptr}}));
  ASSERT_TRUE(call("set_build_session", {{"buildId", "b"}}));
  EXPECT_FALSE(on_disk("b").contains("worktreeId"));
  EXPECT_FALSE(on_disk("b").contains("lastSessionId"));

  // Files are kept once each, in order of first arrival: "b", then "a", "b", "a" gives ["b", "a"].
  // The empty list succeeds and changes nothing in the list.
  ASSERT_TRUE(call("add_build_files_modified", {{"buildId", "b"}, {"files", json::array({"b"})}}));
  ASSERT_TRUE(call("add_build_files_modified", {{"buildId", "b"}, {"files", json::array({"a", "b", "a"})}}));
  ASSERT_TRUE(call("add_build_files_modified", {{"buildId", "b"}, {"files", json::array()}}));
  EXPECT_EQ(on_disk("b")["filesModified"], json::array({"b", "a"}));

  // `userRenamed` only goes from false to true here: the second call sends false and still changes
  // the title, but the stored flag stays true.
  ASSERT_TRUE(call("update_build_title", {{"buildId", "b"}, {"title", "Mine"}, {"userRenamed", true}}));
  ASSERT_TRUE(call("update_build_title", {{"buildId", "b"}, {"title", "Mine 2"}, {"userRenamed", false}}));
  EXPECT_EQ(on_disk("b")["userRenamed"], true);
  // The title tool's change leaves the builder's title; the call still succeeds.
  ASSERT_TRUE(mutate_build_locked(state(), repo(), "b",
                                  [](BuildRecord& r) { set_title_unless_user_renamed(r, "Agent's"); }));
  EXPECT_EQ(on_disk("b")["title"], "Mine 2");
}

TEST_F(BuildCommands, AFileWithoutStatusReadsIdleAndTheNextWriteStoresIt) {
  // Written directly, because `create_build` would have stored a status of its own.
  write_file(build_file("old"), R"({"buildId":"old","tabId":"t","title":"x","createdAt":"c"})");
  auto listed = call("list_builds", json::object());
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["status"], "idle");
  // An empty list adds no file but still rewrites the record, which is how the default status
  // reaches the disk.
  ASSERT_TRUE(call("add_build_files_modified", {{"buildId", "old"}, {"files", json::array()}}));
  EXPECT_EQ(on_disk("old")["status"], "idle");
}

// A record copied under another build's file name (or crafted to name another build) is skipped
// with the listing's warning; the build it names keeps its own row and title.
TEST_F(BuildCommands, ARecordStoredUnderAnotherNameIsSkippedWithAWarning) {
  // Name and id are separate so that a case can make them disagree, which a record made through
  // `create_build` would not.
  struct File {
    std::string name;  // `<name>.json`
    std::string id;    // its "buildId"
    std::string title;
  };
  struct Case {
    const char* what;
    std::vector<File> files;
    std::vector<std::pair<std::string, std::string>> listed;  // (buildId, title), sorted
  } cases[] = {
      {"a matching record is listed", {{"b1", "b1", "Original"}}, {{"b1", "Original"}}},
      {"a whole copy under another name", {{"b1", "b1", "Original"}, {"b2", "b1", "Original"}}, {{"b1", "Original"}}},
      {"crafted records naming an existing build",
       {{"b1", "b1", "Original"}, {"b0", "b1", "Impostor"}, {"b9", "b1", "Impostor"}},
       {{"b1", "Original"}}},
      {"a record naming a build that is not there", {{"b1", "b1", "Original"}, {"b3", "gone", "Orphan"}}, {{"b1", "Original"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with an empty folder, or records of the case before would be listed and
    // warned about too.
    fs::remove_all(quorvel() / "builds");
    for (const File& f : c.files) write_file(build_file(f.name), build(f.id, f.title).dump(2));

    ::testing::internal::CaptureStderr();
    auto listed = call("list_builds", json::object());
    const std::string warnings = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(listed) << listed.error();
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& r : *listed) rows.emplace_back(r["buildId"], r["title"]);
    // Sorting both sides keeps the check independent of the order in which the folder is read.
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, c.listed);
    for (const File& f : c.files) {
      const std::string line = "[builds] skipping " + build_file(f.name).string() + ": the record's id `" + f.id +
                               "` does not name this file\n";
      // This works both ways: a file whose name and id differ must have its warning, and a
      // matching one must have none. In the second case "b2" holding id "b1" is warned about while
      // "b1" is not.
      EXPECT_EQ(warnings.find(line) != std::string::npos, f.name != f.id) << warnings;
    }
  }
}

// Builds travel with the repository: a record someone committed is skipped, and its name and id
// are shown in the warning as text, never as control characters that drive the terminal.
TEST_F(BuildCommands, ASkippedCommittedRecordIsNeverPrintedRaw) {
  // The literal is split because "b" and "2" are hex digits, which would otherwise be read as part
  // of the `\x07` escape.
  write_file(build_file("b1"), build("\x1b]0;owned\x07" "b2").dump());
  // Here the control character is in the file name, and the numeric id makes the record
  // unreadable, so a different warning is tested from the mismatch above.
  write_file(build_file("b\x1b[2J"), R"({"buildId":5})");

  ::testing::internal::CaptureStderr();
  auto listed = call("list_builds", json::object());
  const std::string warnings = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_TRUE(listed->empty());
  // The cast matters where `char` is signed: bytes of 0x80 and up would be negative there and fail
  // the comparison although they are not control characters.
  for (char c : warnings) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << warnings;
  // Each control character is shown as one question mark, so the escape and the bell become two
  // while the printable text around them stays.
  EXPECT_NE(warnings.find("[builds] skipping " + build_file("b1").string() + ": the record's id `?]0;owned?b2` does not name this file\n"),
            std::string::npos)
      << warnings;
  EXPECT_NE(warnings.find("[builds] skipping " + build_file("b?[2J").string() + ": "), std::string::npos) << warnings;
}

TEST_F(BuildCommands, TheToolsNeverCreateARecordAndBadIdsFailBeforeTheProjectIsLookedUp) {
  // A change works only on a record that exists, so a late tool call cannot bring back a build
  // that has been removed.
  auto missing = mutate_build_locked(state(), repo(), "none", [](BuildRecord& r) { r.status = "running"; });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "build_id not found: none");
  EXPECT_FALSE(fs::exists(build_file("none")));

  // Removing a build that is not there succeeds, unlike changing one.
  ASSERT_TRUE(call("remove_build", {{"buildId", "none"}}));
  // With no project open, an error about the id shows that the id was checked first. The valid id
  // "b" at the end gets past that check and meets the missing project.
  ASSERT_TRUE(state().clear_repo_path());
  for (const std::string id : {"a/b", "..", "x\\y"}) {
    auto removed = call("remove_build", {{"buildId", id}});
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), "invalid build_id: " + id);
  }
  auto blank = call("remove_build", {{"buildId", "  "}});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "build_id must not be empty");
  auto no_project = call("remove_build", {{"buildId", "b"}});
  ASSERT_FALSE(no_project);
  EXPECT_EQ(no_project.error(), "No repository path set. Open a repository first.");
}

}  // namespace
}  // namespace quorvel::agents::builds
