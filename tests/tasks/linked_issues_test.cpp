/*
 * Runs the link_issue and unlink_issue commands against one fixture task and checks both the
 * answered JSON and the task.md left on disk. The fixture starts with front matter that holds no
 * links, and calls inside a test build on what earlier calls stored. The error test damages the
 * same task step by step, so its checks depend on their order.
 */
#include <gtest/gtest.h>

#include "tasks/linked_issues.hpp"
#include "tasks/task_commands_fixture.hpp"

namespace quorvel::tasks {
namespace {

using nlohmann::json;
using quorvel::testing::read_file;
using quorvel::testing::write_file;
using quorvel::testing::write_fixture_task;

class LinkedIssues : public quorvel::testing::ProjectFixture {
 protected:
  void SetUp() override {
    ProjectFixture::SetUp();
    dir_ = write_fixture_task(tasks(), {.id = "task-l"});
    // Replaces the fixture's own task.md with one that has an unknown key and no empty line before
    // the body, so the effect of a rewrite shows in the text.
    write_file(dir_ / "task.md", "---\nquorvel:\n  id: task-l\n  status: active\n  stage: scope\n  phase: 0\n"
                                 "  total_phases: 1\n  unknown_key: 1\n---\n# Title\nbody text\n");
  }
  std::filesystem::path dir_;
};

TEST_F(LinkedIssues, LinkingTheSamePairReplacesUrlAndTitleAndCaseMatters) {
  auto first = call("link_issue", {{"id", "task-l"}, {"system", "jira"}, {"issueId", "ENG-1"},
                                   {"url", "https://x/ENG-1"}, {"title", "Old"}});
  ASSERT_TRUE(first) << first.error();
  // A null url is accepted and clears the stored one: the row below has no url key, rather than
  // the old address or a null.
  auto second = call("link_issue", {{"id", "task-l"}, {"system", "jira"}, {"issueId", "ENG-1"}, {"url", nullptr},
                                    {"title", "New"}});
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["linkedIssues"].dump(), R"([{"system":"jira","id":"ENG-1","title":"New"}])");

  ASSERT_TRUE(call("link_issue", {{"id", "task-l"}, {"system", "github-issues"}, {"issueId", "12"}}));
  // Differs from the previous system only in case, so it is a new pair: the count goes from 2 to
  // 3.
  auto third = call("link_issue", {{"id", "task-l"}, {"system", "GitHub-Issues"}, {"issueId", "12"}});
  ASSERT_TRUE(third);
  EXPECT_EQ((*third)["linkedIssues"].size(), 3u);

  // The front matter is rewritten from the record: known keys in order, nulls for the absent
  // ones, unknown keys gone, one empty line before the body, the body kept.
  EXPECT_EQ(read_file(dir_ / "task.md"),
            "---\nquorvel:\n  id: task-l\n  type: null\n  status: active\n  stage: scope\n  phase: 0\n"
            "  total_phases: 1\n  priority: null\n  source: null\n  branch_strategy: null\n  mode: null\n"
            "  created_by: null\n  assignee: null\n  linked_issues:\n  - system: jira\n    id: ENG-1\n"
            "    title: New\n  - system: github-issues\n    id: '12'\n  - system: GitHub-Issues\n    id: '12'\n"
            "---\n\n# Title\nbody text\n");
}

TEST_F(LinkedIssues, UnlinkingTheLastLinkDropsTheKeyAndAnUnknownPairChangesNothing) {
  ASSERT_TRUE(call("link_issue", {{"id", "task-l"}, {"system", "jira"}, {"issueId", "ENG-1"}}));
  // ENG-2 was never linked, yet the call succeeds and the one existing link stays.
  auto none = call("unlink_issue", {{"id", "task-l"}, {"system", "jira"}, {"issueId", "ENG-2"}});
  ASSERT_TRUE(none);
  EXPECT_EQ((*none)["linkedIssues"].size(), 1u);
  auto gone = call("unlink_issue", {{"id", "task-l"}, {"system", "jira"}, {"issueId", "ENG-1"}});
  ASSERT_TRUE(gone);
  // The key is absent from the answer when no link is left, not an empty array.
  EXPECT_FALSE(gone->contains("linkedIssues"));
  EXPECT_EQ(read_file(dir_ / "task.md").find("linked_issues"), std::string::npos);
}

TEST_F(LinkedIssues, Errors) {
  EXPECT_EQ(call("link_issue", {{"id", "Task-L"}, {"system", "s"}, {"issueId", "1"}}).error(), "Invalid task ID: Task-L");
  EXPECT_EQ(call("unlink_issue", {{"id", "task-zz"}, {"system", "s"}, {"issueId", "1"}}).error(),
            "Task directory not found: task-zz");
  // The directory and the file still exist here, so this reaches the front matter reader and not
  // the lookup error above.
  write_file(dir_ / "task.md", "no front matter");
  EXPECT_EQ(call("link_issue", {{"id", "task-l"}, {"system", "s"}, {"issueId", "1"}}).error(),
            "task.md missing opening --- frontmatter delimiter");
  // With the file gone the read itself fails; just the prefix is compared, leaving the rest of the
  // message open.
  std::filesystem::remove(dir_ / "task.md");
  EXPECT_TRUE(call("link_issue", {{"id", "task-l"}, {"system", "s"}, {"issueId", "1"}})
                  .error()
                  .starts_with("Failed to read task.md: "));
}

}  // namespace
}  // namespace quorvel::tasks
