// Chat records through the page's commands and the two operations for agent tools.

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include "agents/chats/chats.hpp"
#include "support/lock_waiter.hpp"
#include "tasks/task_commands_fixture.hpp"
#include "util/time.hpp"

namespace quorvel::agents::chats {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using commands::Json;
using quorvel::testing::read_file;
using quorvel::testing::write_file;

// The tab id is derived from the chat id, so different chats get different tabs. Optional fields
// are left out for the commands to fill in.
json chat(const std::string& id, const std::string& title = "New chat") {
  return json{{"chatId", id}, {"tabId", "tab-" + id}, {"title", title}, {"createdAt", "2026-01-01T00:00:00Z"}};
}

// Leaves out `fileRefs`, so a test can see it stored as an empty array.
json insight(const std::string& id) {
  return json{{"id", id}, {"kind", "finding"}, {"title", "T"}, {"summary", "S"}, {"recordedAt", "2026-01-01T00:00:01Z"}};
}

class ChatCommands : public quorvel::testing::ProjectFixture {
 protected:
  // Joins the id unchanged, blanks included. The check of " padded " relies on this, since a
  // trimmed name would point to another file.
  fs::path chat_file(const std::string& id) { return quorvel() / "chats" / (id + ".json"); }
  json on_disk(const std::string& id) { return read_json(chat_file(id)); }
  // A failed ASSERT leaves only this helper, not the test that called it, so the test runs on and
  // may report further failures.
  void create(const std::string& id, const std::string& title = "New chat") {
    auto created = call("create_chat", {{"record", chat(id, title)}});
    ASSERT_TRUE(created) << created.error();
  }
  // Sets one member of the file by hand (an unknown key, or a value the commands would not write).
  void write_with(const fs::path& p, const std::string& key, json value) {
    // Goes round the commands. A key the record type does not know disappears when a command
    // rewrites the file, so tests can use one as a marker for a rewrite.
    json doc = read_json(p);
    doc[key] = std::move(value);
    write_file(p, doc.dump());
  }
};

TEST_F(ChatCommands, IdsThatCouldLeaveTheFolderAreRefusedBeforeAnythingIsWritten) {
  // The bad ids are blank, or contain a separator, "..", a NUL or an escape character. The NUL
  // case passes its length of 3, because a string built from the bare literal would end after "a".
  // The error repeats the id unchanged.
  struct Case {
    std::string id;
    std::string error;
  } cases[] = {
      {"", "chat_id must not be empty"},
      {" \t\n", "chat_id must not be empty"},
      {"a/b", "invalid chat_id: a/b"},
      {"..", "invalid chat_id: .."},
      {"a\\b", "invalid chat_id: a\\b"},
      {"x..y", "invalid chat_id: x..y"},
      {std::string("a\0b", 3), "invalid chat_id: " + std::string("a\0b", 3)},
      {"a\x1b[2Jb", "invalid chat_id: a\x1b[2Jb"},
  };
  for (const auto& c : cases) {
    // Creating, removing and the title tool must all refuse the id with the same message, since
    // each of them turns an id into a path.
    auto created = call("create_chat", {{"record", chat(c.id)}});
    ASSERT_FALSE(created) << c.id;
    EXPECT_EQ(created.error(), c.error);
    auto removed = call("remove_chat", {{"chatId", c.id}});
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), c.error);
    auto titled = set_chat_title_or_create_locked(state(), repo(), c.id, "t");
    ASSERT_FALSE(titled);
    EXPECT_EQ(titled.error(), c.error);
  }
  // Even the folder is missing, so the ids were refused before any preparation for writing.
  EXPECT_FALSE(fs::exists(quorvel() / "chats"));
  EXPECT_EQ(std::distance(fs::directory_iterator(quorvel()), fs::directory_iterator()), 1);  // tasks/ only

  // A blank at the id's end is kept, in the record and in the file name.
  create(" padded ");
  EXPECT_TRUE(fs::exists(chat_file(" padded ")));
}

TEST_F(ChatCommands, CreateNeverOverwritesAnExistingChat) {
  // The second `create` reports success although it changes nothing. Comparing the bytes also
  // rules out a rewrite with equal content.
  create("c1", "First");
  const std::string before = read_file(chat_file("c1"));
  create("c1", "Second");
  EXPECT_EQ(read_file(chat_file("c1")), before);
  EXPECT_EQ(on_disk("c1")["title"], "First");

  // The record is checked while the arguments are read, so a missing field leaves no partial file
  // behind.
  auto without_tab = call("create_chat", {{"record", json{{"chatId", "c2"}, {"title", "x"}, {"createdAt", "n"}}}});
  ASSERT_FALSE(without_tab);
  EXPECT_EQ(without_tab.error(), "invalid args `record` for command `create_chat`: missing field `tabId`");
  EXPECT_FALSE(fs::exists(chat_file("c2")));
}

TEST_F(ChatCommands, ListingSkipsTemporaryAndForeignFilesQuietlyAndCorruptRecordsWithAWarning) {
  // Listing only reads: a project without chats answers an empty array, and the folder is not
  // created for it.
  auto empty = call("list_chats", json::object());
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, Json::array());
  EXPECT_FALSE(fs::exists(quorvel() / "chats"));

  create("a");
  create("b");
  // "{" would fail to parse, so the absence of warnings for these names shows that they are passed
  // over by name and not opened as records.
  write_file(quorvel() / "chats" / ".a.json.01j.tmp", "{");
  write_file(quorvel() / "chats" / "b.json.tmp", "{");
  write_file(quorvel() / "chats" / "notes.txt", "hello");
  // Valid JSON that lacks required fields. The text is 19 characters long, so the column 19 in the
  // warning is its closing brace, where the missing `tabId` is noticed.
  write_file(quorvel() / "chats" / "broken.json", R"({"chatId":"broken"})");

  ::testing::internal::CaptureStderr();
  auto listed = call("list_chats", json::object());
  const std::string warnings = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(listed) << listed.error();
  std::vector<std::string> ids;
  for (const auto& r : *listed) ids.push_back(r["chatId"]);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b"}));
  // Equality instead of a search: one extra warning about the temporary files or the text file
  // would fail the test.
  EXPECT_EQ(warnings, "[chats] skipping " + (quorvel() / "chats" / "broken.json").string() + ": Failed to parse " +
                          (quorvel() / "chats" / "broken.json").string() +
                          ": missing field `tabId` at line 1 column 19\n");
  // The answer keeps the record's key order.
  EXPECT_EQ((*listed)[0].dump().substr(0, 11), "{\"chatId\":\"");
}

// A record copied under another chat's file name (or crafted to name another chat) is skipped
// with the listing's warning; the chat it names keeps its own row and title.
TEST_F(ChatCommands, ARecordStoredUnderAnotherNameIsSkippedWithAWarning) {
  // Keeps the file's name apart from the id inside it, so a case can store a record where
  // `create_chat` would not put it.
  struct File {
    std::string name;  // `<name>.json`
    std::string id;    // its "chatId"
    std::string title;
  };
  struct Case {
    const char* what;
    std::vector<File> files;
    std::vector<std::pair<std::string, std::string>> listed;  // (chatId, title), sorted
  } cases[] = {
      {"a matching record is listed", {{"c1", "c1", "Original"}}, {{"c1", "Original"}}},
      {"a whole copy under another name", {{"c1", "c1", "Original"}, {"c2", "c1", "Original"}}, {{"c1", "Original"}}},
      {"crafted records naming an existing chat",
       {{"c1", "c1", "Original"}, {"c0", "c1", "Impostor"}, {"c9", "c1", "Impostor"}},
       {{"c1", "Original"}}},
      {"a record naming a chat that is not there", {{"c1", "c1", "Original"}, {"c3", "gone", "Orphan"}}, {{"c1", "Original"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the case before left, which would otherwise add rows and warnings to this one.
    fs::remove_all(quorvel() / "chats");
    for (const File& f : c.files) write_file(chat_file(f.name), chat(f.id, f.title).dump(2));

    ::testing::internal::CaptureStderr();
    auto listed = call("list_chats", json::object());
    const std::string warnings = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(listed) << listed.error();
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& r : *listed) rows.emplace_back(r["chatId"], r["title"]);
    // The listing's order is not part of the check, so the rows are sorted to match the expected
    // pairs.
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, c.listed);
    for (const File& f : c.files) {
      const std::string line = "[chats] skipping " + chat_file(f.name).string() + ": the record's id `" + f.id +
                               "` does not name this file\n";
      // The warning must be there exactly when name and id differ. For "c0" holding id "c1" it is
      // required, and for "c1" holding "c1" it would be a failure.
      EXPECT_EQ(warnings.find(line) != std::string::npos, f.name != f.id) << warnings;
    }
  }
}

TEST_F(ChatCommands, FieldChangesRewriteTheRecordUnderItsRules) {
  create("c");
  ASSERT_TRUE(call("update_chat_title", {{"chatId", "c"}, {"title", "Mine"}, {"userRenamed", true}}));
  // Sending false changes the title but does not take back the flag, so a chat the builder once
  // renamed stays marked.
  ASSERT_TRUE(call("update_chat_title", {{"chatId", "c"}, {"title", "Again"}, {"userRenamed", false}}));
  EXPECT_EQ(on_disk("c")["title"], "Again");
  EXPECT_EQ(on_disk("c")["userRenamed"], true);

  ASSERT_TRUE(call("set_chat_session", {{"chatId", "c"}, {"sessionId", "s1"}}));
  ASSERT_TRUE(call("set_chat_claude_session_id", {{"chatId", "c"}, {"claudeSessionId", "cl-1"}}));
  EXPECT_EQ(on_disk("c")["lastSessionId"], "s1");
  EXPECT_EQ(on_disk("c")["claudeSessionId"], "cl-1");
  ASSERT_TRUE(call("set_chat_session", {{"chatId", "c"}, {"sessionId", nullptr}}));
  EXPECT_FALSE(on_disk("c").contains("lastSessionId"));
  // The session is set again first, so that the call without a `sessionId` has something to clear.
  // Null and a missing argument act alike.
  ASSERT_TRUE(call("set_chat_session", {{"chatId", "c"}, {"sessionId", "s2"}}));
  ASSERT_TRUE(call("set_chat_session", {{"chatId", "c"}}));
  EXPECT_FALSE(on_disk("c").contains("lastSessionId"));

  ASSERT_TRUE(call("append_chat_insight", {{"chatId", "c"}, {"insight", insight("i1")}}));
  write_with(chat_file("c"), "x", 1);
  // The same id with another title: an insight is recorded once per id, so the stored "T" stays
  // and "Changed" is dropped. "i2" is then added after it.
  json again = insight("i1");
  again["title"] = "Changed";
  ASSERT_TRUE(call("append_chat_insight", {{"chatId", "c"}, {"insight", again}}));
  ASSERT_TRUE(call("append_chat_insight", {{"chatId", "c"}, {"insight", insight("i2")}}));
  auto insights = on_disk("c")["insights"];
  ASSERT_EQ(insights.size(), 2u);
  EXPECT_EQ(insights[0]["title"], "T");
  EXPECT_EQ(insights[0]["fileRefs"], json::array());
  EXPECT_EQ(insights[1]["id"], "i2");
  EXPECT_FALSE(on_disk("c").contains("x"));  // the unchanged record was rewritten all the same

  // Starts from ["b"], so promoting "a", "b", "a" must give ["b", "a"]: known ids keep their
  // place, and new ones are added once.
  write_with(chat_file("c"), "promotedInsightIds", json::array({"b"}));
  write_with(chat_file("c"), "x", 1);
  ASSERT_TRUE(call("annotate_chat_promoted",
                   {{"chatId", "c"}, {"taskId", "task-1"}, {"insightIds", json::array({"a", "b", "a"})}}));
  // Repeats the task with no insights: the task id is not stored a second time, and the insight
  // ids already there are kept.
  ASSERT_TRUE(call("annotate_chat_promoted", {{"chatId", "c"}, {"taskId", "task-1"}, {"insightIds", json::array()}}));
  EXPECT_EQ(on_disk("c")["promotedTaskIds"], json::array({"task-1"}));
  EXPECT_EQ(on_disk("c")["promotedInsightIds"], json::array({"b", "a"}));
  EXPECT_FALSE(on_disk("c").contains("x"));
}

TEST_F(ChatCommands, ChangesOfAMissingChatAndWithoutAProjectFail) {
  // The table is used twice, first with a project open but no such chat, then with no project at
  // all, so the two errors are compared for the same arguments.
  struct Call {
    const char* name;
    json args;
  } calls[] = {
      {"update_chat_title", {{"chatId", "nope"}, {"title", "t"}, {"userRenamed", false}}},
      {"set_chat_session", {{"chatId", "nope"}, {"sessionId", "s"}}},
      {"set_chat_claude_session_id", {{"chatId", "nope"}, {"claudeSessionId", "s"}}},
      {"append_chat_insight", {{"chatId", "nope"}, {"insight", insight("i")}}},
      {"annotate_chat_promoted", {{"chatId", "nope"}, {"taskId", "t"}, {"insightIds", json::array()}}},
  };
  for (const auto& c : calls) {
    auto answered = call(c.name, c.args);
    ASSERT_FALSE(answered) << c.name;
    EXPECT_EQ(answered.error(), "chat_id not found: nope") << c.name;
  }
  // A change that fails for want of its chat leaves no empty folder behind.
  EXPECT_FALSE(fs::exists(quorvel() / "chats"));

  // Removing is the exception: a chat that is already gone counts as success.
  ASSERT_TRUE(call("remove_chat", {{"chatId", "nope"}}));
  create("c");
  ASSERT_TRUE(call("remove_chat", {{"chatId", "c"}}));
  EXPECT_FALSE(fs::exists(chat_file("c")));

  // A change has to parse the record first, so it fails on this file. The file must keep its
  // content and not be replaced by a fresh record.
  write_file(chat_file("bad"), "{");
  auto unreadable = call("set_chat_session", {{"chatId", "bad"}, {"sessionId", "s"}});
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(),
            "Failed to parse " + chat_file("bad").string() + ": EOF while parsing an object at line 1 column 1");
  EXPECT_EQ(read_file(chat_file("bad")), "{");

  // The chat is still missing, but the error is now about the project, so the project is looked up
  // before the chat.
  ASSERT_TRUE(state().clear_repo_path());
  for (const auto& c : calls) {
    auto answered = call(c.name, c.args);
    ASSERT_FALSE(answered);
    EXPECT_EQ(answered.error(), "No repository path set. Open a repository first.");
  }
  auto listed = call("list_chats", json::object());
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), "No repository path set. Open a repository first.");
}

TEST_F(ChatCommands, TheTitleToolCreatesAMissingChatAndNeverReplacesTheBuildersTitle) {
  // The answer has two levels: the result tells whether the call worked, and the boolean inside
  // whether the title was set. A chat created this way uses its own id as its tab id.
  auto created = set_chat_title_or_create_locked(state(), repo(), "new", "Agent title");
  ASSERT_TRUE(created) << created.error();
  EXPECT_TRUE(*created);
  json record = on_disk("new");
  EXPECT_EQ(record["chatId"], "new");
  EXPECT_EQ(record["tabId"], "new");
  EXPECT_EQ(record["title"], "Agent title");
  EXPECT_EQ(record["userRenamed"], false);
  EXPECT_EQ(record["insights"], json::array());
  EXPECT_FALSE(record.contains("lastSessionId"));
  EXPECT_TRUE(util::parse_rfc3339(record["createdAt"].get<std::string>()));
  // "2026-01-01T00:00:00Z" has 20 characters, and fractions of a second or a numeric offset would
  // make it longer.
  EXPECT_EQ(record["createdAt"].get<std::string>().size(), 20u);  // whole seconds, "Z"

  // `userRenamed` is still false after the tool's own title, so the tool may change it again.
  auto retitled = set_chat_title_or_create_locked(state(), repo(), "new", "Second");
  ASSERT_TRUE(retitled);
  EXPECT_TRUE(*retitled);
  EXPECT_EQ(on_disk("new")["title"], "Second");

  ASSERT_TRUE(call("update_chat_title", {{"chatId", "new"}, {"title", "Builder's"}, {"userRenamed", true}}));
  const std::string before = read_file(chat_file("new"));
  // Refusing is no error: the call succeeds with false, and the file stays the same byte for byte.
  auto refused = set_chat_title_or_create_locked(state(), repo(), "new", "Third");
  ASSERT_TRUE(refused);
  EXPECT_FALSE(*refused);
  EXPECT_EQ(read_file(chat_file("new")), before);
}

TEST_F(ChatCommands, ConcurrentChangesOfOneChatAreNeverLost) {
  create("c");
  // Six writers with five insights each make 30, with ids from "w0-0" to "w5-4". All ids differ,
  // so a smaller count means a lost change and not a skipped duplicate.
  constexpr int kWriters = 6;
  constexpr int kEach = 5;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    // `w` is captured by value because the loop goes on changing it while the threads run. The
    // rest is shared by reference, which holds because the threads are joined before the test
    // ends.
    writers.emplace_back([&, w] {
      for (int i = 0; i < kEach; ++i) {
        ChatInsight item{"w" + std::to_string(w) + "-" + std::to_string(i), "finding", "t", "s", {}, "r"};
        // Even writers use the agent tools' operation and odd ones the page's command. Both read,
        // change and rewrite the same file, so nothing is lost only if they exclude each other.
        if (w % 2 == 0) {
          EXPECT_TRUE(mutate_chat_locked(state(), repo(), "c", [&](ChatRecord& r) { add_insight_once(r, item); }));
        } else {
          EXPECT_TRUE(append_chat_insight("c", item, state()));
        }
      }
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(on_disk("c")["insights"].size(), static_cast<std::size_t>(kWriters * kEach));
}

// An agent records an insight in one window while the builder renames the chat in another (two
// processes): the record keeps both.
TEST_F(ChatCommands, ChangesOfOneChatFromTwoWindowsAreNeverLost) {
  create("c");
  const ChatInsight item{"i-1", "finding", "t", "s", {}, "r"};
  // Starts as a failure, so the test cannot pass if the first change was never run.
  Status first = fail("not run");
  const std::string second = quorvel::testing::with_second_window_at_first_write(
      root_.path() / "second-window-answer", [&] { first = append_chat_insight("c", item, state()); },
      [&] {
        // The outcome is returned as text, either "renamed" or the error, so a failure in the
        // second window shows up in the comparison below.
        Status renamed = update_chat_title("c", "Renamed", UserRenamed::Yes, state());
        return renamed ? std::string("renamed") : renamed.error();
      });
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(second, "renamed");
  // Each window changes another part of the record. If either wrote back a copy read before the
  // other's change, the title or the insight would be missing here.
  EXPECT_EQ(on_disk("c")["title"], "Renamed");
  EXPECT_EQ(on_disk("c")["insights"].size(), 1u);
}

}  // namespace
}  // namespace quorvel::agents::chats
