#pragma once

// Follow-up tasks: a new task that continues from a completed one and records where it came from.

#include <optional>
#include <string>

#include "state/app_state_fwd.hpp"
#include "tasks/task_full.hpp"
#include "util/args.hpp"
#include "util/result.hpp"

namespace quorvel::tasks {

// Creates the follow-up of a completed task (its type inherited, `follows_from` set), appends a
// "followup_created" record to the parent and returns the new task. Errors: "Parent task ID
// required", "Title required", the id check's, the open project's, "ERR_FOLLOWUP_INVALID_PARENT:"
// followed by the reason, and create_task_core's.
Result<TaskFull> create_followup_task(const std::string& parent_task_id, const std::string& title,
                                      const std::optional<std::string>& initial_context,
                                      const std::optional<std::string>& priority, state::AppState& state);

struct CreateFollowupTaskArgs {
  std::string parent_task_id;
  std::string title;
  std::optional<std::string> initial_context;
  std::optional<std::string> priority;

  static constexpr auto arg_fields() {
    using A = CreateFollowupTaskArgs;
    return std::tuple{util::ArgField{"parentTaskId", &A::parent_task_id}, util::ArgField{"title", &A::title},
                      util::ArgField{"initialContext", &A::initial_context}, util::ArgField{"priority", &A::priority}};
  }
};

}  // namespace quorvel::tasks
