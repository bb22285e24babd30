/*
 * Covers the reading tools (the task list, the project status, one whole task and the newest agent
 * log) and the helpers that strip terminal sequences and count or cut lines. Tests write files by
 * hand into the task directories, including broken ones, links and a directory named like a log,
 * and compare the answers. The list leaves out tasks it cannot read, while the status still counts
 * their directories. The log tests set modification times explicitly, because the newest candidate
 * is chosen and, if unreadable, gives an error and no fallback to an older one.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include "mcp/tools/tasks/agent_log.hpp"
#include "mcp/tools/tool_fixture.hpp"
#include "state/app_state.hpp"

namespace quorvel::mcp::tools {
namespace {

using nlohmann::json;
using testing::FixtureTask;
namespace fs = std::filesystem;

class TaskQueries : public testing::ToolFixture {
 protected:
  // Writes a log file with the given modification time (seconds since the epoch).
  fs::path log_file(const std::string& task, const std::string& name, const std::string& text, long mtime,
                    std::uintmax_t size = 0) {
    const fs::path p = tasks() / task / name;
    testing::write_file(p, text);
    // The added part reads as zero bytes, so a file beyond the size cap needs no text of that
    // length in memory. A size of 0 keeps the text as written.
    if (size) fs::resize_file(p, size);
    // Access and modification time, as seconds and microseconds. They are set last because writing
    // and resizing would move the modification time to now.
    const timeval times[2] = {{mtime, 0}, {mtime, 0}};
    EXPECT_EQ(::utimes(p.c_str(), times), 0);
    return p;
  }
};

TEST_F(TaskQueries, ListsEveryReadableTaskWithItsStoredValuesOnly) {
  add_task(FixtureTask{.id = "task-a", .title = "Alpha", .status = "cancelled", .stage = "review"});
  add_task(FixtureTask{.id = "task-b", .body_after_title = ""});
  // The file is replaced by one without a heading: the row stays in the list with an empty title.
  // task-c and task-d below lack state.json and the front matter, so they drop out.
  testing::write_file(tasks() / "task-b" / "task.md", "---\nquorvel:\n  id: task-b\n  status: active\n  stage: scope\n"
                                                       "  phase: 0\n  total_phases: 1\n---\n\nNo heading here\n");
  add_task(FixtureTask{.id = "task-c"});
  fs::remove(tasks() / "task-c" / "state.json");
  add_task(FixtureTask{.id = "task-d"});
  testing::write_file(tasks() / "task-d" / "task.md", "# no front matter\n");
  testing::write_file(tasks() / "stray.txt", "x");

  json rows = tool_json("quorvel_list_tasks", json::object());
  std::sort(rows.begin(), rows.end(), [](const json& a, const json& b) { return a["id"] < b["id"]; });
  EXPECT_EQ(rows, json::parse(R"([
    {"createdAt":"2025-01-01T00:00:00Z","id":"task-a","stage":"review","status":"cancelled","title":"Alpha","updatedAt":"2025-01-01T00:00:00Z"},
    {"createdAt":"2025-01-01T00:00:00Z","id":"task-b","stage":"scope","status":"active","title":"","updatedAt":"2025-01-01T00:00:00Z"}])"));
  EXPECT_TRUE(tool("quorvel_list_tasks", json::object()).find("\n    \"createdAt\"") != std::string::npos);

  // Broken directories are still counted by the project status.
  const json status = tool_json("quorvel_get_project_status", nullptr);
  // Four directories count, task-a to task-d; the plain file stray.txt does not.
  EXPECT_EQ(status, (json{{"activePtySessions", 0}, {"mcpPort", nullptr}, {"repoPath", repo().string()}, {"taskCount", 4}}));
}

TEST_F(TaskQueries, WithoutTasksOrWithoutAProject) {
  // A missing tasks directory gives an empty list, unlike a missing repository path, which is an
  // error.
  fs::remove_all(tasks());
  EXPECT_EQ(tool("quorvel_list_tasks", json::object()), "[]");
  add_session("s1", "task-x", "scope");
  add_session("s2", "task-y", "run");
  ASSERT_TRUE(state().clear_repo_path());
  EXPECT_EQ(tool("quorvel_list_tasks", json::object()), "error: No repository path set. Open a repository first.");
  EXPECT_EQ(tool_json("quorvel_get_project_status", json::object()),
            (json{{"activePtySessions", 2}, {"mcpPort", nullptr}, {"repoPath", ""}, {"taskCount", 0}}));
}

TEST_F(TaskQueries, ReadsOneTaskWholeWithSortedKeys) {
  add_task(FixtureTask{.id = "task-a", .title = "Alpha"});
  const std::string text = tool("quorvel_read_task", {{"id", "task-a"}});
  const json task = json::parse(text);
  EXPECT_EQ(task["id"], "task-a");
  EXPECT_EQ(task["title"], "Alpha");
  EXPECT_EQ(text, task.dump(2));  // keys sorted at every level
  EXPECT_EQ(tool("quorvel_read_task", {{"task_id", "task-a"}}), "error: Missing required argument: id");
  EXPECT_EQ(tool("quorvel_read_task", {{"id", "Task-A"}}), "error: Invalid task ID: Task-A");
  EXPECT_EQ(tool("quorvel_read_task", {{"id", "task-z"}}), "error: Task directory not found: task-z");
  fs::remove(tasks() / "task-a" / "state.json");
  EXPECT_TRUE(tool("quorvel_read_task", {{"id", "task-a"}}).starts_with("error: Failed to read state.json: "));
}

// task.md or state.json committed as a link to a file elsewhere is not read, as the agent log is not.
TEST_F(TaskQueries, ATaskFileLinkedOutOfTheProjectIsRefused) {
  add_task(FixtureTask{.id = "task-a", .title = "Alpha"});
  for (const char* file : {"task.md", "state.json"}) {
    SCOPED_TRACE(file);
    const fs::path real = root_.path() / "elsewhere" / file;
    fs::create_directories(real.parent_path());
    // The real file is moved with its content unchanged, so its place alone causes the refusal.
    fs::rename(tasks() / "task-a" / file, real);
    fs::create_symlink(real, tasks() / "task-a" / file);
    const std::string answer = tool("quorvel_read_task", {{"id", "task-a"}});
    EXPECT_TRUE(answer.starts_with(std::string("error: Failed to read ") + file + ": Refusing to read ")) << answer;
    EXPECT_TRUE(answer.ends_with("it leads outside the project (" + fs::canonical(real).string() + ")")) << answer;
    // This removes the link and not its target, which then moves back for the next round.
    fs::remove(tasks() / "task-a" / file);
    fs::rename(real, tasks() / "task-a" / file);
  }
  EXPECT_EQ(json::parse(tool("quorvel_read_task", {{"id", "task-a"}}))["title"], "Alpha");
}

TEST_F(TaskQueries, TheNewestAgentLogIsReadCleanedAndCut) {
  add_task(FixtureTask{.id = "task-a"});
  EXPECT_EQ(tool("quorvel_read_agent_log", {{"task_id", "task-a"}}), "error: No agent log found for task task-a");
  log_file("task-a", "agent-old.log", "old\n", 1000);
  // Newest goes by modification time: by name, agent-old.log would come last. other.log below is
  // newer still but lacks the agent- prefix.
  log_file("task-a", "agent-new.log", "\x1b[1;32mgreen\x1b[0m\r\nline 2\nline 3\n", 2000);
  log_file("task-a", "other.log", "not a candidate\n", 3000);
  EXPECT_EQ(tool("quorvel_read_agent_log", {{"task_id", "task-a"}}), "--- agent-new.log (3 lines) ---\n\ngreen\nline 2\nline 3\n");
  // A tail is given without the final line end, which the whole log above keeps. The count may
  // also come as a text, here 2.
  EXPECT_EQ(tool("quorvel_read_agent_log", {{"task_id", "task-a"}, {"tail_lines", "2"}}),
            "--- agent-new.log (2 lines) ---\n\nline 2\nline 3");
  EXPECT_EQ(tool("quorvel_read_agent_log", {{"task_id", "task-a"}, {"tail_lines", 0}}), "--- agent-new.log (0 lines) ---\n\n");
  // A negative count gives all the lines, but in the tail form: 3 lines, without the final line
  // end.
  EXPECT_EQ(tool("quorvel_read_agent_log", {{"task_id", "task-a"}, {"tail_lines", -5}}),
            "--- agent-new.log (3 lines) ---\n\ngreen\nline 2\nline 3");

  // A directory that looks like a log is chosen and cannot be read.
  fs::create_directory(tasks() / "task-a" / "agent-dir.log");
  const timeval later[2] = {{4000, 0}, {4000, 0}};
  ASSERT_EQ(::utimes((tasks() / "task-a" / "agent-dir.log").c_str(), later), 0);
  EXPECT_TRUE(tool("quorvel_read_agent_log", {{"task_id", "task-a"}}).starts_with("error: Failed to read agent log: "));
}

TEST_F(TaskQueries, AgentLogsAreReadOnlyInsideTheProjectAndUpToTheCap) {
  add_task(FixtureTask{.id = "task-a"});
  testing::write_file(root_.path() / "secret.txt", "secret\n");
  fs::create_symlink(root_.path() / "secret.txt", tasks() / "task-a" / "agent-link.log");
  EXPECT_EQ(tool("quorvel_read_agent_log", {{"task_id", "task-a"}}),
            "error: Failed to read agent log: the path leads out of .quorvel/");
  // The link has to go, or its fresh time would keep it newest, ahead of the 1000 and 2000 set
  // below.
  fs::remove(tasks() / "task-a" / "agent-link.log");
  log_file("task-a", "agent-big.log", "", 1000, kAgentLogMaxBytes + 1);
  EXPECT_EQ(tool("quorvel_read_agent_log", {{"task_id", "task-a"}}),
            "error: Failed to read agent log: file is larger than " + std::to_string(kAgentLogMaxBytes) + " bytes");
  // Newer than agent-big.log, so this one is chosen next. The byte 0xff cannot occur in UTF-8.
  log_file("task-a", "agent-bad.log", "\xff\xfe\n", 2000);
  EXPECT_EQ(tool("quorvel_read_agent_log", {{"task_id", "task-a"}}),
            "error: Failed to read agent log: stream did not contain valid UTF-8");
  EXPECT_EQ(tool("quorvel_read_agent_log", {{"task_id", 7}}), "error: Missing required argument: task_id");
}

TEST(AgentLogText, TerminalSequencesAreStripped) {
  // Pairs of input and expected text. Some literals are split because a hex escape takes in all
  // hex digits that follow: unsplit, \x07 and b would become one escape. A title command that
  // nothing ends swallows the rest of the text, while a bell outside a sequence stays.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\x1b[31mred\x1b[0m\r\n", "red\n"},
      {"a\x1b]0;title\x07" "b", "ab"},
      {"a\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\z", "alinkz"},
      {"a\x1b]0;t\x1bXb", "aXb"},              // ESC ends the command; the next character is text again
      {"a\x1b]0;t\x1b\x1b[1mb", "ab"},         // ... or begins a new sequence
      {"a\x1b]0;never ended", "a"},
      {"a\x1b[12;3", "a"},
      {"a\x1b", "a"},
      {"a\x1b" "7b", "ab"},
      {"a\x1b\xc3\xa9z", "az"},                // ESC with a two-byte character
      {"tab\tand\x07" "bell", "tab\tand\x07" "bell"},
      {"plain \xe2\x9c\x93 text", "plain \xe2\x9c\x93 text"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_terminal_sequences(in), out) << ::testing::PrintToString(in);
}

// A final line end closes its line and opens no new one, so a\n is one line. Blank lines count:
// the last line of a\n\n is the empty one, and the last two of a\n\nc are the empty one and c,
// joined by a line end.
TEST(AgentLogText, LinesAndTails) {
  EXPECT_EQ(count_lines(""), 0u);
  EXPECT_EQ(count_lines("a"), 1u);
  EXPECT_EQ(count_lines("a\n"), 1u);
  EXPECT_EQ(count_lines("a\n\nb"), 3u);
  EXPECT_EQ(last_lines("a\nb\nc\n", 2), "b\nc");
  EXPECT_EQ(last_lines("a\nb\nc", 10), "a\nb\nc");
  EXPECT_EQ(last_lines("a\n\n", 1), "");
  EXPECT_EQ(last_lines("a\n\nc", 2), "\nc");
}

}  // namespace
}  // namespace quorvel::mcp::tools
