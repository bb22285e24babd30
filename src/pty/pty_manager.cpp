/*
 * Looks up terminal sessions by id and stops running ones in two ways: abort_session returns at
 * once and leaves SIGKILL to a detached thread, while terminate_all_sessions_now works through the
 * sessions before it returns.
 */
#include "pty/pty_manager.hpp"

#include <signal.h>

#include <chrono>
#include <thread>

#include "platform/process.hpp"

namespace quorvel::pty {

Result<PtySession*> PtyManager::get_mut(const std::string& id) {
  auto it = sessions.find(id);
  if (it == sessions.end()) return fail("Session not found: " + id);
  // Points into the map's node, so it survives changes to other sessions but not the erasure of
  // this one.
  return &it->second;
}

Status abort_session(PtySession& session) {
  if (session.status != SessionStatus::Running) return ok();
  session.abort_flag->store(true);
  // A group of 0 would make killpg signal the caller's own process group.
  if (session.pgid > 0) {
    ::killpg(session.pgid, SIGTERM);
    // Copied so that the detached thread does not depend on the session still existing two seconds
    // later.
    int pgid = session.pgid;
    std::thread([pgid] {
      std::this_thread::sleep_for(std::chrono::seconds(2));
      ::killpg(pgid, SIGKILL);
    }).detach();
  }
  session.status = SessionStatus::Failed;
  return ok();
}

void terminate_all_sessions_now(PtyManager& manager) {
  for (auto& [id, session] : manager.sessions) {
    if (session.status != SessionStatus::Running) continue;
    session.abort_flag->store(true);
    if (session.pgid > 0) platform::terminate_process_group(session.pgid, std::chrono::milliseconds(1500));
    session.status = SessionStatus::Failed;
  }
}

}  // namespace quorvel::pty
