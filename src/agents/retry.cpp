/*
 * Gives a failed session another attempt, or decides that it gets none. run_retry_step puts the
 * task's state.json to the gate, then retry_now sleeps, has stopped_during_pause look at the
 * registry and the gate once more, and only then swaps the old registry entry for a newly spawned
 * session. The failed session stays listed through the pause because its entry is how a stop made
 * meanwhile is noticed. The registry lock is taken in short separate blocks and is not held during
 * the sleep, the spawn or the state.json write.
 */
#include "agents/retry.hpp"

#include <cstdio>
#include <thread>

#include "agents/reader.hpp"
#include "agents/spawn_stage.hpp"
#include "observability/log.hpp"
#include "observability/sentry.hpp"
#include "platform/shell/shell.hpp"
#include "state/abort.hpp"
#include "state/app_state.hpp"
#include "state/timing.hpp"
#include "state/track.hpp"
#include "tasks/task_ids.hpp"

namespace quorvel::agents {

namespace fs = std::filesystem;

namespace {

// Counted in units of the timing settings' retry_backoff_unit, so the real length of the pause
// scales with that setting.
constexpr std::uint64_t kMaxBackoffUnits = 8;

// state.json as the gate reads it; none (and a warning) when it cannot be read, which allows
// the retry.
std::optional<tasks::StateJson> read_for_gate(const RetryStepArgs& a) {
  // A session without a project is turned into a failed Result, so it takes the same warning and
  // the same fail-open path as a folder that cannot be resolved.
  Result<fs::path> tasks_path = a.project ? a.project->tasks_path() : Result<fs::path>(fail(state::kNoRepoPath));
  if (!tasks_path) {
    observability::log::warn(kPtyLogTarget, "[pty retry] could not resolve tasks path; failing open (allowing retry)",
              {{"session_id", a.session_id}, {"error", tasks_path.error()}});
    return std::nullopt;
  }
  // The id becomes a path component below, so it has to pass validation before it is joined to the
  // tasks folder.
  if (auto valid = tasks::validate_task_id(a.task_id); !valid) {
    observability::log::warn(kPtyLogTarget, "[pty retry] state.json read failed during gate check; failing open (allowing retry)",
              {{"session_id", a.session_id}, {"error", valid.error()}});
    return std::nullopt;
  }
  auto record = tasks::read_state_json(*tasks_path / a.task_id);
  if (!record) {
    observability::log::warn(kPtyLogTarget, "[pty retry] state.json read failed during gate check; failing open (allowing retry)",
              {{"session_id", a.session_id}, {"error", record.error()}});
    return std::nullopt;
  }
  return std::move(*record);
}

// Best effort: each early return leaves state.json as it was and the retry goes on regardless.
// Only a failed write is reported.
void record_retry_in_state(const RetryStepArgs& a, const std::string& new_session_id, std::uint32_t new_attempt) {
  // Only a stage agent's retry is the task's business (see session_kind).
  if (!a.context || session_kind(a.context->stage) != SessionKind::StageAgent) return;
  if (!tasks::validate_task_id(a.task_id)) return;
  if (!a.project) return;
  auto tasks_path = a.project->tasks_path();
  if (!tasks_path) return;
  fs::path dir = *tasks_path / a.task_id;
  // Held from the read to the write, so that no other holder of this lock can change the record in
  // between and have its change overwritten.
  state::TaskLock lock = own_task_lock(*a.project, a.task_id);
  std::unique_lock lk(lock);
  auto record = tasks::read_state_json(dir);
  if (!record) return;
  std::string now = tasks::now_timestamp();
  record->updated_at = now;
  record->events.push_back(nlohmann::json{{"type", "agent_retry"},
                                          {"timestamp", now},
                                          {"original_session_id", a.session_id},
                                          {"original_exit_code", a.exit_code},
                                          {"new_session_id", new_session_id},
                                          {"retry_count", new_attempt},
                                          {"timed_out", a.timed_out}});
  if (auto written = tasks::write_state_json(dir, *record); !written)
    observability::sentry::report_error("pty.agent_retry.write_state", written.error());
}

// Why nothing may start after the pause, or none. The gate ran before the pause; during it the
// failed session is still listed as running, so an Abort, a cancellation or a completion in that
// time succeeded and must not be undone by a new agent. Notes the registry's generation while the
// failed session is still listed: the next attempt belongs to the same project.
std::optional<std::string> stopped_during_pause(state::AppState& state, const RetryStepArgs& a,
                                                std::uint64_t& generation) {
  {
    // The inner block releases the registry before state.json is read, so file access does not
    // hold up other users of the registry.
    auto registry = state.pty_manager.lock();
    if (registry.poisoned()) return "reason=registry_unusable";
    auto it = registry->sessions.find(a.session_id);
    // A session that is gone and one that is listed with another status both count as aborted.
    if (it == registry->sessions.end() || it->second.status != state::SessionStatus::Running)
      return "reason=aborted";
    generation = registry->generation;
  }
  auto record = read_for_gate(a);
  // An unreadable state.json does not stop the retry here either; the registry check above has
  // already passed.
  if (!record) return std::nullopt;
  // Checked here because retry_gate_refusal looks at stages and events but not at the status of
  // the task as a whole.
  if (record->status == tasks::TaskStatus::Cancelled || record->status == tasks::TaskStatus::Completed ||
      record->status == tasks::TaskStatus::Archived)
    return "reason=task_" + std::string(record->status.text());
  return retry_gate_refusal(*record, a);
}

// Starts and registers the next attempt; true when it was registered.
bool retry_now(const RetryStepArgs& a, const state::RetryContext& context) {
  state::AppState& state = a.app->state();
  std::uint32_t new_attempt = a.retry_count + 1;  // below max_retries, so it cannot wrap
  std::fprintf(stderr, "[pty retry] session=%s exit_code=%u timed_out=%s, attempting retry %u/%u\n",
               a.session_id.c_str(), a.exit_code, a.timed_out ? "true" : "false", new_attempt, context.max_retries);

  auto t = state::timing();
  std::uint64_t units = retry_backoff_units(a.retry_count);
  std::fprintf(stderr, "[pty retry] backing off %llus before retry\n", static_cast<unsigned long long>(units));
  // Blocks the calling thread with no lock held, which leaves other threads free to stop the
  // session meanwhile.
  std::this_thread::sleep_for(t->retry_backoff_unit * static_cast<std::int64_t>(units));
  std::uint64_t generation = 0;
  if (auto stopped = stopped_during_pause(state, a, generation)) {
    std::fprintf(stderr, "[pty retry] session=%s not retried: stopped during the back-off (%s)\n", a.session_id.c_str(),
                 stopped->c_str());
    return false;
  }

  {
    // Must come after the check above, which needs the entry to still be there. If the spawn below
    // then fails, neither the old nor a new session is listed.
    auto registry = state.pty_manager.lock();
    if (!registry.poisoned()) registry->sessions.erase(a.session_id);
  }

  // The next attempt belongs to the failed one's project, whichever is open now.
  auto session = spawn_stage_pty(a.app, state::launch_from_retry(context, new_attempt), a.project);
  if (!session) {
    observability::log::error(kPtyLogTarget, "[pty retry] Failed to spawn retry", {{"error", session.error()}});
    return false;
  }
  // Copied now because the session is moved into the registry further down, while the id is still
  // needed for the last log line.
  std::string new_id = session->id;
  session->generation = generation;

  (void)a.app->emit("pty:retrying", nlohmann::json{{"sessionId", new_id},
                                                   {"taskId", a.task_id},
                                                   {"retryCount", new_attempt},
                                                   {"previousSessionId", a.session_id}});
  // Done before the registry is locked again, so this function does not hold the registry lock
  // while waiting for the task lock.
  record_retry_in_state(a, new_id, new_attempt);

  auto registry = state.pty_manager.lock();
  if (registry.poisoned()) {
    // Nothing could find it again: stop it rather than leave it running unregistered.
    (void)state::abort_session(*session);
    return false;
  }
  if (auto inserted = registry->insert(std::move(*session)); !inserted) {
    observability::log::warn(kPtyLogTarget, "[pty retry] Retry not registered", {{"error", inserted.error()}});
    return false;
  }
  std::fprintf(stderr, "[pty retry] Retry session spawned: %s\n", new_id.c_str());
  state::track_from_state(state, "agent.retried",
                              {{"task_id", a.task_id},
                               {"retry_count", new_attempt},
                               {"exit_code", a.exit_code},
                               {"timed_out", a.timed_out}});
  return true;
}

}  // namespace

// The first ground that applies is the one reported: the stage's own status, then the task having
// moved to another stage, then events later than this session's start. A task without a stages
// map, or without an entry for this stage, passes the first check.
std::optional<std::string> retry_gate_refusal(const tasks::StateJson& state, const RetryStepArgs& a) {
  // One arm is a temporary, so the conditional yields a copy; binding it to a const reference
  // keeps that copy alive until the function returns.
  const std::string& stage = a.context ? a.context->stage : std::string();
  if (state.stages) {
    auto it = state.stages->find(stage);
    if (it != state.stages->end() && it->second.status != tasks::StageStatus::InProgress &&
        it->second.status != tasks::StageStatus::Failed)
      return "reason=stage_status_" + std::string(tasks::display_name(it->second.status)) + " stage=" + stage;
  }
  if (state.stage != stage) return "reason=stage_drift task_stage=" + state.stage + " session_stage=" + stage;
  for (const auto& event : state.events) {
    std::string type = event_text(event, "type");
    std::string timestamp = event_text(event, "timestamp");
    // Timestamps are compared as text, which gives time order only while both sides use the same
    // fixed-width format. An event with exactly the start time does not count as later.
    if (type == "stage_work_complete" && event_text(event, "stage") == stage && timestamp > a.started_at)
      return "reason=work_complete stage=" + event_text(event, "stage");
    if (type == "stage_agent_started") {
      std::string other = event_text(event, "session_id");
      // The session's own start event is excluded by its id, so only a different session started
      // later supersedes it.
      if (other != a.session_id && timestamp > a.started_at) return "reason=superseded newer_session=" + other;
    }
  }
  return std::nullopt;
}

std::uint64_t retry_backoff_units(std::uint32_t retry_count) {
  // 2^(n+1) overflows long before it matters: anything from 2^3 on is capped.
  if (retry_count >= 2) return kMaxBackoffUnits;
  // Only 0 and 1 get this far: 1 << 1 gives 2 units and 1 << 2 gives 4. From a count of 2 on, the
  // pause is 8.
  return std::min<std::uint64_t>(std::uint64_t{1} << (retry_count + 1), kMaxBackoffUnits);
}

// The gate runs before the back-off so that a stale session is turned down without waiting;
// retry_now repeats it after the pause.
bool run_retry_step(const RetryStepArgs& a) {
  state::AppState& state = a.app->state();
  bool registered = false;
  if (a.context) {
    bool allowed = true;
    if (auto record = read_for_gate(a)) {
      if (auto refusal = retry_gate_refusal(*record, a)) {
        std::fprintf(stderr, "[pty retry] should_retry=false session=%s %s\n", a.session_id.c_str(), refusal->c_str());
        std::fprintf(stderr, "[pty retry] session=%s skipped: stale stage agent (stage drift / work complete / superseded)\n",
                     a.session_id.c_str());
        allowed = false;
      }
    }
    // With max_retries at 3, counts 0, 1 and 2 lead to attempts 1, 2 and 3, and a count of 3 stops
    // here.
    if (allowed && a.retry_count < a.context->max_retries) registered = retry_now(a, *a.context);
  }
  // Reached for a gate refusal, a stop during the pause or a failed spawn as well as for a used-up
  // limit. A count of 0 is the first run, which had no retries to exhaust.
  if (!registered && a.retry_count != 0)
    state::track_from_state(state, "agent.retry_exhausted",
                                {{"task_id", a.task_id}, {"total_retries", a.retry_count}, {"exit_code", a.exit_code}});
  return registered;
}

}  // namespace quorvel::agents
