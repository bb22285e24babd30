#pragma once

// The one process-wide application state shared by the page's commands, the MCP server and the
// background tasks. Every field sits behind a lock of its own (the count of writes in progress is
// atomic instead); no operation here holds two of these locks at once.

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <string>
#include <vector>

#include "platform/folder_identity.hpp"
#include "platform/runtime.hpp"
#include "presence/presence.hpp"
#include "state/grooming_queue.hpp"
#include "state/mcp_server_handle.hpp"
#include "state/pty_manager.hpp"
#include "state/task_lock.hpp"
#include "sync/orchestrator_handle.hpp"
#include "telemetry/telemetry.hpp"
#include "util/result.hpp"

namespace quorvel::state {

inline constexpr const char* kNoRepoPath = "No repository path set. Open a repository first.";

// The error of every use of the open project after its folder was moved, deleted or replaced.
std::string project_folder_gone(const std::filesystem::path& path);

// A project's folder as it was when it was opened. Its paths are refused once the folder has been
// moved, deleted or replaced (project_folder_gone), so nothing is written to, or created at, a place
// that is no longer the project. Work that outlives a project switch (the end of an agent session
// stopped by it) keeps one to reach its own project rather than the one open now.
struct ProjectFolder {
  std::filesystem::path path;
  std::optional<platform::FolderIdentity> folder;  // none: no folder was there when stored

  Result<std::filesystem::path> repo_path() const;
  Result<std::filesystem::path> tasks_path() const;
};

// Answers that the builder (or the page) gives to waiting MCP tool calls.
struct ApprovalResponse {
  bool approved = false;
  std::optional<std::string> reason;
};

struct MermaidValidationResponse {
  bool ok = false;
  std::optional<std::string> error;
};

struct ProposalResponse {
  // One entry per proposed item: its text and, for a kept item, the id of the backlog item made.
  std::vector<std::pair<std::string, std::optional<std::string>>> outcomes;
};

using BlockingLock = std::mutex;

template <class T>
using PendingTable = std::map<std::string, platform::OneShotSender<T>>;

class AppState {
 public:
  AppState();
  ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Repository path of the open project. The folder is remembered as it was when stored: once it
  // has been moved, deleted or replaced, the path is refused (project_folder_gone), so nothing
  // is written to, or created at, a place that is no longer the project.
  Result<std::filesystem::path> get_repo_path();
  Status set_repo_path(std::filesystem::path path);
  Status clear_repo_path();
  Result<std::filesystem::path> get_quorvel_path();
  Result<std::filesystem::path> get_tasks_path();
  // The open project's folder, to be used after another project may have been opened.
  Result<ProjectFolder> get_project_folder();

  // The folder given with "--path" at start-up.
  Result<std::optional<std::filesystem::path>> get_initial_path();
  Status set_initial_path(std::filesystem::path path);

  // File watcher of the open project; storing or clearing drops (and so stops) the old one. The
  // state only keeps it alive, so it holds the watcher by no type of its own.
  template <class Watcher>
  Status set_watcher(std::unique_ptr<Watcher> watcher) {
    return store_watcher(std::shared_ptr<void>(std::move(watcher)));
  }
  Status clear_watcher();
  bool has_watcher();

  // MCP server of this run.
  Status set_mcp_handle(state::McpServerHandle handle);
  Result<std::uint16_t> get_mcp_port();
  Result<std::string> get_mcp_token();

  // Per-id locks, created on first use and never removed. A task's lock is also a file lock in
  // the open project (task_lock.hpp).
  std::shared_ptr<TaskLock> task_lock(const std::string& task_id);
  // Runs each time a task's lock is first held, before its holder reads or changes anything: the
  // task layer finishes there a change whose writer died half-way. Set once, at start-up, before
  // any lock is taken.
  void set_task_lock_first_hold(std::function<void(const std::string& task_id)> hook);
  std::shared_ptr<BlockingLock> chat_lock(const std::string& chat_id);
  std::shared_ptr<BlockingLock> build_lock(const std::string& build_id);

  // Stops the task's running terminal sessions; the id of one stopped session, or none.
  Result<std::optional<std::string>> kill_sessions_for_task(const std::string& task_id);
  // Stops the task's running sessions of every other stage label; the ids it tried to stop.
  Result<std::vector<std::string>> kill_cross_stage_sessions_for_task(const std::string& task_id,
                                                                        const std::string& stage);

  // Pending replies that waiting MCP tool calls receive from the page.
  Result<platform::OneShotReceiver<ApprovalResponse>> register_approval(const std::string& request_id);
  Result<platform::OneShotReceiver<ProposalResponse>> register_proposal(const std::string& request_id);
  Result<platform::OneShotReceiver<MermaidValidationResponse>> register_mermaid_validation(
      const std::string& request_id);
  Status resolve_approval(const std::string& request_id, ApprovalResponse response);
  Status resolve_proposal(const std::string& request_id, ProposalResponse response);
  Status resolve_mermaid_validation(const std::string& request_id, MermaidValidationResponse response);
  void cancel_approval(const std::string& request_id);
  void cancel_proposal(const std::string& request_id);
  void cancel_mermaid_validation(const std::string& request_id);

  // Fields locked directly by the code that owns their types.
  platform::Guarded<state::PtyManager> pty_manager;
  platform::Guarded<std::shared_ptr<telemetry::TelemetryManager>> telemetry;
  platform::Guarded<telemetry::preferences::Preferences> preferences;
  platform::Guarded<std::unique_ptr<presence::PresenceManager>> presence;
  platform::Guarded<std::unique_ptr<sync::orchestrator::SyncOrchestratorHandle>> sync_orchestrator;
  std::shared_ptr<std::atomic<std::uint32_t>> state_writes_in_flight;
  platform::Guarded<std::monostate> memory_store_mutex;
  platform::Guarded<GroomingQueueState> grooming_queue;

  // For tests of the poisoned-lock paths.
  void poison_repo_path_for_test() { repo_path_.poison(); }

 private:
  Status store_watcher(std::shared_ptr<void> watcher);

  platform::Guarded<std::optional<ProjectFolder>> repo_path_;
  platform::Guarded<std::shared_ptr<void>> watcher_;
  platform::Guarded<std::optional<state::McpServerHandle>> mcp_handle_;
  platform::Guarded<PendingTable<ApprovalResponse>> pending_approvals_;
  platform::Guarded<PendingTable<ProposalResponse>> pending_proposals_;
  platform::Guarded<PendingTable<MermaidValidationResponse>> pending_mermaid_validations_;
  platform::Guarded<std::optional<std::filesystem::path>> initial_path_;
  platform::Guarded<std::map<std::string, std::shared_ptr<TaskLock>>> task_locks_;
  std::function<void(const std::string& task_id)> task_lock_first_hold_;
  platform::Guarded<std::map<std::string, std::shared_ptr<BlockingLock>>> chat_locks_;
  platform::Guarded<std::map<std::string, std::shared_ptr<BlockingLock>>> build_locks_;
};

}  // namespace quorvel::state
