#pragma once

// Starting the agent of one stage of one task. Every stage agent comes to life here: the page's
// `start_stage_agent`, approvals and loop-backs of the stage workflow, reopening a task, and the
// MCP tools that start a stage or loop a task back all call `start_stage_agent_core`.

#include <memory>
#include <optional>
#include <string>

#include "agents/start_stage_response.hpp"
#include "platform/shell/app_handle_fwd.hpp"
#include "util/result.hpp"

namespace quorvel::workflow {

struct StartStageRequest {
  std::string task_id;
  std::string stage;                             // "scope" ... "release"
  std::optional<std::string> mode;               // absent means "start"
  std::optional<std::string> resume_session_id;  // the agent CLI's own session id to resume
};

// Checks the request against the task's state.json, ensures its worktree, stops the task's
// agents of other stages, reuses a running session of the same stage and mode, refuses a start
// beyond the session limit, assembles the prompts, starts the agent CLI in a terminal and
// registers it, then announces the start ("quorvel:stage-started", presence, analytics) and
// records it in state.json. The caller must not hold the task's lock on another thread: the
// read-change-write of state.json takes it, and it is released before the agent starts.
// `app` is kept by the session's reader. Errors carry the exact texts the page and the agents
// recognise: "Unknown stage: {}. Valid stages: {}", "ERR_SYNC_OFFLINE: ...", "No agent mapping for
// stage: {}", "Task directory not found: {}", "Task {} is in {} stage, expected {}", "Stage {} is
// not in the task's workflow stages: {}", "ERR_SYNC_CONFLICT: ..." (the implementer has then been
// started), "Failed to lock PTY manager: {}", "Concurrency limit reached: {}/{} sessions active.
// Wait for a session to complete or abort one first.", and those of the steps it calls.
Result<agents::StartStageResponse> start_stage_agent_core(std::shared_ptr<platform::shell::AppHandle> app,
                                                         StartStageRequest request);

}  // namespace quorvel::workflow
