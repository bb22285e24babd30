// The chat and build record files: the exact bytes written, the strict reading rules, and the
// atomic writer.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "agents/builds/build_record.hpp"
#include "agents/chats/chat_record.hpp"
#include "agents/write_json.hpp"
#include "support/fixtures.hpp"

namespace quorvel::commands {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::read_file;
using quorvel::testing::write_file;

// Sets each field of the record, so that a field lost in writing or reading shows up in the
// comparisons. The title carries quotes and non-ASCII letters and one summary a line break, to
// exercise escaping, and the second insight has no file references. The insights are filled by
// position, so reordering the struct's members changes their meaning. Keep the values in step with
// kFullChatFile.
agents::chats::ChatRecord full_chat() {
  agents::chats::ChatRecord r;
  r.chat_id = "c1";
  r.tab_id = "tab-1";
  r.title = "Caching \"plan\" — ü";
  r.created_at = "2026-03-01T09:30:00Z";
  r.user_renamed = true;
  r.last_session_id = "01jsession";
  r.claude_session_id = "claude-1";
  r.promoted_task_ids = {"task-a"};
  r.promoted_insight_ids = {"i1", "i2"};
  r.insights = {agents::chats::ChatInsight{"i1", "finding", "T", "S\nline", {"src/a.ts"}, "2026-03-01T09:31:00Z"},
                agents::chats::ChatInsight{"i2", "bug", "T2", "S2", {}, "2026-03-01T09:32:00Z"}};
  return r;
}

// In this raw string the backslashes are literal: the file holds \" and \n as two characters each,
// while the dash and ü stay unescaped. No newline follows the closing brace. The keys are not in
// alphabetical order, as a default nlohmann::json object would put them, with claudeSessionId
// ahead of createdAt.
constexpr const char* kFullChatFile = R"({
  "chatId": "c1",
  "tabId": "tab-1",
  "title": "Caching \"plan\" — ü",
  "createdAt": "2026-03-01T09:30:00Z",
  "userRenamed": true,
  "lastSessionId": "01jsession",
  "claudeSessionId": "claude-1",
  "promotedTaskIds": [
    "task-a"
  ],
  "promotedInsightIds": [
    "i1",
    "i2"
  ],
  "insights": [
    {
      "id": "i1",
      "kind": "finding",
      "title": "T",
      "summary": "S\nline",
      "fileRefs": [
        "src/a.ts"
      ],
      "recordedAt": "2026-03-01T09:31:00Z"
    },
    {
      "id": "i2",
      "kind": "bug",
      "title": "T2",
      "summary": "S2",
      "fileRefs": [],
      "recordedAt": "2026-03-01T09:32:00Z"
    }
  ]
})";

class RecordFiles : public ::testing::Test {
 protected:
  // Only builds the path; nothing is created, so a test can also name a file that must not exist.
  fs::path file(const std::string& name) { return dir_.path() / name; }
  quorvel::testing::TempDir dir_;
};

// The bytes are checked before reading back, because a writer and reader sharing the same mistake
// would still agree with each other.
TEST_F(RecordFiles, ChatRecordIsWrittenInDeclaredOrderAndReadsBackTheSame) {
  auto path = file("c1.json");
  ASSERT_TRUE(agents::write_json_then_rename(path, full_chat()));
  EXPECT_EQ(read_file(path), kFullChatFile);
  auto back = agents::chats::read_chat_record(path);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, full_chat());
}

// Unset optional fields lose their key altogether, while false, the default status and empty lists
// are still written. The records here set just the four leading fields and leave the rest at their
// defaults.
TEST_F(RecordFiles, AbsentSessionIdsAndWorktreeAreLeftOutAndEmptyListsWrittenAsBrackets) {
  agents::chats::ChatRecord chat{.chat_id = "c", .tab_id = "t", .title = "x", .created_at = "now"};
  ASSERT_TRUE(agents::write_json_then_rename(file("c.json"), chat));
  EXPECT_EQ(read_file(file("c.json")),
            "{\n  \"chatId\": \"c\",\n  \"tabId\": \"t\",\n  \"title\": \"x\",\n  \"createdAt\": \"now\",\n"
            "  \"userRenamed\": false,\n  \"promotedTaskIds\": [],\n  \"promotedInsightIds\": [],\n"
            "  \"insights\": []\n}");

  agents::builds::BuildRecord build{.build_id = "b", .tab_id = "t", .title = "x", .created_at = "now"};
  ASSERT_TRUE(agents::write_json_then_rename(file("b.json"), build));
  EXPECT_EQ(read_file(file("b.json")),
            "{\n  \"buildId\": \"b\",\n  \"tabId\": \"t\",\n  \"title\": \"x\",\n  \"createdAt\": \"now\",\n"
            "  \"userRenamed\": false,\n  \"status\": \"idle\",\n  \"filesModified\": []\n}");

  // With the optional fields set, each key appears at its declared place, such as worktreeId
  // between status and filesModified. The write goes over the b.json from above, so it also shows
  // that an existing record is replaced.
  build.last_session_id = "s";
  build.claude_session_id = "c";
  build.status = "needs-you";
  build.worktree_id = "w";
  build.files_modified = {"a", "b"};
  ASSERT_TRUE(agents::write_json_then_rename(file("b.json"), build));
  EXPECT_EQ(read_file(file("b.json")),
            "{\n  \"buildId\": \"b\",\n  \"tabId\": \"t\",\n  \"title\": \"x\",\n  \"createdAt\": \"now\",\n"
            "  \"userRenamed\": false,\n  \"lastSessionId\": \"s\",\n  \"claudeSessionId\": \"c\",\n"
            "  \"status\": \"needs-you\",\n  \"worktreeId\": \"w\",\n  \"filesModified\": [\n    \"a\",\n    \"b\"\n  ]\n}");
  auto back = agents::builds::read_build_record(file("b.json"));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, build);
}

// A null lastSessionId counts as absent, unlike a null list, which is refused. Unknown keys are
// accepted on reading but not kept, so rewriting a record loses them for good.
TEST_F(RecordFiles, BuildWithoutStatusReadsIdleAndUnknownKeysAreDropped) {
  write_file(file("b.json"), R"({"buildId":"b","tabId":"t","title":"x","createdAt":"c","extra":{"deep":[1]},
                                "lastSessionId":null})");
  auto read = agents::builds::read_build_record(file("b.json"));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->status, "idle");
  EXPECT_FALSE(read->last_session_id);
  ASSERT_TRUE(agents::write_json_then_rename(file("b.json"), *read));
  const std::string text = read_file(file("b.json"));
  EXPECT_NE(text.find("\"status\": \"idle\""), std::string::npos);
  EXPECT_EQ(text.find("extra"), std::string::npos);
  EXPECT_EQ(text.find("lastSessionId"), std::string::npos);
}

TEST_F(RecordFiles, ReadingIsStrict) {
  // The four required fields without braces, so that a case can append one more key or trailing
  // text. The missing-field case is spelled out instead: its text is 42 characters long, and the
  // error points at column 42, the closing brace, where the absence becomes certain.
  const std::string base = R"("chatId":"c","tabId":"t","title":"x","createdAt":"n")";
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  } cases[] = {
      {"{" + base + "}", ""},
      {R"({"chatId":"c","title":"x","createdAt":"n"})", "missing field `tabId` at line 1 column 42"},
      {"{" + base + R"(,"title":"y"})", "duplicate field `title`"},
      {"{" + base + R"(,"userRenamed":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {"{" + base + R"(,"insights":null})", "invalid type: null, expected a sequence"},
      {"{" + base + "} x", "trailing characters"},
      {"{" + base + R"(,"insights":[{"id":"i","kind":"k","title":"t","summary":"s","recordedAt":"r"}]})", ""},
      {"{" + base + R"(,"insights":[{"id":"i","kind":"k","title":"t","summary":"s","fileRefs":[]}]})",
       "missing field `recordedAt`"},
      {"{" + base + R"(,"insights":[{"id":"i","kind":"k","title":"t","summary":"s","recordedAt":"r","fileRefs":[1]}]})",
       "invalid type: integer `1`, expected a string"},
  };
  // Errors are matched in two parts: the prefix with the path exactly, the parser's message as a
  // substring, so most cases need not give a position. GoogleTest evaluates the streamed
  // read.error() only when a check fails, so a successful read is not asked for its error.
  for (const auto& c : cases) {
    write_file(file("c.json"), c.text);
    auto read = agents::chats::read_chat_record(file("c.json"));
    if (c.error.empty()) {
      EXPECT_TRUE(read) << c.text << ": " << read.error();
    } else {
      ASSERT_FALSE(read) << c.text;
      EXPECT_TRUE(read.error().starts_with("Failed to parse " + file("c.json").string() + ": "))
          << read.error();
      EXPECT_NE(read.error().find(c.error), std::string::npos) << c.text << " -> " << read.error();
    }
  }
  // A file that cannot be opened is reported as a failed read, with the system's text and error
  // number, and not as a failed parse.
  auto missing = agents::chats::read_chat_record(file("none.json"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed to read " + file("none.json").string() + ": No such file or directory (os error 2)");
}

// These values are already parsed JSON, so there is no text to point into and the messages end
// without line and column.
TEST(RecordArguments, AreReadByTheSameRulesWithoutPositionsAndMayComeAsArrays) {
  auto missing = agents::chats::ChatRecord::from_json_arg(nlohmann::json{{"chatId", "c"}, {"title", "x"}, {"createdAt", "n"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing field `tabId`");

  auto wrong = agents::chats::ChatInsight::from_json_arg("text");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "invalid type: string \"text\", expected struct ChatInsight");

  // Array elements fill the fields in declared order. Five are enough: the four required ones and
  // userRenamed, with status falling back to idle.
  auto seq = agents::builds::BuildRecord::from_json_arg(nlohmann::json::array({"b", "t", "x", "n", true}));
  ASSERT_TRUE(seq) << seq.error();
  EXPECT_EQ(seq->build_id, "b");
  EXPECT_TRUE(seq->user_renamed);
  EXPECT_EQ(seq->status, "idle");

  // Two elements leave title and createdAt without a value. The 10 in the message is the full
  // field count, not the minimum, as the five-element array above shows.
  auto short_seq = agents::builds::BuildRecord::from_json_arg(nlohmann::json::array({"b", "t"}));
  ASSERT_FALSE(short_seq);
  EXPECT_EQ(short_seq.error(), "invalid length 2, expected struct BuildRecord with 10 elements");
  auto long_seq = agents::chats::ChatInsight::from_json_arg(nlohmann::json::array({"i", "k", "t", "s", {}, "r", "extra"}));
  ASSERT_FALSE(long_seq);
  EXPECT_EQ(long_seq.error(), "invalid length 7, expected fewer elements in array");
}

TEST_F(RecordFiles, WriterLeavesNoTemporaryFileAndKeepsTheOldRecordWhenTheRenameFails) {
  ASSERT_TRUE(agents::write_json_then_rename(file("c.json"), full_chat()));
  // Directory iteration also returns names starting with a dot, so a leftover temporary file would
  // be caught here.
  for (const auto& entry : fs::directory_iterator(dir_.path())) EXPECT_EQ(entry.path().filename(), "c.json");

  // A folder in the target's place: the rename fails, the temporary is removed.
  fs::create_directories(file("d.json") / "inside");
  auto failed = agents::write_json_then_rename(file("d.json"), full_chat());
  ASSERT_FALSE(failed);
  // The temporary file sits in the target's own folder, named after it with a leading dot and a
  // .tmp ending. Only the text around the varying middle part is checked.
  EXPECT_TRUE(failed.error().starts_with("Failed to rename " + dir_.path().string() + "/.d.json.")) << failed.error();
  EXPECT_NE(failed.error().find(".tmp -> " + file("d.json").string() + ": "), std::string::npos) << failed.error();
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_.path())) ++entries;
  // The two entries are c.json and the folder d.json; the iteration does not descend, so "inside"
  // is not counted.
  EXPECT_EQ(entries, 2u);

  // A folder that cannot be written: the temporary cannot be made, the record stays as it was.
  if (::geteuid() != 0) {
    // Root bypasses permission bits, hence the check above. Without write permission on the folder
    // no new name can be created in it.
    fs::permissions(dir_.path(), fs::perms::owner_read | fs::perms::owner_exec);
    auto refused = agents::write_json_then_rename(file("c.json"), agents::chats::ChatRecord{});
    // Restored before the assertions, since a failing ASSERT leaves the test at once and would
    // leave the folder locked when it has to be cleaned up.
    fs::permissions(dir_.path(), fs::perms::owner_all);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Failed to write ")) << refused.error();
    EXPECT_EQ(read_file(file("c.json")), kFullChatFile);
  }

  // A path ending in a slash has an empty filename(), which leaves no name to write to.
  auto nameless = agents::write_json_then_rename(fs::path("/tmp/"), full_chat());
  ASSERT_FALSE(nameless);
  EXPECT_EQ(nameless.error(), "Invalid final_path (no filename): \"/tmp/\"");
}

}  // namespace
}  // namespace quorvel::commands
