/*
 * Checks the save_story_brief command, which puts a brief into the Story Brief section of a task's
 * task.md. Each case writes a whole task.md, calls the command by name with JSON arguments, and
 * compares the resulting file or the error text. The front matter must come through byte for byte,
 * while the body is normalized.
 */
#include <gtest/gtest.h>

#include "tasks/story_brief.hpp"
#include "tasks/task_commands_fixture.hpp"

namespace quorvel::tasks {
namespace {

using quorvel::testing::read_file;
using quorvel::testing::write_file;
using quorvel::testing::write_fixture_task;

class StoryBrief : public quorvel::testing::ProjectFixture {
 protected:
  // Creates the task first and then overwrites its task.md, so the given text is what the command
  // finds.
  std::filesystem::path task_with(const std::string& text) {
    write_fixture_task(tasks(), {.id = "task-s"});
    write_file(tasks() / "task-s" / "task.md", text);
    return tasks() / "task-s" / "task.md";
  }
};

struct BriefCase {
  const char* name;
  std::string before;
  std::string after;
};

TEST_F(StoryBrief, ReplacesOrInsertsTheSectionKeepingTheFrontMatterBytes) {
  // The double space and the comment would be lost if the front matter were parsed and written out
  // again.
  const std::string fm = "---\nquorvel:  # comment\n  id: task-s\n  status: active\n---";
  // Blank lines around the front matter collapse and CRLF in the body becomes LF. A level-three
  // heading does not end the section, so "### Note" is replaced along with the old brief.
  const BriefCase cases[] = {
      {"replace up to the next level-two heading",
       "\n\n" + fm + "\n\n\n# T\n## Story Brief\nold 1\nold 2\n### Note\n## Architecture\nA\n",
       fm + "\n# T\n## Story Brief\n\nNEW\n\n## Architecture\nA\n"},
      {"append without any heading", fm + "\r\n# T\r\nplain\r\n", fm + "\n# T\nplain\n## Story Brief\n\nNEW\n\n"},
      {"insert before the first heading", fm + "\n# T\n## Design\nD\n", fm + "\n# T\n## Story Brief\n\nNEW\n\n## Design\nD\n"},
      {"a longer heading counts", fm + "\n# T\n## Story Briefing\nold\n", fm + "\n# T\n## Story Brief\n\nNEW\n\n"},
  };
  for (const BriefCase& c : cases) {
    const auto path = task_with(c.before);
    auto answer = call("save_story_brief", {{"id", "task-s"}, {"brief", "NEW"}});
    ASSERT_TRUE(answer) << c.name << ": " << answer.error();
    EXPECT_EQ(answer->dump(), "null");
    EXPECT_EQ(read_file(path), c.after) << c.name;
  }
}

// The ID's form is checked before the directory is looked up, so "Task-S" is invalid rather than
// not found.
TEST_F(StoryBrief, Errors) {
  EXPECT_EQ(call("save_story_brief", {{"id", "Task-S"}, {"brief", "x"}}).error(), "Invalid task ID: Task-S");
  EXPECT_EQ(call("save_story_brief", {{"id", "task-none"}, {"brief", "x"}}).error(),
            "Task directory not found: task-none");
  EXPECT_EQ(call("save_story_brief", {{"id", "task-s"}}).error(),
            "invalid args `brief` for command `save_story_brief`: command save_story_brief missing required key brief");
  const auto path = task_with("---\nquorvel:\n  id: task-s\n# no closing\n");
  EXPECT_EQ(call("save_story_brief", {{"id", "task-s"}, {"brief", "x"}}).error(),
            "task.md missing closing --- frontmatter delimiter");
  // The task directory remains, so the failure now comes from reading the file.
  std::filesystem::remove(path);
  EXPECT_TRUE(call("save_story_brief", {{"id", "task-s"}, {"brief", "x"}}).error().starts_with("Failed to read task.md: "));
}

}  // namespace
}  // namespace quorvel::tasks
