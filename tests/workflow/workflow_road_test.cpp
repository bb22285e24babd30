#include <gtest/gtest.h>

#include <filesystem>

#include "workflow/workflow_fixture.hpp"

namespace quorvel::workflow {
namespace {

using nlohmann::json;

// One task from its creation to the approval of release, driven only through the page's
// commands, with a real worktree: every approval sweeps and syncs it, the phase approval commits
// the implementer's work, review and release pass the merge gate. As on the page, each stage's
// agent is started once the task has moved on: a real terminal session of the fake agent CLI,
// working in the task's worktree, which stops the agent of the stage before.
class WorkflowRoad : public testing::WorkflowFixture {
 protected:
  json step(const char* command, json args) {
    auto answer = call(command, std::move(args));
    EXPECT_TRUE(answer) << command << ": " << (answer ? "" : answer.error());
    return answer ? json::parse(answer->dump()) : json();
  }

  // Starts the stage's agent and waits until the fake agent CLI has recorded its run (an agent
  // stopped before that would leave no record); its session id.
  std::string start_agent(const std::string& id, const std::string& stage) {
    const json started = step("start_stage_agent", {{"taskId", id}, {"stage", stage}});
    EXPECT_EQ(started.value("taskId", ""), id) << stage;
    ++agents_started_;
    EXPECT_EQ(runs(agents_started_).size(), agents_started_) << stage;
    return started.value("sessionId", "");
  }

  // True while the session is in the registry and running (a stopped one leaves it).
  bool running(const std::string& session_id) {
    auto registry = state().pty_manager.lock();
    auto found = registry->sessions.find(session_id);
    return found != registry->sessions.end() && found->second.status == state::SessionStatus::Running;
  }

  std::size_t agents_started_ = 0;
};

TEST_F(WorkflowRoad, FromScopeToReleaseApproval) {
  const json created = step("create_task", {{"title", "Add export button"}});
  const std::string id = created["id"];
  const auto wt = make_task_worktree(id);

  std::vector<std::string> sessions{start_agent(id, "scope")};
  json task = step("approve_scope", {{"id", id}});
  EXPECT_EQ(task["stages"]["scope"]["status"], "approved");
  EXPECT_EQ(task["stage"], "scope");
  for (const char* stage : {"design", "architecture", "implementation"}) {
    task = step("update_stage", {{"id", id}, {"stage", stage}});
    EXPECT_EQ(task["stage"], stage);
    sessions.push_back(start_agent(id, stage));
    if (std::string(stage) != "implementation") step("approve_stage", {{"id", id}, {"stage", stage}});
  }

  // The implementer's work for the only phase, approved and committed.
  testing::write_file(wt / "export.txt", "button\n");
  task = step("approve_phase", {{"id", id}, {"phase", 0}, {"checkedIndices", {0}}});
  EXPECT_EQ(task["phase"], 1);
  EXPECT_EQ(git_out(wt, "log -1 --format=%s"), "feat(" + id + "): phase 1");
  EXPECT_EQ(newest_event(id, "stage_work_complete")["worktree_head"], git_out(wt, "rev-parse HEAD"));

  for (const char* stage : {"implementation", "review", "release"}) {
    if (std::string(stage) != "implementation") {
      step("update_stage", {{"id", id}, {"stage", stage}});
      sessions.push_back(start_agent(id, stage));
    }
    task = step("approve_stage", {{"id", id}, {"stage", stage}});
    EXPECT_EQ(task["stages"][stage]["status"], "approved") << stage;
  }

  // One agent per stage, each in the worktree; starting one stopped the one before.
  const std::vector<std::string> all{"scope", "design", "architecture", "implementation", "review", "release"};
  EXPECT_EQ(started_stages(id), all);
  const auto agent_runs = runs(all.size());
  ASSERT_EQ(agent_runs.size(), all.size());
  for (const auto& run : agent_runs)
    EXPECT_EQ(std::filesystem::canonical(run.cwd), std::filesystem::canonical(wt));
  ASSERT_EQ(sessions.size(), all.size());
  for (std::size_t i = 0; i + 1 < sessions.size(); ++i)
    EXPECT_FALSE(running(sessions[i])) << all[i];
  EXPECT_TRUE(running(sessions.back()));

  const json saved = state_of(id);
  EXPECT_EQ(saved["stage"], "release");
  std::vector<std::string> agent_starts;
  for (const auto& e : saved["events"])
    if (e["type"] == "stage_agent_started") agent_starts.push_back(e["stage"]);
  EXPECT_EQ(agent_starts, all);
  for (const char* stage : {"scope", "design", "architecture", "implementation", "review", "release"})
    EXPECT_TRUE(saved["stageApprovals"].contains(stage)) << stage;
  std::vector<std::string> moves;
  for (const auto& e : saved["events"])
    if (e["type"] == "stage_advanced") moves.push_back(e["from"].get<std::string>() + ">" + e["to"].get<std::string>());
  EXPECT_EQ(moves, (std::vector<std::string>{"scope>design", "design>architecture", "architecture>implementation",
                                             "implementation>review", "review>release"}));
  EXPECT_EQ(app_->events_named("quorvel:stage-advanced").size(), 5u);
  EXPECT_TRUE(app_->events_named("quorvel:looped-back").empty());
  EXPECT_NE(task_md(id).find("\n  stage: release\n"), std::string::npos);
  EXPECT_NE(task_md(id).find("---\n\n# Add export button\n"), std::string::npos) << task_md(id);
}

}  // namespace
}  // namespace quorvel::workflow
