#pragma once

// The architecture stage's intel in state.json: throwing the stage's work away, and storing the
// builder's answers to the architect's decisions pass.

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "platform/shell/app_handle_fwd.hpp"
#include "state/app_state_fwd.hpp"
#include "util/args.hpp"
#include "util/result.hpp"

namespace quorvel::tasks {

// Removes the "## Architecture" section of task.md and the intel, the architecture content and
// approval from state.json, resets the architecture stage to not_started and emits
// "mcp:stage-content-updated". state.json is read first, so a bad record changes nothing; a closed
// task is refused (refuse_closed_task) and its files stay as they were.
Status reset_architecture_intel(const std::string& task_id, platform::shell::AppHandle& app, state::AppState& state);

// Stores `answers` as the intel's member `answers` while the intel is in the "decisions" pass;
// otherwise succeeds without writing. A closed task is refused (refuse_closed_task).
Status record_architecture_decisions(const std::string& task_id, const nlohmann::json& answers, state::AppState& state);

struct RecordArchitectureDecisionsArgs {
  std::string task_id;
  util::JsonValue answers;

  static constexpr auto arg_fields() {
    using A = RecordArchitectureDecisionsArgs;
    return std::tuple{util::ArgField{"taskId", &A::task_id}, util::ArgField{"answers", &A::answers}};
  }
};

// task.md's text without its architecture section, or none when it has none.
std::optional<std::string> without_architecture_section(std::string_view text);

}  // namespace quorvel::tasks
