#pragma once

// The builder's GitHub identity as the open project sees it.

#include <optional>
#include <string>

#include "identity/identity.hpp"
#include "state/app_state_fwd.hpp"
#include "util/result.hpp"

namespace quorvel::project {

// The handle for the open repository, asking `gh` too; none when no repository is open or
// nothing yields a valid handle.
std::optional<identity::GitHubIdentityResponse> resolve_github_identity(state::AppState& state);

// Stores the trimmed handle in the open repository's configuration; answers it as stored.
Result<std::string> set_github_handle(const std::string& handle, state::AppState& state);

}  // namespace quorvel::project
