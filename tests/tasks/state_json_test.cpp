/*
 * Checks what write_state_json puts on disk and what is left behind when it fails. A write
 * serializes first, then fills a temporary file in the same directory, then renames it over
 * state.json, so a failure at any of these steps must leave the old content as it was. Several
 * tests read the file back with read_state_json to show that nothing is lost on the way. The read
 * errors for a missing, badly encoded or cut-off file are covered at the end.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/fixtures.hpp"
#include "tasks/derive.hpp"
#include "tasks/state_json.hpp"

namespace quorvel::tasks {
namespace {

using nlohmann::json;
using quorvel::testing::read_file;
using quorvel::testing::TempDir;
using quorvel::testing::write_file;

// The exact bytes expected, with an indent of two spaces and no newline at the end. The stages
// appear in alphabetical order, not in the order a task passes through them.
const char* kTemplateText = R"({
  "id": "task-fix-login-01hx2k3m9abc",
  "status": "active",
  "stage": "scope",
  "phase": 0,
  "totalPhases": 1,
  "createdAt": "2025-03-07T09:05:00Z",
  "updatedAt": "2025-03-07T09:05:00Z",
  "events": [],
  "stages": {
    "architecture": {
      "status": "not_started"
    },
    "design": {
      "status": "not_started"
    },
    "implementation": {
      "status": "not_started"
    },
    "release": {
      "status": "not_started"
    },
    "review": {
      "status": "not_started"
    },
    "scope": {
      "status": "not_started"
    }
  }
})";

TEST(StateJsonWrite, TemplateTaskBytes) {
  TempDir dir;
  ASSERT_TRUE(write_state_json(dir.path(), task_template_state("task-fix-login-01hx2k3m9abc", "2025-03-07T09:05:00Z")));
  EXPECT_EQ(read_file(dir.path() / "state.json"), kTemplateText);
  // Nothing but the file itself is left in the directory.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// Fills a state so that each rule of the format shows: record members keep their declared order,
// free-form JSON is sorted by key, and unset optionals are left out.
TEST(StateJsonWrite, KeyOrderOmissionsAndRoundTrip) {
  StateJson s = task_template_state("t", "2025-01-01T00:00:00Z");
  s.events.push_back(json::parse(R"({"type":"stage_agent_started","stage":"scope","timestamp":"x","b":1,"a":2})"));
  // A set value of false is still written; only an optional without a value is omitted, as
  // needsArchitecture is here.
  s.needs_design = false;
  s.workflow = WorkflowClassification{"standard", "full", {"scope", "implementation"}, "agent", std::nullopt};
  s.stage_approvals = StringMap{{"scope", "2025-01-02T00:00:00Z"}};
  s.architecture_intel = json{{"z", 1}, {"a", {1, 2}}};
  // Revision 0 is the value that gets dropped on writing, while the 2 given to design must appear.
  get_stage_mut(s, "scope").revision = 0;
  get_stage_mut(s, "design").revision = 2;
  get_stage_mut(s, "design").phase_status = PhaseStatus::Approved;
  s.loop_back_history = std::vector<LoopBackEntry>{
      {"review", "why", std::nullopt, LoopBackActor::agent("reviewer", "s-1"), "2025-01-03T00:00:00Z"}};
  // An empty map that is present must come out as {}, unlike one that was not set.
  s.gate_policies = StringMap{};
  TempDir dir;
  ASSERT_TRUE(write_state_json(dir.path(), s));
  const std::string text = read_file(dir.path() / "state.json");

  // Declared order of the top-level keys, optional ones only when present.
  std::vector<std::string> keys;
  // ordered_json keeps the members as they stand in the file. Plain json would sort them and hide
  // a wrong order.
  const auto parsed = nlohmann::ordered_json::parse(text);
  for (auto& [k, v] : parsed.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "status", "stage", "phase", "totalPhases", "createdAt", "updatedAt",
                                            "events", "needsDesign", "workflow", "stageApprovals",
                                            "architectureIntel", "stages", "loopBackHistory", "gatePolicies"}));
  // The event was given as type, stage, timestamp, b, a, and must come out sorted.
  EXPECT_NE(text.find(R"({
      "a": 2,
      "b": 1,
      "stage": "scope",
      "timestamp": "x",
      "type": "stage_agent_started"
    })"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("scope": {
      "status": "not_started"
    })"),
            std::string::npos)
      << "a revision of 0 is left out\n"
      << text;
  EXPECT_NE(text.find(R"("design": {
      "status": "not_started",
      "revision": 2,
      "phaseStatus": "approved"
    })"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("actor": {
        "kind": "agent",
        "agentType": "reviewer",
        "sessionId": "s-1"
      },)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("gatePolicies": {})"), std::string::npos);
  EXPECT_FALSE(text.ends_with("\n"));

  auto back = read_state_json(dir.path());
  ASSERT_TRUE(back) << back.error();
  // Writing what was just read must reproduce the same bytes, so the omitted revision and
  // optionals have to read back as values that are omitted again.
  ASSERT_TRUE(write_state_json(dir.path(), *back));
  EXPECT_EQ(read_file(dir.path() / "state.json"), text);
}

// Known statuses read as themselves; one this version does not know keeps its text through a
// read and a write.
TEST(TaskStatusText, KnownAndUnknownStatusesRoundTrip) {
  // "Active" and the empty string are here to show that matching is exact: both count as unknown,
  // yet keep their text.
  for (const char* text : {"active", "paused", "cancelled", "completed", "archived", "blocked", "Active", ""}) {
    const TaskStatus status = TaskStatus::parse(text);
    EXPECT_EQ(status.text(), text);
    // Holds in both directions: the five listed names must not map to Other, and everything else
    // must.
    EXPECT_EQ(status.known() == TaskStatus::Other, std::string_view(text) != "active" && std::string_view(text) != "paused" &&
                                                       std::string_view(text) != "cancelled" &&
                                                       std::string_view(text) != "completed" &&
                                                       std::string_view(text) != "archived")
        << text;
  }
  EXPECT_EQ(TaskStatus::parse("completed"), TaskStatus::Completed);
  // Both are unknown to the enum, so equality has to look at the text as well.
  EXPECT_NE(TaskStatus::parse("blocked"), TaskStatus::parse("waiting"));

  TempDir dir;
  StateJson s = task_template_state("t", "2025-01-01T00:00:00Z");
  s.status = TaskStatus::parse("blocked");
  ASSERT_TRUE(write_state_json(dir.path(), s));
  auto back = read_state_json(dir.path());
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->status.text(), "blocked");
  EXPECT_EQ(json::parse(read_file(dir.path() / "state.json"))["status"], "blocked");
}

TEST(StateJsonWrite, InvalidUtf8FailsBeforeTouchingTheFile) {
  TempDir dir;
  // Not valid JSON, which shows that a write does not need to read the file it replaces.
  write_file(dir.path() / "state.json", "old");
  StateJson s = task_template_state("t", "now");
  // The byte 0xFF cannot occur in UTF-8, so serializing fails before a temporary is created. The
  // single directory entry counted at the end confirms it.
  s.status = TaskStatus::parse("bad\xFF");
  auto r = write_state_json(dir.path(), s);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to serialize state.json: ")) << r.error();
  EXPECT_EQ(read_file(dir.path() / "state.json"), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(StateJsonWrite, MissingDirectoryFailsWithTheTempFileMessage) {
  TempDir dir;
  // The parent exists but "gone" does not. The write must report this and not create the
  // directory.
  auto r = write_state_json(dir.path() / "gone", task_template_state("t", "now"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to write state.json temp file: No such file or directory (os error 2)");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "gone"));
}

TEST(StateJsonWrite, FailedRenameKeepsTheOldFileAndRemovesTheTemporary) {
  TempDir dir;
  // A non-empty directory where state.json should be: the rename over it fails.
  write_file(dir.path() / "state.json" / "keep", "x");
  // Serializing and filling the temporary succeed here, so only the last step fails and the
  // temporary has to be cleaned up.
  auto r = write_state_json(dir.path(), task_template_state("t", "now"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to rename state.json into place: ")) << r.error();
  EXPECT_EQ(read_file(dir.path() / "state.json" / "keep"), "x");
  // The one entry left is the state.json directory itself.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(StateJsonWrite, UnwritableDirectoryLeavesTheOldFile) {
  // Root may write whatever the mode bits say, so the expected failure would not happen.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  TempDir dir;
  ASSERT_TRUE(write_state_json(dir.path(), task_template_state("t", "old")));
  const std::string before = read_file(dir.path() / "state.json");
  ::chmod(dir.path().c_str(), 0500);
  // Mode 0500 allows listing and reading but no new entries. The old state.json is itself
  // untouched by the chmod, but the write needs to create a temporary beside it and fails there.
  auto r = write_state_json(dir.path(), task_template_state("t", "new"));
  ::chmod(dir.path().c_str(), 0700);
  // The checks come after the mode is restored, since a failed ASSERT leaves the test at once and
  // the directory could then not be emptied.
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to write state.json temp file: Permission denied")) << r.error();
  EXPECT_EQ(read_file(dir.path() / "state.json"), before);
}

TEST(StateJsonRead, StrayTemporaryIsIgnored) {
  TempDir dir;
  ASSERT_TRUE(write_state_json(dir.path(), task_template_state("t", "2025-01-01T00:00:00Z")));
  // What a crash between creating and renaming the temporary leaves behind.
  write_file(dir.path() / ".state.json.01HX2K3M9ABCDEFGHJKMNPQRST.tmp", "{\"id\": \"torn");
  // Only state.json is opened, so the torn text in the leftover file has no effect on reading, nor
  // on the write that follows.
  auto r = read_state_json(dir.path());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->created_at, "2025-01-01T00:00:00Z");
  StateJson next = *r;
  next.updated_at = "2025-01-02T00:00:00Z";
  ASSERT_TRUE(write_state_json(dir.path(), next));
  EXPECT_EQ(read_state_json(dir.path())->updated_at, "2025-01-02T00:00:00Z");
}

TEST(StateJsonRead, FileErrors) {
  TempDir dir;
  EXPECT_EQ(read_state_json(dir.path()).error(), "Failed to read state.json: No such file or directory (os error 2)");
  // Braces and quotes are in order, so the encoding is the only thing wrong, and it is reported as
  // a read error rather than a parse error.
  write_file(dir.path() / "state.json", "{\"id\": \"\xFF\"}");
  EXPECT_EQ(read_state_json(dir.path()).error(), "Failed to read state.json: stream did not contain valid UTF-8");
  write_file(dir.path() / "state.json", "{");
  // Only the start is compared, which leaves the rest of the parser's message open.
  EXPECT_TRUE(read_state_json(dir.path()).error().starts_with("Failed to parse state.json: EOF while parsing"));
}

}  // namespace
}  // namespace quorvel::tasks
