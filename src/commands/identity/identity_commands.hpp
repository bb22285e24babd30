#pragma once

// The page's commands about the builder: who they are, their GitHub handle for the open
// repository, and pinning that handle in the repository's configuration.

#include <optional>
#include <string>

#include "commands/dispatcher.hpp"
#include "identity/identity.hpp"
#include "util/result.hpp"

namespace quorvel::state {
class AppState;
}

namespace quorvel::commands::identity {

// The handle for the open repository, asking `gh` too; none when no repository is open or
// nothing yields a valid handle.
std::optional<quorvel::identity::GitHubIdentityResponse> resolve_github_identity(state::AppState& state);

// Stores the trimmed handle in the open repository's configuration; answers it as stored.
Result<std::string> set_github_handle(const std::string& handle, state::AppState& state);

Answer get_builder_identity_command(Args& args, Context& context);
Answer resolve_github_identity_command(Args& args, Context& context);
Answer set_github_handle_command(Args& args, Context& context);

}  // namespace quorvel::commands::identity
