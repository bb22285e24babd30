#pragma once

// The retry of a failed stage agent, run on the failed session's reader thread: the gate on the
// task's state.json, the back-off, the new attempt from the stored RetryContext, "pty:retrying",
// the "agent_retry" event and the registration of the new attempt.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/shell/app_handle_fwd.hpp"
#include "state/app_state.hpp"
#include "state/launch.hpp"
#include "tasks/state_json.hpp"

namespace quorvel::agents {

struct RetryStepArgs {
  std::string session_id;
  std::string task_id;
  std::string started_at;
  std::shared_ptr<platform::shell::AppHandle> app;
  std::uint32_t exit_code = 1;
  bool timed_out = false;
  std::uint32_t retry_count = 0;
  std::optional<state::RetryContext> context;  // none: the session may not be retried
  // The session's own project (see ReaderArgs::project).
  std::optional<state::ProjectFolder> project;
};

// Why the gate refused a retry, as the diagnostics name it; none when it allows one.
std::optional<std::string> retry_gate_refusal(const tasks::StateJson& state, const RetryStepArgs& args);

// Back-off before attempt `retry_count + 1`: min(2^(retry_count + 1), 8) units, saturating.
std::uint64_t retry_backoff_units(std::uint32_t retry_count);

// Runs the step for a session that was not aborted and exited with a code other than 0 and 2;
// true when a new attempt was registered (the failed session's reader then ends without the
// end-of-session steps). When none was and this session was itself a retry, it sends
// "agent.retry_exhausted".
bool run_retry_step(const RetryStepArgs& args);

}  // namespace quorvel::agents
