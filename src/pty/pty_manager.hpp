#pragma once

// The registry of terminal sessions (stage agents, chats, builds, run terminals). The sessions
// themselves are started by the agent-session code; this is what the application state and the
// project commands need of the registry.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "util/result.hpp"

namespace quorvel::pty {

enum class SessionStatus { Running, Completed, Failed };

struct PtySession {
  std::string id;
  std::string task_id;
  std::string stage;  // a workflow stage, or the label of a session kind such as "run"
  SessionStatus status = SessionStatus::Running;
  int pgid = 0;       // the session's process group, 0 when it has none
  std::shared_ptr<std::atomic<bool>> abort_flag = std::make_shared<std::atomic<bool>>(false);
};

struct PtyManager {
  std::map<std::string, PtySession> sessions;
  std::uint32_t max_sessions = 0;

  Result<PtySession*> get_mut(const std::string& id);
};

// Raises the abort flag, sends SIGTERM to the process group, arms SIGKILL 2 s later on a thread
// of its own and marks the session failed. A session that is not running is left as it is.
Status abort_session(PtySession& session);

// At exit: SIGTERM then SIGKILL after a short wait, synchronously, for every running session.
void terminate_all_sessions_now(PtyManager& manager);

}  // namespace quorvel::pty
