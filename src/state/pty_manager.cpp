/*
 * Holds the session registry's admission, lookup and JSON conversion. A starter notes the
 * generation when it begins and hands the finished session to insert, which checks generation and
 * cap, then stores it and signals its reader through registration. Status drives the rest: only
 * Running sessions count towards the cap or are found by the find methods, while get and get_mut
 * return a listed session in any state.
 */
#include "state/pty_manager.hpp"

#include "state/abort.hpp"
#include "util/json_optional.hpp"

namespace quorvel::state {

const char* to_string(PtySessionStatus status) {
  switch (status) {
    case PtySessionStatus::Running:
      return "running";
    case PtySessionStatus::Completed:
      return "completed";
    case PtySessionStatus::Failed:
      return "failed";
  }
  // Reached only by a value outside the enumerators, which then reads as failed.
  return "failed";
}

PtySessionInfo info_of(const PtySession& s) { return {s.id, s.task_id, s.status, s.stage, s.command, s.stall_error}; }

nlohmann::ordered_json to_json(const PtySessionInfo& info) {
  nlohmann::ordered_json j;
  j["sessionId"] = info.session_id;
  j["taskId"] = info.task_id;
  j["status"] = to_string(info.status);
  j["stage"] = info.stage;
  j["command"] = util::optional_text(info.command);
  if (info.stall_error) j["stallError"] = *info.stall_error;
  return j;
}

// Counts afresh on each call, so an aborted session, marked Failed but still listed, frees its
// place at once.
std::size_t PtyManager::active_count() const {
  std::size_t n = 0;
  for (const auto& [_, s] : sessions)
    if (s.status == PtySessionStatus::Running) ++n;
  return n;
}

// A start that noted generation 3 is refused once a switch has made it 4.
Status PtyManager::admits(std::uint64_t start_generation) const {
  if (start_generation != generation) return fail(std::string("Session start was stopped by a project switch"));
  return ok();
}

Status PtyManager::insert(PtySession session) {
  if (Status admitted = admits(session.generation); !admitted) {
    // Begun before the project switch that stopped every session: it belongs to the project left.
    (void)abort_session(session);
    return admitted;
  }
  // With a cap of 4, the fourth session finds 3 running and enters, and a fifth is refused; a cap
  // of 0 refuses all.
  std::size_t running = active_count();
  if (running >= max_sessions) {
    // The process is already running: stop it rather than leave it unregistered and unreachable.
    (void)abort_session(session);
    return fail("Concurrency limit reached: " + std::to_string(running) + "/" + std::to_string(max_sessions) +
                " PTY sessions active");
  }
  // The id and the registration handle are copied out first, because the session is moved into the
  // map below.
  std::string id = session.id;
  auto registration = session.registration;
  sessions.insert_or_assign(std::move(id), std::move(session));
  // Sent only after the insert, so the reader that acts on it can find the session listed.
  if (registration) registration->send(true);
  return ok();
}

Result<const PtySession*> PtyManager::get(const std::string& id) const {
  auto it = sessions.find(id);
  if (it == sessions.end()) return fail("Session not found: " + id);
  // Points into the map: valid only while the entry stays listed, so use it under the same hold of
  // the registry lock.
  return &it->second;
}

Result<PtySession*> PtyManager::get_mut(const std::string& id) {
  auto it = sessions.find(id);
  if (it == sessions.end()) return fail("Session not found: " + id);
  return &it->second;
}

namespace {

// Returns the first match in id order, or nullopt when no running session matches.
template <class Match>
std::optional<std::string> find_running(const std::map<std::string, PtySession>& sessions, Match match) {
  for (const auto& [id, s] : sessions)
    if (s.status == PtySessionStatus::Running && match(s)) return id;
  return std::nullopt;
}

}  // namespace

// A task may have an agent and a run terminal at once, so the stage test keeps this search and the
// next apart.
std::optional<std::string> PtyManager::find_by_task_id(const std::string& task_id) const {
  return find_running(sessions, [&](const PtySession& s) { return s.task_id == task_id && s.stage != kRunStage; });
}

std::optional<std::string> PtyManager::find_run_session_for_task(const std::string& task_id) const {
  return find_running(sessions, [&](const PtySession& s) { return s.task_id == task_id && s.stage == kRunStage; });
}

std::optional<std::string> PtyManager::find_running_session_for_task_stage_mode(const std::string& task_id,
                                                                                const std::string& stage,
                                                                                const std::string& mode) const {
  return find_running(sessions, [&](const PtySession& s) {
    return s.task_id == task_id && s.stage == stage && s.mode == mode;
  });
}

}  // namespace quorvel::state
