/*
 * Looks up and stores the GitHub handle for the open repository: with none open, the lookup
 * answers no identity, while storing a handle returns the error.
 */
#include "project/project_identity.hpp"

#include "config/config.hpp"
#include "state/app_state.hpp"

namespace quorvel::project {

std::optional<identity::GitHubIdentityResponse> resolve_github_identity(state::AppState& state) {
  auto repo = state.get_repo_path();
  if (!repo) return std::nullopt;
  return identity::resolve_github_identity_active(*repo);
}

Result<std::string> set_github_handle(const std::string& handle, state::AppState& state) {
  QV_TRY_ASSIGN(const std::filesystem::path repo, state.get_repo_path());
  return config::write_user_github_handle(repo / ".quorvel", handle);
}

}  // namespace quorvel::project
