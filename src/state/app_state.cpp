/*
 * Keeps the state shared across the process and the operations on it, each entry point taking the
 * lock of the field it needs for a short time. Project paths are derived from one stored folder
 * whose identity is compared again whenever a path is asked for. Waiting tool calls follow a
 * register, then resolve or cancel path: registering stores the sending end of a one-shot channel
 * under a request id, and the other two take it out again. Stopping a task's sessions marks and
 * signals them under the registry lock, while their removal is left to the reader threads, so a
 * caller that needs them gone has to wait with the lock released.
 */
#include "state/app_state.hpp"

#include <chrono>
#include <thread>

#include "config/max_processes.hpp"
#include "state/task_sessions.hpp"
#include "state/timing.hpp"
#include "util/task_id.hpp"

namespace quorvel::state {

namespace {

// Stores the sending end under the request id and hands the receiving end to the caller. It has to
// run before the request can be answered, because resolve_pending fails for an id it does not
// find.
template <class T>
Result<platform::OneShotReceiver<T>> register_pending(platform::Guarded<PendingTable<T>>& table, const char* field,
                                                       const std::string& request_id) {
  auto [sender, receiver] = platform::make_oneshot<T>();
  auto stored = table.with(field, [&](PendingTable<T>& map) {
    // A second registration under the same id drops the earlier sender, so its waiter sees the
    // channel closed.
    map.insert_or_assign(request_id, std::move(sender));
  });
  if (!stored) return fail(stored.error());
  return std::move(receiver);
}

// Takes the sender out of the table and sends the answer through it, so one registration is
// answered at most once. A second answer for id "r1" finds no entry and fails with the missing
// prefix followed by "r1".
template <class T>
Status resolve_pending(platform::Guarded<PendingTable<T>>& table, const char* field, const std::string& request_id,
                       T response, const std::string& missing_prefix, const char* dropped) {
  auto outcome = table.with(field, [&](PendingTable<T>& map) -> Status {
    auto it = map.find(request_id);
    if (it == map.end()) return fail(missing_prefix + request_id);
    // Moved out before the erase, which destroys the map's element and makes the iterator invalid.
    platform::OneShotSender<T> sender = std::move(it->second);
    map.erase(it);
    // The entry is already gone when sending fails, so a retry reports a missing request instead
    // of a dropped receiver.
    if (!sender.send(std::move(response))) return fail(dropped);
    return ok();
  });
  // Two results are nested here: the outer one tells whether the table could be locked, the inner
  // one whether the answer was delivered.
  if (!outcome) return fail(outcome.error());
  return *outcome;
}

// Erasing the entry destroys its sender, so a receiver still waiting sees the channel closed. An
// unknown id changes nothing.
template <class T>
void cancel_pending(platform::Guarded<PendingTable<T>>& table, const std::string& request_id) {
  auto access = table.lock();
  if (access.poisoned()) return;
  access->erase(request_id);
}

// Finds or creates the lock object of an id. The table is locked for the lookup alone; the caller
// locks the returned object afterwards, so a long hold on one id does not block lookups of others.
template <class Map>
auto per_id_lock(platform::Guarded<Map>& table, const char* poisoned_text, const std::string& id) {
  auto access = table.lock();
  // Only an earlier fault inside these few instructions can poison the table: treat it as fatal.
  if (access.poisoned()) throw std::logic_error(poisoned_text);
  // A new id gets a null pointer here, which the next line replaces. Later calls with the same id
  // find that object and so share one lock.
  auto& slot = (*access)[id];
  if (!slot) slot = std::make_shared<typename Map::mapped_type::element_type>();
  // The return type is deduced as a value, so the shared pointer is copied while the table is
  // still locked.
  return slot;
}

}  // namespace

AppState::AppState() : state_writes_in_flight(std::make_shared<std::atomic<std::uint32_t>>(0)) {
  pty_manager.lock()->max_sessions = config::default_max_processes();
}

AppState::~AppState() = default;

std::string project_folder_gone(const std::filesystem::path& path) {
  return "The project folder " + path.string() +
         " was moved or deleted while it was open. Open the folder where it is now, or another project.";
}

// Reads the folder's identity afresh on each call and compares it with the stored one. When no
// identity was stored, the check is skipped and the path is returned as it is.
Result<std::filesystem::path> ProjectFolder::repo_path() const {
  if (folder && platform::folder_identity(path) != folder) return fail(project_folder_gone(path));
  return path;
}

Result<std::filesystem::path> ProjectFolder::tasks_path() const {
  QV_TRY_ASSIGN(const std::filesystem::path repo, repo_path());
  return repo / ".quorvel" / "tasks";
}

// Returns a copy made under the lock, without checking the folder's identity; that happens when
// the copy is asked for a path. The copy keeps naming the same project after set_repo_path stores
// another.
Result<ProjectFolder> AppState::get_project_folder() {
  auto r = repo_path_.with("repo_path", [](auto& p) -> Result<ProjectFolder> {
    if (!p) return fail(kNoRepoPath);
    return *p;
  });
  if (!r) return fail(r.error());
  return *r;
}

// The identity check works on the copy, after the repo_path lock has been released, so a slow file
// system does not hold up other users of that lock.
Result<std::filesystem::path> AppState::get_repo_path() {
  QV_TRY_ASSIGN(const ProjectFolder open, get_project_folder());
  return open.repo_path();
}

Status AppState::set_repo_path(std::filesystem::path path) {
  // Read before the path is moved away in the next statement, and outside the lock.
  auto folder = platform::folder_identity(path);
  return repo_path_.with("repo_path", [&](auto& p) { p = ProjectFolder{std::move(path), folder}; });
}

Status AppState::clear_repo_path() {
  return repo_path_.with("repo_path", [](auto& p) { p.reset(); });
}

Result<std::filesystem::path> AppState::get_quorvel_path() {
  auto repo = get_repo_path();
  if (!repo) return repo;
  return *repo / ".quorvel";
}

Result<std::filesystem::path> AppState::get_tasks_path() {
  auto repo = get_repo_path();
  if (!repo) return repo;
  return *repo / ".quorvel" / "tasks";
}

Result<std::optional<std::filesystem::path>> AppState::get_initial_path() {
  return initial_path_.with("initial_path", [](auto& p) { return p; });
}

Status AppState::set_initial_path(std::filesystem::path path) {
  return initial_path_.with("initial_path", [&](auto& p) { p = std::move(path); });
}

Status AppState::store_watcher(std::shared_ptr<void> watcher) {
  auto access = watcher_.lock();
  if (access.poisoned()) {
    watcher.reset();
    return fail(std::string("Failed to lock watcher: ") + platform::kPoisonedLockCause);
  }
  access->reset();  // the old watcher stops before the new one is stored
  *access = std::move(watcher);
  return ok();
}

Status AppState::clear_watcher() {
  // Declared outside the inner block so that the old watcher is released after the lock. A watcher
  // that takes time to stop then does not block has_watcher or store_watcher.
  std::shared_ptr<void> old;
  {
    auto access = watcher_.lock();
    if (access.poisoned()) return fail(std::string("Failed to lock watcher: ") + platform::kPoisonedLockCause);
    old = std::move(*access);
  }
  return ok();
}

bool AppState::has_watcher() {
  auto access = watcher_.lock();
  return static_cast<bool>(*access);
}

Status AppState::set_mcp_handle(state::McpServerHandle handle) {
  auto access = mcp_handle_.lock();
  if (access.poisoned()) return fail(std::string("Failed to lock mcp_handle: ") + platform::kPoisonedLockCause);
  access->reset();
  access->emplace(std::move(handle));
  return ok();
}

Result<std::uint16_t> AppState::get_mcp_port() {
  auto r = mcp_handle_.with("mcp_handle", [](auto& h) -> Result<std::uint16_t> {
    if (!h) return fail("MCP server not started");
    return h->port();
  });
  if (!r) return fail(r.error());
  return *r;
}

Result<std::string> AppState::get_mcp_token() {
  auto r = mcp_handle_.with("mcp_handle", [](auto& h) -> Result<std::string> {
    if (!h) return fail("MCP server not started");
    return h->token();
  });
  if (!r) return fail(r.error());
  return *r;
}

void AppState::set_task_lock_first_hold(std::function<void(const std::string& task_id)> hook) {
  task_lock_first_hold_ = std::move(hook);
}

// Does the work of per_id_lock for a lock built from two callbacks. Both capture this object, so a
// returned lock must not be used after the state is destroyed, even though its pointer is shared.
std::shared_ptr<TaskLock> AppState::task_lock(const std::string& task_id) {
  auto access = task_locks_.lock();
  // Only an earlier fault inside these few instructions can poison the table: treat it as fatal.
  if (access.poisoned()) throw std::logic_error("task_locks poisoned");
  auto& slot = (*access)[task_id];
  if (!slot) {
    // The lock is taken before a tool's handler has checked the id, so it may be any text an agent
    // sent: only a task id may become part of the lock file's path.
    slot = std::make_shared<TaskLock>(
        [this, task_id]() -> Result<std::filesystem::path> {
          // The path is worked out when the lock calls this, not when the lock object is created,
          // so it follows the project open at that moment.
          QV_TRY(util::validate_task_id(task_id));
          QV_TRY_ASSIGN(const std::filesystem::path quorvel, get_quorvel_path());
          return task_lock_file(quorvel, task_id);
        },
        [this, task_id] {
          // Reads the member at call time, so lock objects created before the hook was set still
          // run it.
          if (task_lock_first_hold_) task_lock_first_hold_(task_id);
        });
  }
  return slot;
}

std::shared_ptr<BlockingLock> AppState::chat_lock(const std::string& chat_id) {
  return per_id_lock(chat_locks_, "chat_locks poisoned", chat_id);
}

std::shared_ptr<BlockingLock> AppState::build_lock(const std::string& build_id) {
  return per_id_lock(build_locks_, "build_locks poisoned", build_id);
}

namespace {

// Shared body of the two kill operations: presence first (released), then the session registry,
// held while the matching running sessions are aborted.
template <class Match>
Result<std::vector<std::string>> kill_matching(AppState& state, const std::string& task_id, Match match) {
  {
    auto presence = state.presence.lock();
    // A missing or poisoned presence is passed over, since it must not keep the sessions from
    // being stopped.
    if (!presence.poisoned() && *presence) (*presence)->remove_active_task(task_id);
  }
  auto registry = state.pty_manager.lock();
  if (registry.poisoned()) return fail(std::string("Failed to lock PTY manager: ") + platform::kPoisonedLockCause);
  std::vector<std::string> ids;
  for (auto& [id, session] : registry->sessions)
    if (session.task_id == task_id && session.status == state::SessionStatus::Running && match(session))
      ids.push_back(id);
  // Aborting sets a session to Failed and sends SIGTERM but leaves it in the registry. A repeated
  // kill therefore no longer matches it, and returns ids only for sessions still running.
  for (auto& id : ids) {
    auto session = registry->get_mut(id);
    if (session) (void)state::abort_session(**session);
  }
  return ids;
}

// Nothing stopped is a success with an empty value, distinct from the error of a registry that
// could not be locked.
Result<std::optional<std::string>> first_stopped(Result<std::vector<std::string>> ids) {
  if (!ids) return fail(ids.error());
  if (ids->empty()) return std::optional<std::string>{};
  return std::optional<std::string>{ids->front()};
}

bool is_run_terminal(const state::PtySession& s) { return s.stage == state::kRunStage; }

}  // namespace

Result<std::optional<std::string>> AppState::kill_sessions_for_task(const std::string& task_id) {
  return first_stopped(kill_matching(*this, task_id, [](const state::PtySession&) { return true; }));
}

// Unlike kill_sessions_for_task, leaves sessions with the run stage label alone.
Result<std::optional<std::string>> kill_agent_sessions_for_task(AppState& state, const std::string& task_id) {
  return first_stopped(kill_matching(state, task_id, [](const state::PtySession& s) { return !is_run_terminal(s); }));
}

// Aborts the task's running sessions, then polls until their readers have removed them or the
// deadline passes. Reaching the deadline is not reported: the result names the first stopped
// session either way.
Result<std::optional<std::string>> stop_task_sessions_and_wait(AppState& state, const std::string& task_id) {
  QV_TRY_ASSIGN(const std::vector<std::string> stopped,
                kill_matching(state, task_id, [](const state::PtySession&) { return true; }));
  // An agent that ignores SIGTERM gets SIGKILL after the abort's delay; its reader ends soon after.
  const auto t = timing();
  // Both waits are added because they follow each other: with a kill delay of 3 s and a reader
  // wait of 2 s, polling would end after about 5 s.
  const auto deadline = std::chrono::steady_clock::now() + t->abort_kill_delay + t->exit_reader_wait;
  // Takes the registry lock anew for each check. Readers need that lock to remove their sessions,
  // so holding it through the wait would keep them from finishing.
  auto readers_done = [&] {
    auto registry = state.pty_manager.lock();
    if (registry.poisoned()) return true;
    for (const auto& id : stopped)
      if (registry->sessions.contains(id)) return false;
    return true;
  };
  // With nothing stopped the first check is already true, so there is no sleep.
  while (!readers_done() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (stopped.empty()) return std::optional<std::string>{};
  return std::optional<std::string>{stopped.front()};
}

// Run terminals are spared whatever stage is given. For stage "a" and running sessions labelled
// "a", "b" and the run stage, only "b" is aborted and returned.
Result<std::vector<std::string>> AppState::kill_cross_stage_sessions_for_task(const std::string& task_id,
                                                                               const std::string& stage) {
  return kill_matching(*this, task_id,
                       [&](const state::PtySession& s) { return s.stage != stage && !is_run_terminal(s); });
}

Result<platform::OneShotReceiver<ApprovalResponse>> AppState::register_approval(const std::string& request_id) {
  return register_pending(pending_approvals_, "pending_approvals", request_id);
}

Result<platform::OneShotReceiver<ProposalResponse>> AppState::register_proposal(const std::string& request_id) {
  return register_pending(pending_proposals_, "pending_proposals", request_id);
}

Result<platform::OneShotReceiver<MermaidValidationResponse>> AppState::register_mermaid_validation(
    const std::string& request_id) {
  return register_pending(pending_mermaid_validations_, "pending_mermaid_validations", request_id);
}

// Each kind of reply has its own table, so an approval id is not found by resolve_proposal, and
// equal ids of different kinds do not collide.
Status AppState::resolve_approval(const std::string& request_id, ApprovalResponse response) {
  return resolve_pending(pending_approvals_, "pending_approvals", request_id, std::move(response),
                         "No pending approval for request_id: ", "Approval receiver was dropped");
}

Status AppState::resolve_proposal(const std::string& request_id, ProposalResponse response) {
  return resolve_pending(pending_proposals_, "pending_proposals", request_id, std::move(response),
                         "No pending proposal for request_id: ", "Proposal receiver was dropped");
}

Status AppState::resolve_mermaid_validation(const std::string& request_id, MermaidValidationResponse response) {
  return resolve_pending(pending_mermaid_validations_, "pending_mermaid_validations", request_id, std::move(response),
                         "No pending mermaid validation for request_id: ", "Mermaid validation receiver was dropped");
}

// An answer that arrives after the cancel gets the "No pending approval" error from
// resolve_approval.
void AppState::cancel_approval(const std::string& request_id) { cancel_pending(pending_approvals_, request_id); }

void AppState::cancel_proposal(const std::string& request_id) { cancel_pending(pending_proposals_, request_id); }

void AppState::cancel_mermaid_validation(const std::string& request_id) {
  cancel_pending(pending_mermaid_validations_, request_id);
}

}  // namespace quorvel::state
