#include "project/project_services.hpp"

#include "observability/log.hpp"
#include "state/app_state.hpp"

namespace quorvel::project {

namespace fs = std::filesystem;

void start_presence_manager_for_repo(const fs::path& repo, state::AppState& state) {
  (void)state;
  // Presence heartbeats arrive with background sync; until then this builder is simply not shown
  // to others.
  observability::log::info("quorvel::presence", "presence heartbeat is not yet available", {{"repo", repo.string()}});
}

void spawn_sync_orchestrator_for_repo(const fs::path& repo, std::shared_ptr<platform::shell::AppHandle> app,
                                      const std::optional<std::string>& base_branch, state::AppState& state) {
  (void)state;
  (void)app;
  observability::log::info("quorvel::sync", "background sync is not yet available",
            {{"repo", repo.string()}, {"base_branch", base_branch.value_or("<none>")}});
}

}  // namespace quorvel::project
