// What a chat agent is told: the kick-off prompt's sections with their fallbacks and limits.

#include "agents/chats/chat_prompt.hpp"

#include <gtest/gtest.h>

#include "support/fixtures.hpp"
#include "util/utf8.hpp"

namespace quorvel::agents::chats {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::write_file;

// The id c-1 is part of this text, so a test comparing against it has to pass "c-1" to
// chat_kickoff_prompt. Neither constant carries the blank lines between sections; the expected
// strings add them.
constexpr const char* kSessionBlock =
    "## Chat Session\n\nchat_id: c-1\n\nCall `quorvel_record_insight` with this exact chat_id when you capture an "
    "insight, and `quorvel_set_chat_title` with this exact chat_id when you name (or rename) the chat.";
constexpr const char* kClosing =
    "Introduce yourself per the agent prompt's First Turn instructions, then wait for the builder.";

// Google Test builds a new fixture for each test, so each one starts with an empty repository
// directory and a file it doesn't write is really missing.
class ChatPrompt : public ::testing::Test {
 protected:
  fs::path repo() { return dir_.path(); }
  fs::path memory(const char* file) { return repo() / ".quorvel" / "memory" / file; }
  quorvel::testing::TempDir dir_;
};

TEST_F(ChatPrompt, WithoutProfileOrMemoryTheFallbacksAreUsed) {
  // Files holding only whitespace cover the "empty" half of the fallback, and the unwritten memory
  // files cover the "missing" half.
  write_file(repo() / ".quorvel" / "project.md", "  \n\t\n");
  write_file(memory("decisions.md"), "\n");
  EXPECT_EQ(chat_kickoff_prompt(repo(), "c-1", ChatStart::New),
            std::string(kSessionBlock) +
                "\n\n## Project Profile\n\n_No project profile yet — `.quorvel/project.md` is missing or empty._"
                "\n\n## Project Memory\n\n_No memory yet — every file under `.quorvel/memory/` is missing or empty._"
                "\n\n" + kClosing);
}

TEST_F(ChatPrompt, MemoryListsEveryFileInOrderAndTheProfileIsWhole) {
  write_file(repo() / ".quorvel" / "project.md", "# Acme\n\nA shop.\n");
  // One filled memory file is enough to replace the single fallback with the full list, where each
  // empty section gets its own placeholder. The file's final newline is kept, hence three newlines
  // after the SQLite line.
  write_file(memory("decisions.md"), "- Use SQLite\n");
  EXPECT_EQ(chat_kickoff_prompt(repo(), "c-1", ChatStart::New),
            std::string(kSessionBlock) + "\n\n## Project Profile\n# Acme\n\nA shop.\n" +
                "\n\n## Project Memory\n### Facts\n\n_None yet._\n\n### Preferences\n\n_None yet._\n\n"
                "### Decisions\n- Use SQLite\n\n\n### Workflows\n\n_None yet._\n\n### Mistakes\n\n_None yet._"
                "\n\n" + kClosing);
}

TEST_F(ChatPrompt, AResumedChatGetsOnlyTheResumedBlock) {
  // A profile is present so that the exact comparison proves a resumed chat leaves it out.
  write_file(repo() / ".quorvel" / "project.md", "# Acme\n");
  EXPECT_EQ(chat_kickoff_prompt(repo(), "c-1", ChatStart::Resumed),
            "## Chat Session (resumed)\n\nchat_id: c-1\n\nThe builder resumed this chat. Wait for their next message "
            "— do not re-introduce yourself.");
}

TEST_F(ChatPrompt, LongTextsAreCutAtSixteenThousandCharactersNotBytes) {
  // "é" takes two bytes in UTF-8, so these 16000 characters fill 32000 bytes, and a limit counted
  // in bytes would cut them.
  const std::string exact = [] {
    std::string s;
    for (int i = 0; i < 16000; ++i) s += "é";
    return s;
  }();
  EXPECT_EQ(truncate_with_marker(exact, ".quorvel/project.md"), exact);
  // At 16001 characters the text is one over: the "ü" goes and the marker follows the 16000 that
  // stay, so the result is longer than the limit itself.
  const std::string longer = exact + "ü";
  EXPECT_EQ(truncate_with_marker(longer, ".quorvel/project.md"),
            exact + "\n\n... (truncated, see .quorvel/project.md for full content)");

  write_file(repo() / ".quorvel" / "project.md", longer);
  // Mistakes is the last memory section, so the cut falls at the end of the memory text, and the
  // marker names the directory instead of one file.
  write_file(memory("mistakes.md"), std::string(20000, 'm'));
  const std::string prompt = chat_kickoff_prompt(repo(), "c-1", ChatStart::New);
  EXPECT_NE(prompt.find("## Project Profile\n" + exact + "\n\n... (truncated, see .quorvel/project.md for full content)"
                        "\n\n## Project Memory\n"),
            std::string::npos);
  EXPECT_NE(prompt.find("\n\n... (truncated, see .quorvel/memory/ for full content)\n\n" + std::string(kClosing)),
            std::string::npos);
  // Two texts of 16000 characters plus 2000 for headings, markers and fixed blocks make 34000.
  // Bytes wouldn't do here, as the profile alone takes 32000.
  EXPECT_LT(util::char_count(prompt), 2u * 16000 + 2000);
}

TEST(ChatTools, FortyNineAreRefusedAndTheChatToolsStayOpen) {
  auto tools = chat_disallowed_tools();
  ASSERT_EQ(tools.size(), 49u);
  // The count, the first seven names and three fixed positions pin the list, so a tool added or
  // moved near the front shows up here.
  EXPECT_EQ(std::vector<std::string>(tools.begin(), tools.begin() + 7),
            (std::vector<std::string>{"Edit", "Write", "NotebookEdit", "Bash", "Task", "ExitPlanMode",
                                      "mcp__quorvel__quorvel_list_tasks"}));
  EXPECT_EQ(tools[18], "mcp__quorvel__quorvel_read_agent_log");
  EXPECT_EQ(tools[19], "mcp__quorvel__quorvel_update_scope");
  EXPECT_EQ(tools.back(), "mcp__quorvel__quorvel_resolve_discussion");
  for (const char* open : {"quorvel_record_insight", "quorvel_set_chat_title", "quorvel_propose_backlog_items"})
    EXPECT_EQ(std::count(tools.begin(), tools.end(), std::string("mcp__quorvel__") + open), 0) << open;
}

}  // namespace
}  // namespace quorvel::agents::chats
