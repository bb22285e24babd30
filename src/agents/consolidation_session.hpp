#pragma once

// Consolidation sessions: the agent CLI running the built-in "memory-consolidator" prompt on one
// completed task, to distil what it taught into project memory through the memory tools. This is
// where the memory subsystem's consolidation core meets the session registry: a completion counts
// toward the next consolidation and may start one on a thread of its own (so the completion never
// waits for the agent CLI), the builder starts one by hand or retries a failed start, and a
// monitor reports the session's end.
//
//   consolidation::trigger_consolidation_if_needed(app, ticket, task_id, tier);  // after a completion
//   auto started = consolidation::run_consolidation(app, std::nullopt);          // the page's command

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "agents/launch_terminal.hpp"
#include "platform/shell/app_handle_fwd.hpp"
#include "util/result.hpp"

namespace quorvel::agents::consolidation {

// How often the monitor looks for the session in the registry (2 seconds; tests shorten it).
void set_monitor_interval(std::chrono::milliseconds interval);

// Starts the session for the task of the ticket's project (start_ticket's, taken before the
// project was read), registers it, sends "quorvel:consolidation-started" {taskId, sessionId} and
// starts its monitor. The text "Consolidation started for {} (session: {})", or the error: the
// repository's, "No embedded agent prompt for 'memory-consolidator'", the agent start's (a project
// switch since the ticket: "Session start was stopped by a project switch"), "Failed to lock PTY
// manager: {}", "Concurrency limit reached: {}/{} PTY sessions active".
Result<std::string> spawn_consolidation_session(std::shared_ptr<platform::shell::AppHandle> app, StartTicket ticket,
                                                const std::string& task_id);

// Counts the completed task (by its workflow tier) in the ticket's project and, when a
// consolidation is due, starts it on a new thread whose failure is recorded there for the builder
// and sent as "memory:consolidation-failed". Nothing is counted when the project's folder is gone.
void trigger_consolidation_if_needed(std::shared_ptr<platform::shell::AppHandle> app, StartTicket ticket,
                                     const std::string& task_id, const std::optional<std::string>& tier);

// The page's "run_consolidation": the given completed task (consolidated before or not), or the
// first completed task not yet consolidated; "No tasks to consolidate" when there is none. A failed
// start is only returned. Errors: the repository's, the task id's, "Task directory not found: {}",
// the state file's, "Task {} is not completed (status: {})", "Failed to read tasks directory: {}".
Result<std::string> run_consolidation(std::shared_ptr<platform::shell::AppHandle> app,
                                      const std::optional<std::string>& task_id);

// Starts the failed consolidation again: marks it retried; a new failure is recorded when the
// start fails again, the old one dismissed when it starts. Errors: the repository's,
// "Consolidation failure not found: {}", the metadata's write error, the start's.
Result<std::string> retry_consolidation_failure(std::shared_ptr<platform::shell::AppHandle> app, const std::string& id);

}  // namespace quorvel::agents::consolidation
