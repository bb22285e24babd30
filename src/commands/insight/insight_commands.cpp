// The page's questions about the open project as a whole: the local files worktrees need, what
// onboarding found, and what changed since the builder last looked.

#include "commands/registry.hpp"
#include "insight/briefing.hpp"
#include "insight/setup_summary.hpp"
#include "scanner/worktree_assets.hpp"
#include "state/app_state.hpp"

namespace quorvel::commands {

namespace {

namespace in = ::quorvel::insight;

Answer detect_worktree_assets_command(Args&, Context& ctx) {
  QV_TRY_ASSIGN(auto repo, ctx.state.get_repo_path());
  return Json(scanner::detect_worktree_assets(repo));
}

Answer get_setup_summary_command(Args&, Context& ctx) {
  QV_TRY_ASSIGN(auto repo, ctx.state.get_repo_path());
  return in::get_setup_summary(repo / ".quorvel").to_json();
}

Answer get_morning_briefing_command(Args& args, Context& ctx) {
  auto since = args.get<std::string>("sinceTimestamp");
  if (!args.ok()) return std::unexpected(args.error());
  QV_TRY_ASSIGN(auto repo, ctx.state.get_repo_path());
  auto tasks_dir = ctx.state.get_tasks_path();
  return in::get_morning_briefing(repo, tasks_dir ? std::optional(*tasks_dir) : std::nullopt, since).to_json();
}

}  // namespace

void register_project_insight_commands(CommandTable& table) {
  static constexpr CommandRow rows[] = {
      {"detect_worktree_assets", detect_worktree_assets_command},
      {"get_setup_summary", get_setup_summary_command},
      {"get_morning_briefing", get_morning_briefing_command},
  };
  add_rows(table, rows);
}

}  // namespace quorvel::commands
