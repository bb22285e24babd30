#pragma once

// The bookkeeping both onboarding extractions share: start the extraction agent once (refusing a
// second start while the first one's session lives), keep the run's status file, watch the
// session until it has ended and settle the status, and settle a status left "running" by a run
// that no longer exists (a restart, a kill, a refused registration).
//
// The agents read a repository that may come from anyone, so they run with the file tools only
// (no shell, no web) and may write nothing but the files their run names.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "onboarding/extraction_status.hpp"
#include "state/launch.hpp"
#include "util/result.hpp"

namespace quorvel::onboarding {

// What the extractions need of the running program: its session registry, its agent launcher,
// its MCP server and its window's events. The command layer implements it over the application.
class AgentHost {
 public:
  virtual ~AgentHost() = default;

  // The open repository; "No repository path set. Open a repository first." when none.
  virtual Result<std::filesystem::path> repo() = 0;
  // Whether the registry holds the session. Error: "Failed to lock PTY manager: {}".
  virtual Result<bool> is_registered(const std::string& session_id) = 0;
  // Running sessions of every kind. Error: "Failed to lock PTY manager: {}".
  virtual Result<std::uint32_t> running_sessions() = 0;
  virtual std::uint32_t session_limit() = 0;
  virtual std::optional<state::McpConfigPayload> mcp_config() = 0;
  // Starts the agent, calls `started` with the new session's id, then registers the session. A
  // session the registry refuses is ended with its process group; its error is returned.
  virtual Result<std::string> launch(state::StageLaunch launch,
                                     const std::function<void(const std::string& session_id)>& started) = 0;
  // Model and effort from the front matter of a built-in agent prompt, each none when unnamed.
  virtual std::pair<std::optional<std::string>, std::optional<std::string>> model_and_effort(
      std::string_view prompt_name) = 0;
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
  // A line for standard error (warnings and notes that never fail the operation).
  virtual void diagnostic(const std::string& line) = 0;
};

// Everything that differs between the two extractions.
struct ExtractionKind {
  std::string_view dir;              // under `.quorvel/`: "project-profile", "design-system"
  std::string_view label;            // the session's task id and stage label
  std::string_view prompt_name;      // the built-in agent prompt
  std::string_view event;            // the status event
  std::string_view already_running;  // the refusal while a run's session lives
  std::string_view no_output;        // the monitor's failure when the output is still the default
  std::string_view interrupted;      // the status read's failure for a stale run
  bool creates_dir = false;          // whether a status write may create `dir`
  bool (*still_default)(const std::filesystem::path& quorvel_dir);
  std::vector<std::string> writable;  // repository-relative files the agent may write
  // Warning prefixes: a start's status write, the monitor's, the status read's.
  std::string_view warn_start;
  std::string_view warn_monitor;
  std::string_view warn_stale;
  // How a failed status write reads: "{write_error}{cause}"; a kind that creates its folder fails
  // that with "{create_error}{cause}".
  std::string_view write_error;
  std::string_view create_error;
};

// The project-profile and design-system extractions.
const ExtractionKind& profile_kind();
const ExtractionKind& design_kind();

std::filesystem::path status_file(const std::filesystem::path& quorvel_dir, const ExtractionKind& kind);

// Writes the run's status; errors carry the kind's words. A kind that may not create its folder
// fails when the folder is missing.
Status write_run_status(const std::filesystem::path& quorvel_dir, const ExtractionKind& kind,
                        const ExtractionStatus& status);

// A "running" status whose session is gone: "completed" when the output is no longer the default,
// else "failed" with the kind's interrupted text; now as completedAt.
void resolve_stale_running_status(ExtractionStatus& status, const std::filesystem::path& quorvel_dir,
                                  const ExtractionKind& kind);

// Refuses with the kind's already-running text while the recorded run's session is registered or
// its completion monitor has not yet settled it.
Status check_not_running(AgentHost& host, const std::filesystem::path& quorvel_dir, const ExtractionKind& kind);

// Refuses with "All agent slots busy ({running}/{limit}). Retry later." when no slot is free.
Status check_free_slot(AgentHost& host);

// The launch of an extraction agent: headless, 200 turns, no retries, no time limits, model and
// effort from the kind's prompt (default "sonnet", "medium"), the file tools only (no shell, no
// web), every tool use not allowed refused without asking, writes allowed only to `kind.writable`.
state::StageLaunch extraction_launch(AgentHost& host, const std::filesystem::path& repo, const ExtractionKind& kind,
                                   std::string prompt, std::string system_prompt);

// Launches, writes "running" and emits it; a registration the registry refuses leaves "failed"
// with the refusal (its process group already ended) and is returned. On success the session id.
Result<std::string> launch_run(AgentHost& host, const std::filesystem::path& quorvel_dir, const ExtractionKind& kind,
                               state::StageLaunch launch);

// What the monitor does once a completed run is settled (the profile's starter items).
using OnSettled = std::function<void(const ExtractionStatus& settled)>;

// A thread that looks every monitor interval whether the session has left the registry, then
// settles a status still "running" for it: `on_settled` with the settled record, then the status
// written and its event emitted.
void spawn_completion_monitor(std::shared_ptr<AgentHost> host, std::string session_id,
                              std::filesystem::path quorvel_dir, const ExtractionKind& kind, OnSettled on_settled = {});

// How often monitors look (2 seconds; tests shorten it). Returns the previous interval.
std::chrono::milliseconds set_monitor_interval(std::chrono::milliseconds interval);

// The status for the page: a "running" record whose session is no longer registered, and which no
// monitor of this program is about to settle, is settled, handed to `on_settled` as the monitor
// would, and written (no event). Errors: the repository's, "Failed to lock PTY manager: {}".
Result<ExtractionStatus> get_run_status(AgentHost& host, const ExtractionKind& kind, const OnSettled& on_settled = {});

}  // namespace quorvel::onboarding
