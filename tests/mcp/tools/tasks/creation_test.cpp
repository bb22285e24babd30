/*
 * Drives the tools that create a task, classify its workflow and link or unlink outside issues.
 * Each call goes in by tool name with JSON arguments, and its effect is then followed to where it
 * must show: the reply, task.md, state.json and the events sent to the page. A created task gets a
 * random id, so those tests read it from the reply before they can open its files. The other tests
 * first add a task with the fixed id "task-1".
 */
#include <gtest/gtest.h>

#include <regex>

#include "mcp/tools/tool_fixture.hpp"
#include "tasks/task_file.hpp"

namespace quorvel::mcp::tools {
namespace {

using nlohmann::json;
using testing::FixtureTask;

class Creation : public testing::ToolFixture {};

// The fixture repository's git user name "T" is the creator handle.
TEST_F(Creation, ANewTaskFromATitleAndADescriptionWithDemotedHeadings) {
  // Headings of the second level go down one, so "## Goal" becomes "### Goal" and cannot end the
  // Story Brief section, which is itself a second-level heading. "### Kept" is deep enough already
  // and stays as it is.
  const json task = tool_json("quorvel_create_task", {{"title", "Add login"},
                                                      {"description", "## Goal\nLog in.\n## Notes\n### Kept\ntext"},
                                                      {"task_type", "feature"}});
  const std::string id = task["id"];
  // The id is the title as a slug followed by twelve lower-case letters or digits.
  EXPECT_TRUE(std::regex_match(id, std::regex("task-add-login-[0-9a-z]{12}"))) << id;
  EXPECT_EQ(task["title"], "Add login");
  EXPECT_EQ(task["stage"], "scope");
  EXPECT_EQ(task["status"], "active");
  EXPECT_EQ(task["type"], "feature");
  // Compares the whole file, so an added, missing or reordered front matter key fails here. A new
  // default in the front matter has to be added to this text too.
  EXPECT_EQ(task_md(id),
            "---\nquorvel:\n  id: " + id +
                "\n  type: feature\n  status: active\n  stage: scope\n  phase: 0\n  total_phases: 1\n  priority: normal\n"
                "  source: manual\n  branch_strategy: worktree\n  mode: human-in-the-loop\n  created_by: T\n"
                "  assignee: T\n---\n\n# Add login\n\n## Story Brief\n\n### Goal\nLog in.\n### Notes\n### Kept\ntext\n");
  const json saved = state_of(id);
  EXPECT_EQ(saved["status"], "active");
  // The record must start with the same phase and phase count as the front matter, since both
  // files hold them.
  EXPECT_EQ(saved["phase"], 0);
  EXPECT_EQ(saved["totalPhases"], 1);
  EXPECT_EQ(saved["events"], json::array());
  // The comparison is with the full list, so a second event would fail it as well.
  EXPECT_EQ(sent("mcp:task-created"), (std::vector<json>{{{"taskId", id}}}));
  EXPECT_TRUE(std::filesystem::exists(quorvel() / "README.md"));
}

TEST_F(Creation, AHostileTitleOrTypeCannotAddFrontMatterKeys) {
  // Both values try to break out of the front matter by means of line breaks. In the title they
  // become spaces, which leaves a single heading line. The type keeps its line break, but must be
  // written so that it reads back as one value.
  const json task = tool_json("quorvel_create_task", {{"title", "Two\nlines: yes\n---"}, {"task_type", "bug\nstatus: done"}});
  const std::string id = task["id"];
  const std::string md = task_md(id);
  auto parsed = tasks::parse_task_file(md);
  ASSERT_TRUE(parsed) << parsed.error() << "\n" << md;
  EXPECT_EQ(parsed->frontmatter.quorvel.type, "bug\nstatus: done");
  // Still the default: the "status: done" inside the type did not become a key of its own.
  EXPECT_EQ(parsed->frontmatter.quorvel.status, "active");
  EXPECT_EQ(md.find("\n# Two\n"), std::string::npos);
  EXPECT_NE(md.find("\n# Two lines: yes ---\n"), std::string::npos) << md;
  // The section is written even without a description, so the heading is there with nothing below
  // it.
  EXPECT_TRUE(md.ends_with("## Story Brief\n\n\n"));

  // An empty title gives the slug "item".
  const json untitled = tool_json("quorvel_create_task", {{"title", ""}, {"description", 5}});
  // The description was a number here. It does not stop the task from being created, and neither
  // does the empty title.
  EXPECT_TRUE(std::regex_match(untitled["id"].get<std::string>(), std::regex("task-item-[0-9a-z]{12}")));
  // The type used when the call names none.
  EXPECT_EQ(untitled["type"], "task");
}

TEST_F(Creation, CreateRefusals) {
  EXPECT_EQ(tool("quorvel_create_task", {{"description", "x"}}), "error: Missing required argument: title");
  // Taken away only for the second call, so the first refusal is about the missing title and not
  // the repository.
  ASSERT_TRUE(state().clear_repo_path());
  EXPECT_EQ(tool("quorvel_create_task", {{"title", "x"}}), "error: No repository path set. Open a repository first.");
  EXPECT_EQ(events_sent(), 0u);
}

TEST_F(Creation, AWorkflowClassificationSkipsTheStagesItLeavesOut) {
  add_task(FixtureTask{.id = "task-1"});
  // The 3 in the list is not a string and is dropped without an error. The reply, the record and
  // the event all show the three names that remain.
  EXPECT_EQ(tool("quorvel_set_workflow", {{"task_id", "task-1"},
                                          {"tier", "trivial"},
                                          {"template", "bug-fix"},
                                          {"rationale", "small"},
                                          {"stages", json::array({"scope", 3, "implementation", "review"})}}),
            "Workflow classified: bug-fix (trivial) \u2014 stages: scope \u2192 implementation \u2192 review");
  const json saved = state_of("task-1");
  // Both flags follow from the list: a stage that is not named is not needed.
  EXPECT_EQ(saved["needsArchitecture"], false);
  EXPECT_EQ(saved["needsDesign"], false);
  EXPECT_EQ(saved["workflow"], (json{{"tier", "trivial"},
                                     {"template", "bug-fix"},
                                     {"stages", {"scope", "implementation", "review"}},
                                     {"classifiedBy", "scope-agent"},
                                     {"rationale", "small"}}));
  // The event carries the same time as the record's updatedAt, so the two must come from one
  // reading of the clock.
  EXPECT_EQ(saved["events"].back(), (json{{"type", "workflow_classified"},
                                          {"timestamp", saved["updatedAt"]},
                                          {"tier", "trivial"},
                                          {"template", "bug-fix"},
                                          {"stages", {"scope", "implementation", "review"}},
                                          {"rationale", "small"}}));
  // Stages left out are marked as skipped, release included, although it has no flag of its own.
  // The named ones must not be.
  for (const char* stage : {"design", "architecture", "release"}) EXPECT_EQ(saved["stages"][stage]["status"], "skipped");
  for (const char* stage : {"scope", "implementation", "review"}) EXPECT_NE(saved["stages"][stage]["status"], "skipped");
  // The suggestion is the stage that follows scope in the list, here implementation, since design
  // and architecture were left out.
  EXPECT_EQ(sent("mcp:workflow-classified"), (std::vector<json>{{{"taskId", "task-1"},
                                                                  {"tier", "trivial"},
                                                                  {"template", "bug-fix"},
                                                                  {"stages", {"scope", "implementation", "review"}},
                                                                  {"rationale", "small"},
                                                                  {"suggestedNextStage", "implementation"}}}));

  // A second classification replaces the first; only scope: it suggests scope.
  tool("quorvel_set_workflow", {{"task_id", "task-1"}, {"tier", "full"}, {"template", "full-feature"}, {"rationale", "r"},
                                {"stages", json::array({"scope", "architecture"})}});
  // The flag was false after the first call, so a new classification must also bring back a stage
  // that an earlier one had skipped.
  EXPECT_EQ(state_of("task-1")["needsArchitecture"], true);
  tool("quorvel_set_workflow",
       {{"task_id", "task-1"}, {"tier", "full"}, {"template", "refactor"}, {"rationale", "r"}, {"stages", {"scope"}}});
  EXPECT_EQ(sent("mcp:workflow-classified").back()["suggestedNextStage"], "scope");
  // The third call leaves architecture out again and it goes back to skipped.
  EXPECT_EQ(state_of("task-1")["stages"]["architecture"]["status"], "skipped");
}

TEST_F(Creation, WorkflowRefusals) {
  add_task(FixtureTask{.id = "task-1"});
  // Builds a call that is complete except for what a row changes. A null for stages leaves the key
  // out, which is how the row without stages is made.
  const auto args = [](json tier, json templ, json stages) {
    json a = {{"task_id", "task-1"}, {"tier", tier}, {"template", templ}, {"rationale", "r"}};
    if (!stages.is_null()) a["stages"] = stages;
    return a;
  };
  // A list of only numbers gets a message of its own: 1 and 2 are dropped as non-strings and
  // nothing is left. One unknown stage refuses the whole list even when the others are valid, and
  // a tier must match in case.
  expect_refusals(
      "quorvel_set_workflow", "task-1",
      {{"no rationale", {{"task_id", "task-1"}, {"tier", "full"}, {"template", "refactor"}}, "Missing required argument: rationale"},
       {"no stages", args("full", "refactor", nullptr), "Missing required argument: stages"},
       {"stages not a list", args("full", "refactor", "scope"), "Missing required argument: stages"},
       {"tier case", args("Full", "refactor", {"scope"}), "Invalid tier: 'Full'. Must be one of: trivial, standard, full"},
       {"template", args("full", "feature", {"scope"}),
        "Invalid template: 'feature'. Must be one of: config-change, bug-fix, backend-feature, refactor, full-feature, "
        "ui-polish"},
       {"no names", args("full", "refactor", {1, 2}), "stages array must not be empty"},
       {"stage", args("full", "refactor", {"scope", "qa"}),
        "Invalid stage: 'qa'. Must be one of: scope, design, architecture, implementation, review, release"}});
}

TEST_F(Creation, IssueLinksAreAddedReplacedAndRemoved) {
  add_task(FixtureTask{.id = "task-1"});
  EXPECT_EQ(tool("quorvel_link_issue", {{"task_id", "task-1"}, {"system", "jira"}, {"issue_id", "A-1"}, {"url", "u1"}}),
            "Linked jira issue A-1 to task task-1. Task now has 1 linked issue(s).");
  // A link is identified by its system and issue id together. Linking jira A-1 again replaces the
  // entry, so the count stays at 1 and the address becomes u2.
  EXPECT_EQ(tool("quorvel_link_issue",
                 {{"task_id", "task-1"}, {"system", "jira"}, {"issue_id", "A-1"}, {"url", "u2"}, {"title", "T"}}),
            "Linked jira issue A-1 to task task-1. Task now has 1 linked issue(s).");
  EXPECT_NE(task_md("task-1").find("url: u2"), std::string::npos);
  // An address that is not a string does not refuse the link.
  EXPECT_EQ(tool("quorvel_link_issue", {{"task_id", "task-1"}, {"system", "sentry"}, {"issue_id", "9"}, {"url", 4}}),
            "Linked sentry issue 9 to task task-1. Task now has 2 linked issue(s).");
  // The id A-1 is linked, but under jira, so the id alone is not enough to find it.
  expect_refusals("quorvel_unlink_issue", "task-1",
                  {{"other system", {{"task_id", "task-1"}, {"system", "linear"}, {"issue_id", "A-1"}},
                    "Issue linear/A-1 is not linked to task task-1"}});
  EXPECT_EQ(tool("quorvel_unlink_issue", {{"task_id", "task-1"}, {"system", "jira"}, {"issue_id", "A-1"}}),
            "Unlinked jira issue A-1 from task task-1. Task now has 1 linked issue(s).");
  // The entry is gone from task.md, while the sentry link keeps the count at 1.
  EXPECT_EQ(task_md("task-1").find("A-1"), std::string::npos);
  EXPECT_EQ(events_sent(), 0u);  // neither tool tells the page
}

TEST_F(Creation, IssueRefusals) {
  add_task(FixtureTask{.id = "task-1"});
  // Both tools make the same checks in the same order. The first row names an unknown system and
  // an unknown task, and the complaint is about the system, so that check must stay ahead of the
  // task lookup.
  for (const char* name : {"quorvel_link_issue", "quorvel_unlink_issue"})
    expect_refusals(name, "task-1",
                    {{"system before the task", {{"task_id", "task-9"}, {"system", "GitHub"}, {"issue_id", "1"}},
                      "Invalid system 'GitHub' for task task-9. Valid systems: linear, github-issues, jira, gitlab-issues, sentry"},
                     {"no issue id", {{"task_id", "task-1"}, {"system", "jira"}}, "Missing required argument: issue_id"},
                     {"no task", {{"task_id", "task-9"}, {"system", "jira"}, {"issue_id", "1"}}, "Task directory not found: task-9"}});
}

}  // namespace
}  // namespace quorvel::mcp::tools
