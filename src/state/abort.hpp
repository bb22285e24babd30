#pragma once

// Stopping sessions from outside: an abort (the builder, or the system when a task's sessions
// must end) and the watchdog of a session with time limits. Both signal the session's process
// group, SIGTERM first and SIGKILL later, and both leave a flag the reader uses to tell how the
// session ended. Neither removes the session: its reader does that once the process has ended.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/child_process.hpp"
#include "state/pty_manager.hpp"  // abort_session, terminate_all_sessions_now
#include "util/result.hpp"

namespace quorvel::state {

// Waits (bounded by the timing's exit_reader_wait) until the readers of ended sessions have
// removed them from the registry. Called without the registry lock.
void wait_for_readers_to_finish(platform::Guarded<PtyManager>& registry);

struct WatchdogArgs {
  std::string session_id;
  std::shared_ptr<platform::ChildProcess> child;  // none: a fired limit only sets the flag
  SharedSeconds last_activity;
  std::uint64_t idle_timeout_secs = 0;
  std::uint64_t max_duration_secs = 0;
  SharedFlag aborted_flag;
  SharedFlag timed_out_flag;
};

// Starts the watchdog thread of a session with an idle or a total limit (either not 0). It ends
// when the aborted flag is set (by an abort, or by the reader when the child has ended).
// Error: the thread could not be started.
Status spawn_timeout_watchdog(WatchdogArgs args);

}  // namespace quorvel::state
