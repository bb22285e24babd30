#include "commands/identity/identity_commands.hpp"

#include "commands/registry.hpp"
#include "config/config.hpp"
#include "state.hpp"

namespace quorvel::commands::identity {

std::optional<quorvel::identity::GitHubIdentityResponse> resolve_github_identity(state::AppState& state) {
  auto repo = state.get_repo_path();
  if (!repo) return std::nullopt;
  return quorvel::identity::resolve_github_identity_active(*repo);
}

Result<std::string> set_github_handle(const std::string& handle, state::AppState& state) {
  auto repo = state.get_repo_path();
  if (!repo) return fail(repo.error());
  return config::write_user_github_handle(*repo / ".quorvel", handle);
}

}  // namespace quorvel::commands::identity

namespace quorvel::commands {

void register_identity_commands(CommandTable& table) {
  table.add("get_builder_identity", Mode::Sync,
            [](Args&, Context&) -> Answer { return quorvel::identity::get_builder_identity_core().to_json(); });

  // Waits up to the gh time limit plus git reads: on the blocking pool, not on a runtime worker.
  table.add("resolve_github_identity", Mode::Blocking, [](Args&, Context& ctx) -> Answer {
    auto found = identity::resolve_github_identity(ctx.state);
    if (!found) return Json(nullptr);
    return found->to_json();
  });

  table.add("set_github_handle", Mode::Sync, [](Args& args, Context& ctx) -> Answer {
    auto handle = args.get<std::string>("handle");
    if (!args.ok()) return fail(args.error());
    auto stored = identity::set_github_handle(handle, ctx.state);
    if (!stored) return fail(stored.error());
    return Json(*stored);
  });
}

}  // namespace quorvel::commands
