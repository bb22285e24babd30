#pragma once

// The background services of an open project: presence heartbeats and the sync orchestrator.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/shell/app_handle_fwd.hpp"
#include "state/app_state_fwd.hpp"

namespace quorvel::project {

// Starts this instance's presence heartbeat for `repo`, replacing (and shutting down) the one held.
// Never fails.
void start_presence_manager_for_repo(const std::filesystem::path& repo, state::AppState& state);

// The schedule a new background sync gets: a pull every 90 seconds and a quiet window of five
// minutes before queued artifact commits are committed. Tests that run many instances shorten it.
struct SyncTiming {
  std::chrono::milliseconds poll_interval{90000};
  std::chrono::milliseconds debounce_window{300000};
};
// Replaces the schedule for syncs started from now on; returns the previous one.
SyncTiming set_sync_timing(SyncTiming timing);

// Starts the background sync of `repo` against `base_branch`, replacing (and shutting down) the one
// held. Never fails: a failure to store it is reported by `report_sync_startup_failure`.
void spawn_sync_orchestrator_for_repo(const std::filesystem::path& repo, std::shared_ptr<platform::shell::AppHandle> app,
                                      const std::optional<std::string>& base_branch, state::AppState& state);

// An error log record and a crash report saying why sync did not start.
void report_sync_startup_failure(const std::filesystem::path& repo, bool has_quorvel,
                                 const std::optional<std::string>& base_branch, const std::string& reason);

// How the sync of a project that goes away ends: `Flush` commits what it has queued first (waiting
// at most the bound for that), `Halt` commits nothing more (its folder is about to be removed).
enum class SyncStop { Flush, Halt };

// Stops presence (this instance's file is deleted) and then sync, before their project goes away
// (switching projects, removing `.quorvel/`, exit). After the call the sync starts no git command
// and writes no file; a git command already under way is waited for at most `bound`.
void stop_project_services(state::AppState& state, SyncStop how,
                           std::chrono::milliseconds bound = std::chrono::seconds(3));

}  // namespace quorvel::project
