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
  QV_TRY_ASSIGN(const std::filesystem::path repo, state.get_repo_path());
  return config::write_user_github_handle(repo / ".quorvel", handle);
}

Answer get_builder_identity_command(Args&, Context&) { return quorvel::identity::get_builder_identity_core().to_json(); }

Answer resolve_github_identity_command(Args&, Context& context) {
  auto found = resolve_github_identity(context.state);
  if (!found) return Json(nullptr);
  return found->to_json();
}

Answer set_github_handle_command(Args& args, Context& context) {
  auto handle = args.get<std::string>("handle");
  if (!args.ok()) return fail(args.error());
  QV_TRY_ASSIGN(const std::string stored, set_github_handle(handle, context.state));
  return Json(stored);
}

}  // namespace quorvel::commands::identity

namespace quorvel::commands {

void register_identity_commands(CommandTable& table) {
  table.add("get_builder_identity", Mode::Sync, identity::get_builder_identity_command);
  // Waits up to the gh time limit plus git reads: on the blocking pool, not on a runtime worker.
  table.add("resolve_github_identity", Mode::Blocking, identity::resolve_github_identity_command);
  table.add("set_github_handle", Mode::Sync, identity::set_github_handle_command);
}

}  // namespace quorvel::commands
