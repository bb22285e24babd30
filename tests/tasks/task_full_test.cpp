/*
 * Checks how a task's task.md and state.json are combined into one record and how that record is
 * written as JSON. The fixture writes both files into a temporary project and reads them back
 * through read_task_from_dir, so each test changes one input and looks at the merged result.
 * Several values are worked out during the read rather than copied: the current stage's status,
 * the phase status, a lost workflow and the title of an untitled task. The last test goes through
 * read_task and the command dispatcher, which also need an open project.
 */
#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "commands/dispatcher.hpp"
#include "state/app_state.hpp"
#include "support/fixtures.hpp"
#include "tasks/read_task.hpp"
#include "tasks/task_file.hpp"
#include "tasks/task_full.hpp"

namespace quorvel::tasks {
namespace {

using nlohmann::json;
using quorvel::testing::TempDir;
using quorvel::testing::write_file;

// Names the task's directory as well as the id in state.json, and is the title expected when
// task.md has no heading.
const char* kId = "task-fix-login-01hx2k3m9abc";

TaskTemplateFields fields() {
  TaskTemplateFields f;
  f.id = kId;
  f.title = "Fix login";
  f.type = "feature";
  f.priority = "normal";
  f.source = "manual";
  f.branch_strategy = "worktree";
  return f;
}

class TaskFullTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(dir_); }

  // The assertion leaves only this helper when it fails; the calling test goes on.
  void write_task(const std::string& task_md, const StateJson& state) {
    write_file(dir_ / "task.md", task_md);
    ASSERT_TRUE(write_state_json(dir_, state));
  }
  void write_task(const StateJson& state) { write_task(task_template_md_full(fields()), state); }

  StateJson fresh() { return task_template_state(kId, "2025-03-07T09:05:00Z"); }

  // A fatal assertion cannot be used in a function that returns a value, so a failed read is
  // recorded and an empty record returned. The test then continues without dereferencing an error.
  TaskFull read() {
    auto t = read_task_from_dir(dir_);
    EXPECT_TRUE(t) << t.error();
    return t ? *t : TaskFull{};
  }

  TempDir root_;
  // Initialized from root_, so it must stay declared after it. The path below root_ is the one
  // read_task looks in once root_ is set as the project.
  std::filesystem::path dir_ = root_.path() / ".quorvel" / "tasks" / kId;
};

// Fixes the whole text, member order included. Optional members without a value are missing, not
// null, and stages are sorted by name. The implementation stage has a phaseStatus although scope
// is the current stage, because phase 0 of 1 is still to be done and the mode is not autonomous.
TEST_F(TaskFullTest, NewTaskJsonBody) {
  write_task(fresh());
  EXPECT_EQ(to_json(read()).dump(),
            R"({"id":"task-fix-login-01hx2k3m9abc","title":"Fix login","stage":"scope","status":"active","type":"feature",)"
            R"("createdAt":"2025-03-07T09:05:00Z","updatedAt":"2025-03-07T09:05:00Z","phase":0,"totalPhases":1,)"
            R"("body":"# Fix login\n\n## Story Brief\n\n\n","events":[],)"
            R"("stages":{"architecture":{"status":"not_started"},"design":{"status":"not_started"},)"
            R"("implementation":{"status":"not_started","phaseStatus":"running"},"release":{"status":"not_started"},)"
            R"("review":{"status":"not_started"},"scope":{"status":"not_started"}}})");
}

TEST_F(TaskFullTest, OptionalMembersInOrder) {
  StateJson s = fresh();
  s.needs_architecture = true;
  s.cancelled_at = "2025-03-08T00:00:00Z";
  s.stage_approvals = StringMap{};  // empty maps are left out
  s.stage_content = StringMap{{"scope", "text"}};
  // nlohmann::json keeps object keys sorted, so these come back as a, b, while the record's own
  // members keep the order listed below.
  s.architecture_intel = json{{"b", 1}, {"a", 2}};
  s.loop_back_history = std::vector<LoopBackEntry>{{"review", "r", "d", LoopBackActor::user(), "o"}};
  s.worktree_path = "/w";
  s.worktree_base_branch = "main";
  s.worktree_base_branch_override = "dev";    // not part of the task record
  s.worktree_last_synced_at = "2025-03-08";  // not part of the task record
  s.consolidated_at = "2025-03-09";          // not part of the task record
  s.gate_policies = StringMap{{"scope", "auto"}};
  TaskTemplateFields f = fields();
  write_task(task_template_md_full(f), s);
  TaskFull t = read();
  // These are set on the record after the read, so they test the JSON writer alone.
  t.followed_up_by = std::vector<std::string>{"task-child"};
  t.stages["design"].revision = 0;  // state.json drops a zero revision; the task record writes it
  t.linked_issues = std::vector<LinkedIssue>{{"github", "7", std::nullopt, std::nullopt}};
  const auto j = to_json(t);
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "stage", "status", "type", "createdAt", "updatedAt", "phase",
                                            "totalPhases", "body", "events", "needsArchitecture", "cancelledAt",
                                            "stageContent", "architectureIntel", "linkedIssues", "stages",
                                            "loopBackHistory", "followedUpBy", "worktreePath", "worktreeBaseBranch",
                                            "gatePolicies"}));
  EXPECT_EQ(j["stages"]["design"].dump(), R"({"status":"not_started","revision":0})");
  EXPECT_EQ(j["architectureIntel"].dump(), R"({"a":2,"b":1})");
  EXPECT_EQ(j["loopBackHistory"].dump(),
            R"([{"fromStage":"review","reason":"r","detail":"d","actor":{"kind":"user"},"occurredAt":"o"}])");
  // The absent URL and title are left out of the issue, not written as null.
  EXPECT_EQ(j["linkedIssues"].dump(), R"([{"system":"github","id":"7"}])");
}

TEST_F(TaskFullTest, TypeNullTitleFallbackAndFrontMatterIssues) {
  // The front matter says id x, yet the title falls back to kId, so the fallback does not come
  // from task.md. The linked issues do.
  write_task("---\nquorvel:\n  id: x\n  status: active\n  stage: scope\n  phase: 0\n  total_phases: 1\n"
             "  linked_issues:\n  - system: jira\n    id: PROJ-1\n    url: https://j/1\n---\n\nNo title here\n",
             fresh());
  const TaskFull t = read();
  EXPECT_EQ(t.title, kId);
  EXPECT_EQ(t.body, "No title here\n");
  const auto j = to_json(t);
  // Unlike the optional members, a missing type is still written, as null.
  EXPECT_TRUE(j["type"].is_null());
  EXPECT_EQ(j["linkedIssues"].dump(), R"([{"system":"jira","id":"PROJ-1","url":"https://j/1"}])");
}

TEST_F(TaskFullTest, CurrentStageDerivedUnlessStoredApprovedOrSkipped) {
  StateJson s = fresh();
  s.stage = "design";
  get_stage_mut(s, "design").status = StageStatus::ChangesRequested;  // stale stored value
  // The start event outweighs the stored ChangesRequested, so the stage reads as in progress.
  s.events = {json{{"type", "stage_agent_started"}, {"stage", "design"}, {"timestamp", "t"}}};
  write_task(s);
  EXPECT_EQ(read().stages.at("design").status, StageStatus::InProgress);

  // The event is still there, but a stored Skipped wins over what the events say.
  get_stage_mut(s, "design").status = StageStatus::Skipped;
  write_task(s);
  EXPECT_EQ(read().stages.at("design").status, StageStatus::Skipped);

  // A current stage without an entry gets one.
  s.stages->erase("design");
  write_task(s);
  EXPECT_EQ(read().stages.at("design").status, StageStatus::InProgress);
}

TEST_F(TaskFullTest, PhaseStatusOnlyOutsideAutonomousAndWhilePhasesRemain) {
  StateJson s = fresh();
  s.stage = "implementation";
  s.phase = 1;
  s.total_phases = 2;
  // Phase 1 of 2 waits for approval, and while implementation is the current stage that shows both
  // in its phase status and in the status of the stage itself.
  s.events = {json{{"type", "phase_awaiting_approval"}, {"phase", 1}, {"timestamp", "t"}}};
  write_task(s);
  TaskFull manual = read();
  EXPECT_EQ(manual.stages.at("implementation").phase_status, PhaseStatus::AwaitingApproval);
  EXPECT_EQ(manual.stages.at("implementation").status, StageStatus::AwaitingApproval);

  std::string md = task_template_md_full(fields());
  // 23 is the length of "mode: human-in-the-loop"; with another number the replacement would leave
  // part of the old value or eat into the next line.
  md.replace(md.find("mode: human-in-the-loop"), 23, "mode: autonomous");
  write_task(md, s);
  EXPECT_FALSE(read().stages.at("implementation").phase_status);

  // Writing the default task.md again brings back the manual mode, so the missing phase status can
  // only come from phase 2 of 2 leaving nothing to do.
  s.phase = 2;
  write_task(s);
  EXPECT_FALSE(read().stages.at("implementation").phase_status);
}

TEST_F(TaskFullTest, WorkflowRecoveredFromTheNewestClassification) {
  StateJson s = fresh();
  s.events = {
      json{{"type", "workflow_classified"}, {"tier", "full"}, {"template", "t1"}, {"stages", {"scope", "design"}}},
      json{{"type", "workflow_classified"}, {"tier", 5}, {"stages", {"scope", 7, "review"}}, {"rationale", "why"}},
  };
  write_task(s);
  // Only the newest event counts and nothing is merged from the older one, so template is empty
  // and not "t1". Members of the wrong type are tolerated: the tier 5 becomes an empty text and
  // the 7 is dropped from the stages. "recovery" marks the result as rebuilt from events.
  EXPECT_EQ(read().workflow, (WorkflowClassification{"", "", {"scope", "review"}, "recovery", "why"}));

  // An empty stage list in the newest event means no workflow at all; the search does not go back
  // to the older events.
  s.events.push_back(json{{"type", "workflow_classified"}, {"tier", "light"}, {"stages", json::array()}});
  write_task(s);
  EXPECT_FALSE(read().workflow);

  // A workflow stored in state.json is taken as it is, whatever the events say.
  s.workflow = WorkflowClassification{"light", "quick", {"scope"}, "agent", std::nullopt};
  write_task(s);
  EXPECT_EQ(read().workflow->classified_by, "agent");
}

TEST_F(TaskFullTest, FollowsFromPrefersStateJson) {
  TaskTemplateFields f = fields();
  f.follows_from = "task-from-md";
  StateJson s = fresh();
  write_task(task_template_md_full(f), s);
  EXPECT_EQ(read().follows_from, "task-from-md");
  s.follows_from = "task-from-state";
  write_task(task_template_md_full(f), s);
  EXPECT_EQ(read().follows_from, "task-from-state");
}

// Each step repairs the failure before it, which shows the order of the checks. With "no front
// matter" in place state.json is missing too, yet the error is about task.md, so that file is
// parsed first.
TEST_F(TaskFullTest, Errors) {
  EXPECT_EQ(read_task_from_dir(dir_).error(), "Task not found: task.md missing in " + dir_.string());
  write_file(dir_ / "task.md", "no front matter");
  EXPECT_EQ(read_task_from_dir(dir_).error(), "task.md missing opening --- frontmatter delimiter");
  write_file(dir_ / "task.md", task_template_md_full(fields()));
  EXPECT_EQ(read_task_from_dir(dir_).error(), "Failed to read state.json: No such file or directory (os error 2)");
  write_file(dir_ / "state.json", "{}");
  EXPECT_TRUE(read_task_from_dir(dir_).error().starts_with("Failed to parse state.json: missing field `id`"));
  // A directory in place of the file exists but cannot be read, which is a different error from a
  // missing task.md.
  std::filesystem::remove(dir_ / "task.md");
  std::filesystem::create_directory(dir_ / "task.md");
  EXPECT_TRUE(read_task_from_dir(dir_).error().starts_with("Failed to read task.md: ")) << read_task_from_dir(dir_).error();
}

TEST_F(TaskFullTest, ReadTaskChecksIdProjectAndDirectory) {
  state::AppState app;
  // No project is open yet, so this error shows that the id is checked before the project path.
  EXPECT_EQ(read_task("../x", app).error(), "Invalid task ID: ../x");
  EXPECT_EQ(read_task(kId, app).error(), state::kNoRepoPath);
  ASSERT_TRUE(app.set_repo_path(root_.path()));
  EXPECT_EQ(read_task("task-missing", app).error(), "Task not found: directory missing for task-missing");
  write_task(fresh());
  auto t = read_task(kId, app);
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->title, "Fix login");

  // The page's command answers through the dispatcher, off the window's thread: wait for it.
  auto read_task_command = [&](const json& body) {
    // A promise can only be moved; sharing it lets the callback be copied and keeps the promise
    // alive as long as the callback is.
    auto answered = std::make_shared<std::promise<commands::Answer>>();
    EXPECT_TRUE(commands::dispatch(commands::command_table(), "read_task", &body, commands::Context{nullptr, app},
                                   [answered](commands::Answer a) { answered->set_value(std::move(a)); }));
    return answered->get_future().get();
  };
  auto answer = read_task_command({{"id", kId}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["id"], kId);
  // A body without an id still gets an answer, an error, and the dispatch itself succeeds.
  EXPECT_FALSE(read_task_command(json::object()));
}

}  // namespace
}  // namespace quorvel::tasks
