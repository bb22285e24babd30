#pragma once

// Starting (or resuming) a build: an interactive agent session outside the task workflow, in a
// worktree of its own (`.quorvel-worktrees/<buildId>` on `feature/<buildId>`, made from the
// repository's current branch on the first start and reused afterwards), with every permission
// granted but the orchestration tools refused. The build record is neither read nor written: the
// page stores the session id and the worktree itself.

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell/app_handle_fwd.hpp"
#include "util/result.hpp"

namespace quorvel::agents::builds {

struct StartBuildSessionResponse {
  std::string session_id;  // "sessionId"
  std::string build_id;    // "buildId", as passed
};

nlohmann::ordered_json to_json(const StartBuildSessionResponse& response);

// The appended system prompt of a build session: what it is, its build id and how to report its
// status and title.
std::string build_system_prompt(std::string_view build_id);

// Errors, in the order checked: "build_id must not be empty", "invalid build_id: {}", the
// open-project error, "Failed to lock PTY manager: {}", "Concurrency limit reached: ...", the
// current-branch error, the worktree errors, and the start and registration errors of the
// terminal layer. A worktree made here stays when a later step fails. Emits
// "quorvel:build-started" {"buildId", "sessionId"}.
Result<StartBuildSessionResponse> start_build_session_core(std::shared_ptr<platform::shell::AppHandle> app,
                                                           const std::string& build_id,
                                                           const std::optional<std::string>& resume_session_id);

}  // namespace quorvel::agents::builds
