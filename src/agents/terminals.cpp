/*
 * Drives terminals through the one session registry in the application state. The calls that act
 * on a session go through with_session, which holds the registry lock while it looks up the id and
 * runs the action; input and resize take the session's writer or master lock inside that, so the
 * lock order is registry first. Starting a run terminal is the long path: it checks the task,
 * looks for a running terminal, spawns one with the registry unlocked, then looks again and
 * registers it under a single lock. A poisoned registry comes back as an error result.
 */
#include "agents/terminals.hpp"

#include <algorithm>
#include <thread>

#include "agents/feedback.hpp"
#include "agents/launch_terminal.hpp"
#include "agents/run_terminal.hpp"
#include "observability/sentry.hpp"
#include "platform/shell/shell.hpp"
#include "scanner/scanner.hpp"
#include "state/abort.hpp"
#include "state/app_state.hpp"
#include "tasks/state_json.hpp"
#include "tasks/task_helpers.hpp"
#include "tasks/task_ids.hpp"
#include "util/base64.hpp"
#include "worktree/git.hpp"
#include "worktree/paths.hpp"

namespace quorvel::agents {

namespace fs = std::filesystem;

namespace {

std::string manager_lock_error() { return std::string("Failed to lock PTY manager: ") + platform::kPoisonedLockCause; }

// The task's worktree when its record names one under the repository's worktree folder that
// exists, else the repository root.
fs::path working_dir_of(const fs::path& repo, const std::optional<std::string>& recorded) {
  auto checked = worktree::recorded_worktree_path(repo, recorded);
  return worktree::resolve_working_dir(repo, checked ? std::optional<std::string>(checked->string()) : std::nullopt);
}

// Runs `fn(session)` on a registered session under the registry lock.
template <class Fn>
auto with_session(state::AppState& state, const std::string& session_id, Fn fn) -> decltype(fn(std::declval<state::PtySession&>())) {
  // The lock lasts until `fn` returns, so no other registry user can remove the session while `fn`
  // holds a reference to it. In return, `fn` must not lock the registry again, and whatever it
  // waits for keeps calls on other sessions waiting too.
  auto registry = state.pty_manager.lock();
  if (registry.poisoned()) return fail(manager_lock_error());
  auto session = registry->get_mut(session_id);
  if (!session) return fail(session.error());
  return fn(**session);
}

// Runs `fn(writer)` under the session's writer lock ("Failed to lock PTY writer: {}").
template <class Fn>
Status with_writer(state::PtySession& session, Fn fn) {
  if (!session.writer) return fail(std::string("Failed to lock PTY writer: no terminal input"));
  // Two results are nested here: the outer one fails when the writer lock cannot be had, the inner
  // one is the Status of `fn`. Both have to be unpacked, or a failed write would pass as success.
  auto r = session.writer->with(state::kWriterLockName, fn);
  if (!r) return fail(r.error());
  return *r;
}

// True for an empty string as well, since all_of over nothing holds. The range from '\t' to '\r'
// is bytes 9 to 13, so tabs and line breaks count; a UTF-8 no-break space (C2 A0) does not.
bool is_blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

}  // namespace

Status abort_stage(const std::string& session_id, platform::shell::AppHandle& app) {
  // Recorded before the lookup, so a request for an unknown session leaves a breadcrumb too.
  observability::sentry::record_breadcrumb("pty", "abort_stage: " + session_id);
  return with_session(app.state(), session_id, [](state::PtySession& s) { return state::abort_session(s); });
}

Status pty_write(const std::string& session_id, const std::string& data, state::AppState& state) {
  return with_session(state, session_id, [&](state::PtySession& s) {
    return with_writer(s, [&](platform::PtyWriter& w) -> Status {
      if (auto r = w.write_all(data); !r) return fail("Failed to write to PTY: " + r.error());
      if (auto r = w.flush(); !r) return fail("Failed to flush PTY: " + r.error());
      return ok();
    });
  });
}

Status pty_resize(const std::string& session_id, std::uint16_t cols, std::uint16_t rows, state::AppState& state) {
  return with_session(state, session_id, [&](state::PtySession& s) -> Status {
    if (!s.master) return fail(std::string("Failed to lock PTY master: no terminal"));
    auto r = s.master->with(state::kMasterLockName, [&](platform::PtyMaster& m) -> Status {
      // The order turns round here: callers pass columns first, TerminalSize takes rows first. A
      // call with cols 120 and rows 30 becomes TerminalSize{30, 120}; both are 16-bit numbers, so
      // the compiler would not notice a swap.
      if (auto resized = m.resize(platform::TerminalSize{rows, cols}); !resized)
        return fail("Failed to resize PTY: " + resized.error());
      return ok();
    });
    if (!r) return fail(r.error());
    return *r;
  });
}

Status interject_stage(const std::string& session_id, const std::string& message, state::AppState& state) {
  // Blank once cleaned counts as blank: a paste of nothing followed by Enter would only submit
  // whatever the agent's input already holds.
  if (is_blank(agents::clean_pasted_text(message))) return fail("Message cannot be empty");
  return with_session(state, session_id, [&](state::PtySession& s) -> Status {
    // The paste comes first because only a message that reached the terminal may clear
    // stall_error; when the write fails, the session keeps its stall.
    QV_TRY(with_writer(s, [&](platform::PtyWriter& w) -> Status {
      if (auto r = agents::write_pty_feedback(w, message, agents::kFeedbackPause); !r)
        return fail("Failed to write to PTY: " + r.error());
      return ok();
    }));
    // The builder spoke to the agent: it works again, as the page shows it.
    s.stall_error.reset();
    return ok();
  });
}

Result<std::vector<state::PtySessionInfo>> list_pty_sessions(state::AppState& state) {
  auto registry = state.pty_manager.lock();
  if (registry.poisoned()) return fail(manager_lock_error());
  // Start reservations sit in the registry beside real sessions and are skipped, so the list can
  // be empty while the registry is not.
  std::vector<state::PtySessionInfo> out;
  for (const auto& [_, s] : registry->sessions)
    if (!is_start_reservation(s)) out.push_back(state::info_of(s));
  return out;
}

Result<std::string> replay_run_terminal(const std::string& session_id, state::AppState& state) {
  auto registry = state.pty_manager.lock();
  if (registry.poisoned()) return fail(manager_lock_error());
  auto session = registry->get(session_id);
  if (!session || !(*session)->scrollback) return std::string();
  // Encoded while the scrollback lock is held, so the bytes cannot change halfway. Base64 is
  // needed because terminal output may hold bytes that are not valid UTF-8, which a JSON string
  // cannot carry.
  auto history = (*session)->scrollback->with(state::kScrollbackLockName,
                                              [](std::string& bytes) { return util::base64_encode(bytes); });
  if (!history) return fail(history.error());
  return *history;
}

Result<StartStageResponse> start_run_terminal(const std::string& task_id, const std::string& command,
                                              std::shared_ptr<platform::shell::AppHandle> app) {
  state::AppState& state = app->state();
  // Noted before the project is read: a project switch meanwhile stops the terminal when it registers.
  auto generation = session_generation(state);
  if (!generation) return fail(generation.error());
  auto repo = state.get_repo_path();
  if (!repo) return fail(repo.error());
  // The id becomes a path below.
  if (auto valid = tasks::validate_task_id(task_id); !valid) return fail(valid.error());
  fs::path task_dir = *repo / ".quorvel" / "tasks" / task_id;
  // With an error code the check returns false instead of throwing, so a folder that cannot be
  // examined is reported as not found.
  std::error_code ec;
  if (!fs::is_directory(task_dir, ec)) return fail("Task directory not found: " + task_id);
  auto record = tasks::read_state_json(task_dir);
  if (!record) return fail(record.error());
  if (Status open = tasks::refuse_closed_task(task_id, *record, "start a run terminal"); !open) return fail(open.error());
  // A task that works in a worktree runs its command there or nowhere: in the repository root it
  // would run the base branch's code and write into the builder's own checkout.
  if (record->worktree_path && !worktree::live_worktree(*repo, record->worktree_path))
    return fail("The task's worktree " + *record->worktree_path +
                " is gone: start the task's stage again to make it anew, then start the run terminal");
  fs::path cwd = working_dir_of(*repo, record->worktree_path);

  {
    // This lookup has its own block so that the lock is released before the spawn. When a terminal
    // already runs, `command` is ignored: asking for "npm test" while "npm run dev" is running
    // returns the id of the latter and announces nothing.
    auto registry = state.pty_manager.lock();
    if (registry.poisoned()) return fail(manager_lock_error());
    if (auto running = registry->find_run_session_for_task(task_id)) return StartStageResponse{*running, task_id};
  }

  auto session = agents::spawn_command_pty(app, cwd.string(), task_id, command);
  if (!session) return fail(session.error());
  // Copied now because the session is moved into the registry below, while the event and the
  // answer still need its id.
  std::string session_id = session->id;
  session->generation = *generation;
  {
    // The second lookup and the insert share one hold of the lock, so no other start can register
    // between them. Until the insert, the spawned terminal belongs to this function alone, which
    // is why the early returns before it abort the session first.
    auto registry = state.pty_manager.lock();
    if (registry.poisoned()) {
      (void)state::abort_session(*session);
      return fail(manager_lock_error());
    }
    // Two overlapping starts for one task: the first registered terminal wins, the other stops.
    if (auto running = registry->find_run_session_for_task(task_id)) {
      (void)state::abort_session(*session);
      return StartStageResponse{*running, task_id};
    }
    if (auto inserted = registry->insert(std::move(*session)); !inserted) return fail(inserted.error());
  }
  (void)app->emit("quorvel:run-terminal-started",
                  nlohmann::json{{"command", command}, {"sessionId", session_id}, {"taskId", task_id}});
  // The event went out after the registry was unlocked and its result is dropped: the terminal is
  // registered by then, and the caller gets its id either way.
  return StartStageResponse{session_id, task_id};
}

Result<std::optional<std::string>> suggest_run_command(const std::string& task_id, platform::shell::AppHandle& app) {
  auto repo = app.state().get_repo_path();
  if (!repo) return fail(repo.error());
  fs::path dir = *repo;
  // From here on a failure is no error: an invalid id, a missing folder or an unreadable record
  // each leave `dir` at the repository root. Only a missing repository path fails the call.
  if (tasks::validate_task_id(task_id)) {
    fs::path task_dir = *repo / ".quorvel" / "tasks" / task_id;
    std::error_code ec;
    if (fs::is_directory(task_dir, ec)) {
      if (auto record = tasks::read_state_json(task_dir)) dir = working_dir_of(*repo, record->worktree_path);
    }
  }
  return scanner::detect_run_command(dir);
}

}  // namespace quorvel::agents
