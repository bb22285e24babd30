#include "agents/reader.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>

#include "agents/retry.hpp"
#include "agents/stall_watch.hpp"
#include "observability/log.hpp"
#include "observability/sentry.hpp"
#include "platform/private_files.hpp"
#include "platform/shell/shell.hpp"
#include "state/app_state.hpp"
#include "state/track.hpp"
#include "tasks/task_files.hpp"
#include "tasks/task_ids.hpp"
#include "util/time.hpp"

namespace quorvel::agents {

SessionKind session_kind(std::string_view stage_label) {
  if (tasks::stage_index(stage_label)) return SessionKind::StageAgent;
  if (stage_label == state::kRunStage) return SessionKind::RunTerminal;
  return SessionKind::Other;
}

namespace fs = std::filesystem;

namespace {

// How long the agent's terminal stays quiet before its screen counts as drawn.
constexpr auto kStallQuiet = std::chrono::milliseconds(150);

bool is_completion_event(const std::string& type) {
  return type == "scope_approved" || type == "phase_completed" || type == "task_completed" ||
         type == "revision_completed" || type == "stage_work_complete";
}

ExitReason reason_from_flags(bool aborted, bool timed_out, std::uint32_t exit_code) {
  if (aborted) return ExitReason::Aborted;
  if (timed_out) return ExitReason::TimedOut;
  if (exit_code != 0) return ExitReason::Crashed;
  return ExitReason::Completed;
}

// The task directory of a session that belongs to a task (a stage agent or a run terminal), in
// the project the session was started in. Chats, builds and the other kinds carry identifiers of
// their own in the task id's place: those never lead to a task's record, even when one happens to
// equal a task's id (or is no id at all).
std::optional<fs::path> task_dir_of(const ReaderArgs& a, SessionKind kind) {
  if (kind == SessionKind::Other) return std::nullopt;
  if (!tasks::validate_task_id(a.task_id)) return std::nullopt;
  if (!a.project) return std::nullopt;
  auto tasks_path = a.project->tasks_path();
  if (!tasks_path) return std::nullopt;
  return *tasks_path / a.task_id;
}

std::optional<std::int64_t> duration_seconds(const std::string& started_at) {
  auto start = util::parse_rfc3339(started_at);
  if (!start) return std::nullopt;
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(util::elapsed(*start, util::now())).count();
  if (secs < 0) return std::nullopt;
  return secs;
}

// Records the end in state.json under the task's lock, so an MCP tool's change made meanwhile is
// not overwritten.
void record_exit_in_state(const state::ProjectFolder& project, const fs::path& dir, const std::string& task_id,
                          const std::string& session_id, bool aborted, bool timed_out, std::uint32_t exit_code) {
  state::TaskLock lock = own_task_lock(project, task_id);
  std::unique_lock lk(lock);
  auto record = tasks::read_state_json(dir);
  if (!record) return;
  std::string now = tasks::now_timestamp();
  record->updated_at = now;
  if (!aborted && exit_code != 0 && record->stages) {
    auto it = record->stages->find(record->stage);
    if (it != record->stages->end() && it->second.status == tasks::StageStatus::InProgress)
      tasks::get_stage_mut(*record, record->stage).status = tasks::StageStatus::Failed;
  }
  record->events.push_back(nlohmann::json{{"type", "agent_exited"},
                                          {"timestamp", now},
                                          {"session_id", session_id},
                                          {"exit_code", exit_code},
                                          {"timed_out", timed_out}});
  if (auto written = tasks::write_state_json(dir, *record); !written)
    observability::sentry::report_error("pty.agent_exited.write_state", written.error());
}

void end_session(const ReaderArgs& a, bool aborted, bool timed_out, std::uint32_t exit_code) {
  state::AppState& state = a.app->state();
  const SessionKind kind = session_kind(a.stage);
  auto dir = task_dir_of(a, kind);

  ExitReason reason = reason_from_flags(aborted, timed_out, exit_code);
  if (dir) {
    if (auto record = tasks::read_state_json(*dir))
      reason = classify_exit_reason(*record, a.started_at, aborted, timed_out, exit_code);
  }

  (void)a.app->emit("pty:exit", nlohmann::json{{"sessionId", a.session_id},
                                               {"exitCode", exit_code},
                                               {"taskId", a.task_id},
                                               {"stage", a.stage},
                                               {"reason", to_string(reason)}});

  nlohmann::json props{{"task_id", a.task_id},
                       {"stage", a.stage},
                       {"exit_reason", to_string(reason)},
                       {"session_id", a.session_id}};
  if (auto secs = duration_seconds(a.started_at)) props["duration_seconds"] = *secs;
  state::track_from_state(state, "agent.exit", props);

  // Only a stage agent records its end in the task's record; run terminals never write it.
  if (kind == SessionKind::StageAgent && dir)
    record_exit_in_state(*a.project, *dir, a.task_id, a.session_id, aborted, timed_out, exit_code);

  auto registry = state.pty_manager.lock();
  if (registry.poisoned())
    observability::log::error(kPtyLogTarget, "Failed to lock PTY manager for session cleanup",
               {{"session_id", a.session_id}, {"error", platform::kPoisonedLockCause}});
  else
    registry->sessions.erase(a.session_id);
  if (a.stage == state::kChatStage) {
    // Live here while another agent of the chat still runs (a resume started as this one ended).
    const bool still_live = !registry.poisoned() && std::ranges::any_of(registry->sessions, [&](const auto& entry) {
      const state::PtySession& s = entry.second;
      return s.task_id == a.task_id && s.stage == state::kChatStage && s.status == state::SessionStatus::Running;
    });
    auto presence = state.presence.lock();
    if (!still_live && !presence.poisoned() && *presence) (*presence)->remove_active_chat(a.task_id);
    return;
  }
  if (kind == SessionKind::Other) return;
  // The task stays worked on here while another of its stage agents runs: a stage's agent stopped
  // as the next stage starts often ends after the next one has begun. The check and the removal
  // are made under the registry's lock, so a start cannot slip in between.
  if (!registry.poisoned() && registry->find_by_task_id(a.task_id)) return;
  auto presence = state.presence.lock();
  if (!presence.poisoned() && *presence) (*presence)->remove_active_task(a.task_id);
}

}  // namespace

state::TaskLock own_task_lock(const state::ProjectFolder& project, const std::string& task_id) {
  return state::TaskLock(
      [project, task_id]() -> Result<fs::path> {
        QV_TRY(tasks::validate_task_id(task_id));
        QV_TRY_ASSIGN(const fs::path repo, project.repo_path());
        return state::task_lock_file(repo / ".quorvel", task_id);
      },
      [project, task_id] {
        auto tasks_path = project.tasks_path();
        if (!tasks_path || !tasks::validate_task_id(task_id)) return;
        if (auto done = tasks::finish_interrupted_task_change(*tasks_path / task_id); !done)
          observability::log::warn(kPtyLogTarget, "Could not finish a task change that was interrupted",
                                   {{"task_id", task_id}, {"error", done.error()}});
      });
}

std::string event_text(const nlohmann::json& event, const char* key) {
  if (!event.is_object()) return {};
  auto it = event.find(key);
  return it != event.end() && it->is_string() ? it->get<std::string>() : std::string();
}

const char* to_string(ExitReason reason) {
  switch (reason) {
    case ExitReason::Completed:
      return "completed";
    case ExitReason::Aborted:
      return "aborted";
    case ExitReason::TimedOut:
      return "timedOut";
    case ExitReason::Crashed:
      return "crashed";
  }
  return "crashed";
}

ExitReason classify_exit_reason(const tasks::StateJson& state, std::string_view started_at, bool aborted,
                                bool timed_out, std::uint32_t exit_code) {
  for (const auto& event : state.events) {
    if (!is_completion_event(event_text(event, "type"))) continue;
    if (event_text(event, "timestamp") >= started_at) return ExitReason::Completed;
  }
  return reason_from_flags(aborted, timed_out, exit_code);
}

void append_scrollback(std::string& buffer, std::string_view chunk, std::size_t limit) {
  buffer.append(chunk);
  if (buffer.size() > limit) buffer.erase(0, buffer.size() - limit);
}

void read_pty_output(ReaderArgs a) {
  std::array<char, kReadChunk> buffer;
  // A stage agent that stops on a model failure keeps running and waits: its error line on the
  // screen is the only sign.
  std::optional<StallMonitor> stalls;
  if (session_kind(a.stage) == SessionKind::StageAgent) {
    stalls.emplace(kStallQuiet, [app = a.app, task_id = a.task_id, session_id = a.session_id, stage = a.stage](std::string error) {
      report_agent_stall(app, task_id, session_id, stage, std::move(error));
    });
  }
  for (;;) {
    auto n = a.reader.read(buffer);
    if (!n) {
      observability::log::error(kPtyLogTarget, "PTY read error", {{"session_id", a.session_id}, {"error", n.error()}});
      break;
    }
    if (*n == 0) break;
    std::string_view chunk(buffer.data(), *n);
    (void)a.app->emit_output("pty:output", a.session_id, chunk);
    if (stalls) {
      const auto size = a.master.size().value_or(platform::TerminalSize{});
      stalls->feed(chunk, size.rows, size.cols);
    }
    if (a.scrollback) {
      auto history = a.scrollback->lock();
      if (!history.poisoned()) append_scrollback(*history, chunk, kScrollbackLimit);
    }
  }

  stalls.reset();

  std::uint32_t exit_code = 1;
  if (auto waited = a.child->wait()) {
    exit_code = *waited;
  } else {
    observability::log::error(kPtyLogTarget, "Failed to wait for child process", {{"session_id", a.session_id}, {"error", waited.error()}});
  }
  std::fprintf(stderr, "[pty reader] session=%s child exited with code=%u\n", a.session_id.c_str(), exit_code);
  // A child can end before its starter has registered it (a retry records itself first): its end
  // waits for that, so nothing is reported before the start, and no ended session is registered.
  if (a.registered) (void)a.registered->wait();
  a.private_file.reset();  // the agent is gone: so is its MCP configuration

  // Setting the flag stops a running watchdog; an abort after this read no longer counts.
  bool aborted = a.aborted_flag->exchange(true);
  bool timed_out = a.timed_out_flag->load();

  if (!aborted && exit_code != 0 && exit_code != 2) {
    RetryStepArgs retry{a.session_id, a.task_id, a.started_at, a.app, exit_code, timed_out, a.retry_count,
                        a.retry_context, a.project};
    if (run_retry_step(retry)) return;
  }
  end_session(a, aborted, timed_out, exit_code);
}

Status start_reader_thread(ReaderArgs args) {
  try {
    std::thread([args = std::move(args)]() mutable { read_pty_output(std::move(args)); }).detach();
  } catch (const std::system_error& e) {
    return fail(e.what());
  }
  return ok();
}

}  // namespace quorvel::agents
