#pragma once

// The first-shipped growth milestone, offered each time a task is completed: recorded once per
// builder, with the audience inferred from the builder's e-mail or the open project's tasks.

#include <filesystem>
#include <string>

#include "state/app_state_fwd.hpp"

namespace quorvel::tasks {

// How many task folders under `tasks_dir` have a task.md linked to a team issue tracker (jira or
// linear, in any letter case); unreadable entries count for nothing.
unsigned count_team_linked_tasks(const std::filesystem::path& tasks_dir);

// Does nothing without an analytics manager; never fails the caller.
void try_emit_aha_moment(state::AppState& state, const std::string& task_id);

}  // namespace quorvel::tasks
