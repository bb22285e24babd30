#pragma once

// The background services of an open project: presence heartbeats and the sync orchestrator.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace quorvel::state {
class AppState;
}
namespace quorvel::platform::shell {
class AppHandle;
}

namespace quorvel::project {

void start_presence_manager_for_repo(const std::filesystem::path& repo, state::AppState& state);

void spawn_sync_orchestrator_for_repo(const std::filesystem::path& repo, std::shared_ptr<platform::shell::AppHandle> app,
                                      const std::optional<std::string>& base_branch, state::AppState& state);

}  // namespace quorvel::project
