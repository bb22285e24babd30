#pragma once

// The scope update: new scope content becomes the body of task.md (the builder's story brief kept
// in front of it), the phase count follows the content, and a change made after the task left the
// scope stage is recorded as a mid-stage amendment with the actor who made it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mcp/tools/call.hpp"
#include "state/app_state_fwd.hpp"
#include "tasks/state_json.hpp"
#include "util/result.hpp"

namespace quorvel::mcp::tools::content {

// Writes the scope; returns the stage the task was at for a mid-stage amendment, none otherwise.
// state.json is read before anything is written; task.md and state.json are then written as one
// change (tasks::write_task_files).
Result<std::optional<std::string>> update_scope_core(const std::filesystem::path& task_dir, std::string_view content,
                                                     std::string_view change_summary, std::int64_t revision,
                                                     const tasks::LoopBackActor& actor);

// The agent of a running stage session of the task (not a run terminal), else the builder.
tasks::LoopBackActor derive_scope_amendment_actor(state::AppState& state, std::string_view task_id);

// The actor's JSON value; {"kind": "user"} when it cannot be written as JSON.
nlohmann::json actor_value_or_user(const tasks::LoopBackActor& actor);

// Lines of `content` that, trimmed, begin "### Phase " and a digit.
std::uint32_t count_scope_phases(std::string_view content);

// The old body's story brief section (trimmed), a blank line and the content; the content alone
// when it carries "## Story Brief" itself or the old body has no brief.
std::string compose_scope_body(std::string_view old_body, std::string_view content);

// The scope tools' common end, from the actor on: update, analytics for a mid-stage amendment,
// the page event and the reply.
ToolOutcome run_scope_update(ToolCall& call, std::string_view task_id, const std::filesystem::path& task_dir,
                             std::string_view content, std::string_view change_summary, std::int64_t revision);

}  // namespace quorvel::mcp::tools::content
