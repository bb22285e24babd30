#pragma once

// The part of a start shared by agent sessions and run terminals, once the child runs on its
// terminal: take the reader and the writer, make the session's identity and shared state, start
// the reader thread and, with a time limit, the watchdog, and build the session record.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/child_process.hpp"
#include "platform/pty.hpp"
#include "platform/shell/app_handle_fwd.hpp"
#include "state/app_state.hpp"
#include "state/launch.hpp"
#include "state/pty_manager.hpp"
#include "util/result.hpp"

namespace quorvel::platform {
class PrivateFile;
}

namespace quorvel::agents {

enum class Scrollback { None, Keep };

struct SessionStart {
  std::shared_ptr<platform::shell::AppHandle> app;
  platform::PtyPair pair;
  std::shared_ptr<platform::ChildProcess> child;
  std::string task_id;
  std::string stage;
  std::string mode;
  std::optional<state::RetryContext> retry_context;
  std::uint32_t retry_count = 0;
  std::uint64_t idle_timeout_secs = 0;
  std::uint64_t max_duration_secs = 0;
  std::optional<std::string> command;        // a run terminal's command
  std::optional<std::string> initial_input;  // typed into the terminal before the reader starts
  Scrollback scrollback = Scrollback::None;
  std::shared_ptr<platform::PrivateFile> private_file;  // removed when the session ends
  // The project the session belongs to (ReaderArgs::project); none: the project open now.
  std::optional<state::ProjectFolder> project;
};

// Errors: "Failed to clone PTY reader: {}", "Failed to take PTY writer: {}",
// "Failed to start PTY reader: {}", "Failed to start PTY watchdog: {}". On every error the child
// is killed and reaped: nothing runs without its reader.
Result<state::PtySession> start_session(SessionStart start);

}  // namespace quorvel::agents
