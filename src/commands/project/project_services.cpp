#include "commands/project/project_services.hpp"

#include "log.hpp"
#include "state.hpp"

namespace quorvel::commands::tasks {

namespace fs = std::filesystem;

void start_presence_manager_for_repo(state::AppState& state, const fs::path& repo) {
  (void)state;
  // Presence heartbeats arrive with background sync; until then this builder is simply not shown
  // to others.
  log::info("quorvel::presence", "presence heartbeat is not yet available", {{"repo", repo.string()}});
}

void spawn_sync_orchestrator_for_repo(state::AppState& state, const fs::path& repo,
                                      std::shared_ptr<platform::shell::AppHandle> app,
                                      const std::optional<std::string>& base_branch) {
  (void)state;
  (void)app;
  log::info("quorvel::sync", "background sync is not yet available",
            {{"repo", repo.string()}, {"base_branch", base_branch.value_or("<none>")}});
}

void report_sync_startup_failure(const fs::path& repo, bool has_quorvel, const std::optional<std::string>& base_branch,
                                 const std::string& reason) {
  // Error-level records become crash reports through the logging pipeline.
  log::error("quorvel::sync", "sync orchestrator failed to start",
             {{"repo", repo.string()},
              {"has_quorvel", has_quorvel ? "true" : "false"},
              {"base_branch", base_branch.value_or("<none>")},
              {"reason", reason}});
}

}  // namespace quorvel::commands::tasks
