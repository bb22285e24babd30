#include "onboarding/extraction_run.hpp"

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "util/file_text.hpp"
#include "util/project_dirs.hpp"

namespace quorvel::onboarding {

namespace fs = std::filesystem;

namespace {

std::atomic<std::int64_t> g_monitor_interval_ms{2000};

// Runs whose completion monitor has not yet settled them, keyed by status file and session id. A
// run's session can leave the registry up to one monitor interval before its monitor looks; a
// status read in that gap must leave the run to the monitor, or the monitor would find it settled
// and stop without handing on what the run left behind (the starter items).
class WatchedRuns {
 public:
  static std::string key(const fs::path& file, const std::string& session_id) {
    return file.string() + '\n' + session_id;
  }
  void add(const std::string& key) {
    std::lock_guard lock(mu_);
    keys_.insert(key);
  }
  void remove(const std::string& key) {
    std::lock_guard lock(mu_);
    keys_.erase(key);
  }
  bool contains(const std::string& key) {
    std::lock_guard lock(mu_);
    return keys_.contains(key);
  }

 private:
  std::mutex mu_;
  std::set<std::string> keys_;
};

WatchedRuns& watched_runs() {
  // Never destroyed: a detached monitor can still unwatch its run while the program's statics are
  // torn down at exit.
  static auto* runs = new WatchedRuns;
  return *runs;
}

}  // namespace

const ExtractionKind& profile_kind() {
  static const ExtractionKind kind{
      .dir = "project-profile",
      .label = "project-profile-extraction",
      .prompt_name = "project-profile-extractor",
      .event = "quorvel:profile-extraction-status-changed",
      .already_running = "Project setup is already running",
      .no_output = "Project setup did not produce a profile",
      .interrupted = "Project setup was interrupted",
      .creates_dir = true,
      .still_default = is_default_profile,
      .writable = {".quorvel/project.md", ".quorvel/project-profile/starter-tasks.json",
                   ".quorvel/project-profile/worktree-assets.json"},
      .warn_start = "Warning: failed to write profile status: ",
      .warn_monitor = "Warning: failed to update profile status: ",
      .warn_stale = "Warning: failed to update stale profile status: ",
      .write_error = "Failed to write project-profile status.json: ",
      .create_error = "Failed to create project-profile dir: ",
  };
  return kind;
}

const ExtractionKind& design_kind() {
  static const ExtractionKind kind{
      .dir = "design-system",
      .label = "design-system-extraction",
      .prompt_name = "design-system-extractor",
      .event = "quorvel:extraction-status-changed",
      .already_running = "Design system extraction is already running",
      .no_output = "Extraction did not produce output",
      .interrupted = "Extraction was interrupted",
      .creates_dir = false,
      .still_default = is_default_template,
      .writable = {".quorvel/design-system/design-system.md", ".quorvel/design-system/design-tokens.json"},
      .warn_start = "Warning: failed to write extraction status: ",
      .warn_monitor = "Warning: failed to update extraction status: ",
      .warn_stale = "Warning: failed to update stale extraction status: ",
      .write_error = "Failed to write extraction status.json: ",
      .create_error = "",
  };
  return kind;
}

fs::path status_file(const fs::path& quorvel_dir, const ExtractionKind& kind) {
  return quorvel_dir / kind.dir / "status.json";
}

Status write_run_status(const fs::path& quorvel_dir, const ExtractionKind& kind, const ExtractionStatus& status) {
  if (kind.creates_dir) {
    if (Status made = util::create_dirs_below(quorvel_dir, quorvel_dir / kind.dir); !made)
      return fail(std::string(kind.create_error) + made.error());
  }
  if (auto written = write_status_file(status_file(quorvel_dir, kind), status); !written)
    return fail(std::string(kind.write_error) + written.error());
  return ok();
}

void resolve_stale_running_status(ExtractionStatus& status, const fs::path& quorvel_dir, const ExtractionKind& kind) {
  if (kind.still_default(quorvel_dir)) {
    status.status = "failed";
    status.error = std::string(kind.interrupted);
  } else {
    status.status = "completed";
    status.error.reset();
  }
  status.completed_at = now_iso8601();
}

namespace {

// A run is in progress while its session is registered, and after that until its monitor has
// settled it.
Result<bool> run_in_progress(AgentHost& host, const fs::path& quorvel_dir, const ExtractionKind& kind,
                             const std::string& session_id) {
  QV_TRY_ASSIGN(bool registered, host.is_registered(session_id));
  return registered || watched_runs().contains(WatchedRuns::key(status_file(quorvel_dir, kind), session_id));
}

}  // namespace

Status check_not_running(AgentHost& host, const fs::path& quorvel_dir, const ExtractionKind& kind) {
  ExtractionStatus current = read_status_file(status_file(quorvel_dir, kind));
  if (current.status != "running" || !current.session_id) return ok();
  QV_TRY_ASSIGN(bool live, run_in_progress(host, quorvel_dir, kind, *current.session_id));
  if (live) return fail(std::string(kind.already_running));
  return ok();
}

Status check_free_slot(AgentHost& host) {
  const std::uint32_t limit = host.session_limit();
  QV_TRY_ASSIGN(std::uint32_t running, host.running_sessions());
  if (running >= limit)
    return fail("All agent slots busy (" + std::to_string(running) + "/" + std::to_string(limit) + "). Retry later.");
  return ok();
}

state::StageLaunch extraction_launch(AgentHost& host, const fs::path& repo, const ExtractionKind& kind,
                                   std::string prompt, std::string system_prompt) {
  auto [model, effort] = host.model_and_effort(kind.prompt_name);
  state::StageLaunch launch;
  launch.cwd = repo.string();
  launch.task_id = std::string(kind.label);
  launch.stage = std::string(kind.label);
  launch.prompt = std::move(prompt);
  launch.system_prompt = std::move(system_prompt);
  // Every tool use not allowed below is refused without asking: the agent cannot wait for an
  // answer, and the repository it reads may try to steer it.
  launch.permission_mode = "dontAsk";
  launch.max_turns = 200;
  launch.mcp_config = host.mcp_config();
  launch.print = state::PrintMode::Print;
  launch.retry_count = 0;
  launch.max_retries = 0;
  launch.model = model.value_or("sonnet");
  launch.effort = effort.value_or("medium");
  launch.dynamic_sections = state::DynamicSections::Exclude;
  launch.tools = std::vector<std::string>{"Read", "Glob", "Grep", "Write", "Edit"};
  // The agent CLI's edit rules cover every tool that writes a file.
  launch.allowed_tools = std::vector<std::string>{};
  for (const auto& path : kind.writable) launch.allowed_tools->push_back("Edit(" + path + ")");
  return launch;
}

Result<std::string> launch_run(AgentHost& host, const fs::path& quorvel_dir, const ExtractionKind& kind,
                               state::StageLaunch launch) {
  ExtractionStatus running;
  auto registered = host.launch(std::move(launch), [&](const std::string& session_id) {
    running = ExtractionStatus{"running", now_iso8601(), std::nullopt, std::nullopt, session_id};
    if (auto written = write_run_status(quorvel_dir, kind, running); !written)
      host.diagnostic(std::string(kind.warn_start) + written.error());
    host.emit(kind.event, status_changed_payload(running));
  });
  if (registered) return registered;
  if (running.session_id) {
    // Started, then refused by the registry (which ended it): the run is over, not running.
    ExtractionStatus failed = running;
    failed.status = "failed";
    failed.completed_at = now_iso8601();
    failed.error = registered.error();
    if (auto written = write_run_status(quorvel_dir, kind, failed); !written)
      host.diagnostic(std::string(kind.warn_start) + written.error());
    host.emit(kind.event, status_changed_payload(failed));
  }
  return registered;
}

std::chrono::milliseconds set_monitor_interval(std::chrono::milliseconds interval) {
  return std::chrono::milliseconds(g_monitor_interval_ms.exchange(interval.count()));
}

void spawn_completion_monitor(std::shared_ptr<AgentHost> host, std::string session_id, fs::path quorvel_dir,
                              const ExtractionKind& kind, OnSettled on_settled) {
  std::string watch_key = WatchedRuns::key(status_file(quorvel_dir, kind), session_id);
  watched_runs().add(watch_key);
  std::thread([host = std::move(host), session_id = std::move(session_id), quorvel_dir = std::move(quorvel_dir), &kind,
               on_settled = std::move(on_settled), watch_key = std::move(watch_key)] {
    struct Unwatch {
      const std::string& key;
      ~Unwatch() { watched_runs().remove(key); }
    } unwatch{watch_key};
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(g_monitor_interval_ms.load()));
      auto live = host->is_registered(session_id);
      if (!live || *live) continue;  // a poisoned registry is asked again later
      break;
    }
    ExtractionStatus current = read_status_file(status_file(quorvel_dir, kind));
    // Settled already, or a newer run has taken the status file over.
    if (current.status != "running" || current.session_id != session_id) return;
    ExtractionStatus settled{"completed", current.started_at, now_iso8601(), std::nullopt, session_id};
    if (kind.still_default(quorvel_dir)) {
      settled.status = "failed";
      settled.error = std::string(kind.no_output);
    }
    // What the run leaves behind is handed on before the status says so: a program killed in
    // between leaves "running", which the next status read settles, and nothing half-recorded.
    if (on_settled) on_settled(settled);
    if (auto written = write_run_status(quorvel_dir, kind, settled); !written)
      host->diagnostic(std::string(kind.warn_monitor) + written.error());
    host->emit(kind.event, status_changed_payload(settled));
  }).detach();
}

Result<ExtractionStatus> get_run_status(AgentHost& host, const ExtractionKind& kind, const OnSettled& on_settled) {
  QV_TRY_ASSIGN(fs::path repo, host.repo());
  const fs::path quorvel_dir = repo / ".quorvel";
  ExtractionStatus status = read_status_file(status_file(quorvel_dir, kind));
  if (status.status != "running" || !status.session_id) return status;
  QV_TRY_ASSIGN(bool live, run_in_progress(host, quorvel_dir, kind, *status.session_id));
  if (live) return status;
  resolve_stale_running_status(status, quorvel_dir, kind);
  // A run lost with a killed program still leaves what its agent wrote: handed on before the
  // status says the run is over, as the monitor does.
  if (on_settled) on_settled(status);
  if (auto written = write_run_status(quorvel_dir, kind, status); !written)
    host.diagnostic(std::string(kind.warn_stale) + written.error());
  return status;
}

}  // namespace quorvel::onboarding
