#include <gtest/gtest.h>

#include "commands/registry.hpp"
#include "workflow/workflow_fixture.hpp"

namespace quorvel::workflow {
namespace {

using nlohmann::json;
using commands::command_table;
using commands::CommandEntry;
using commands::Mode;
using testing::FixtureTask;

// All ten take the task's lock, which a tool call may hold for a minute: none runs on the main thread.
TEST(WorkflowCommandTable, AllTenOnThePool) {
  for (const char* name : {"approve_stage", "approve_scope", "approve_phase", "update_stage", "request_changes",
                           "request_phase_changes", "loop_back_to_implementation", "set_gate_policies",
                           "set_stage_models", "advance_phase"}) {
    // The lookup gives null for an unknown name, so this must be asserted before the entry is
    // used.
    const CommandEntry* entry = command_table().find(name);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(entry->mode, Mode::Blocking) << name;
  }
}

class WorkflowArguments : public testing::WorkflowFixture {
 protected:
  // The base set-up comes first, since the task and the session are added to the project and
  // registry it prepares.
  void SetUp() override {
    WorkflowFixture::SetUp();
    add_task(FixtureTask{.id = "task-a", .stage = "implementation", .state_extra = {{"totalPhases", 3}}});
    add_session("s1", "task-a", "implementation");
  }
  // Returns the file's raw text, so a comparison also notices a rewrite that changes only a
  // timestamp.
  std::string record() { return testing::read_file(tasks() / "task-a" / "state.json"); }
};

TEST_F(WorkflowArguments, BadValuesAreRefusedBeforeAnythingRuns) {
  const std::string before = record();
  struct Bad {
    const char* command;
    json args;
    // Holds only the start of the expected message where the decoder's own detail follows the
    // colon.
    std::string error;
  };
  // The phase must be a whole number that fits 32 unsigned bits: text, -1 and 1.5 are refused, and
  // so is 4294967296, one above the largest such value.
  const std::vector<Bad> cases = {
      {"approve_phase", {{"id", "task-a"}, {"phase", "2"}}, "invalid args `phase` for command `approve_phase`: "},
      {"approve_phase", {{"id", "task-a"}, {"phase", -1}}, "invalid args `phase` for command `approve_phase`: "},
      {"approve_phase", {{"id", "task-a"}, {"phase", 1.5}}, "invalid args `phase` for command `approve_phase`: "},
      {"approve_phase", {{"id", "task-a"}, {"phase", 4294967296LL}}, "invalid args `phase` for command `approve_phase`: "},
      {"approve_phase",
       {{"id", "task-a"}, {"phase", 0}, {"checkedIndices", {1, -2}}},
       "invalid args `checkedIndices` for command `approve_phase`: "},
      {"request_phase_changes",
       {{"id", "task-a"}, {"phase", "2"}, {"feedback", "x"}},
       "invalid args `phase` for command `request_phase_changes`: "},
      {"loop_back_to_implementation", {{"id", "task-a"}},
       "invalid args `reason` for command `loop_back_to_implementation`: command loop_back_to_implementation missing "
       "required key reason"},
      {"set_gate_policies", {{"id", "task-a"}, {"policies", {{"review", 1}}}},
       "invalid args `policies` for command `set_gate_policies`: "},
      // A missing id is reported, not the wrong value after it.
      {"approve_phase", {{"phase", "x"}},
       "invalid args `id` for command `approve_phase`: command approve_phase missing required key id"},
      {"advance_phase", {{"id", "task-a"}, {"notes", nullptr}}, "invalid args `notes` for command `advance_phase`: "},
  };
  for (const auto& c : cases) {
    auto answer = call(c.command, c.args);
    ASSERT_FALSE(answer) << c.command << " " << c.args;
    EXPECT_TRUE(answer.error().starts_with(c.error)) << answer.error();
  }
  EXPECT_EQ(record(), before);
  // The session on the task must still be running, so a refused call has not stopped the agent
  // either.
  EXPECT_EQ(session_status("s1"), state::SessionStatus::Running);
}

TEST_F(WorkflowArguments, OptionalArgumentsMayBeMissingOrNull) {
  ASSERT_TRUE(call("approve_phase", {{"id", "task-a"}, {"phase", 0}, {"checkedIndices", nullptr}}));
  ASSERT_TRUE(call("approve_phase", {{"id", "task-a"}, {"phase", 1}, {"checkedIndices", json::array()}}));
  // 4294967295 is the largest value that decodes. It is accepted although the task has three
  // phases, so approval does not check the number against the total.
  ASSERT_TRUE(call("approve_phase", {{"id", "task-a"}, {"phase", 4294967295LL}, {"checkedIndices", {3, 1}}}));
  std::vector<json> checked;
  for (const auto& e : events_of("task-a"))
    if (e["type"] == "manual_tests_checks_persisted") checked.push_back(e["checked_indices"]);
  // Each approval logs its checks even when there are none: null and an empty list both become an
  // empty array. The pair 3, 1 keeps its order and is not sorted.
  EXPECT_EQ(checked, (std::vector<json>{json::array(), json::array(), json{3, 1}}));
  EXPECT_EQ(newest_event("task-a", "phase_approved")["phase"], 4294967295LL);
  // Decoding passes an empty feedback on: the operation refuses it.
  EXPECT_EQ(call("request_changes", {{"id", "task-a"}, {"feedback", ""}}).error(), "Feedback cannot be empty");
}

TEST_F(WorkflowArguments, AdvancePhaseMovesTheCounterUpToTheTotal) {
  // No total is given here, and the refusal below shows it counts as one phase. Being paused or in
  // the scope stage does not hold the counter back.
  add_task(FixtureTask{.id = "task-c", .status = "paused", .stage = "scope"});
  auto first = call("advance_phase", {{"id", "task-c"}, {"notes", ""}});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["phase"], 1);
  const json saved = state_of("task-c");
  // The whole event is compared: its timestamp equals the record's `updatedAt`, an empty note is
  // kept as "", and the actor is present but null.
  EXPECT_EQ(saved["events"].back(), (json{{"type", "phase_completed"},
                                          {"phase", 1},
                                          {"timestamp", saved["updatedAt"]},
                                          {"note", ""},
                                          {"actor", nullptr}}));
  EXPECT_EQ(saved["stage"], "scope");
  EXPECT_NE(task_md("task-c").find("\n  phase: 0\n"), std::string::npos);  // task.md is left alone
  // The first call took the counter from 0 to 1, which is the total, so the second has nowhere to
  // go.
  EXPECT_EQ(call("advance_phase", {{"id", "task-c"}, {"notes", "again"}}).error(),
            "Task is already at the final phase (1/1)");

  // With a total of 0 the counter is at its end from the start, so even the first call is refused.
  add_task(FixtureTask{.id = "task-z", .state_extra = {{"totalPhases", 0}}});
  EXPECT_EQ(call("advance_phase", {{"id", "task-z"}, {"notes", "n"}}).error(),
            "Task is already at the final phase (0/0)");
  EXPECT_EQ(call("advance_phase", {{"id", "task-q"}, {"notes", "n"}}).error(), "Task directory not found: task-q");
  // This covers every call in the test: neither the successful advance nor the refusals send the
  // app an event.
  EXPECT_TRUE(app_->events().empty());
}

}  // namespace
}  // namespace quorvel::workflow
