// The page's commands about the agent CLI and the open repository's branches and diff sizes.

#include "commands/registry.hpp"
#include "insight/claude_cli.hpp"
#include "insight/claude_install.hpp"
#include "insight/git_helpers.hpp"
#include "insight/signin_terminal.hpp"
#include "state/app_state.hpp"
#include "workflow/change_stats.hpp"

namespace quorvel::commands {

namespace {

namespace in = ::quorvel::insight;

Answer check_claude_installed_command(Args&, Context&) { return Json(in::check_claude_installed()); }

Answer check_claude_version_command(Args&, Context&) { return in::check_claude_version().to_json(); }

Answer check_claude_authenticated_command(Args& args, Context&) {
  auto project_path = args.get<std::string>("projectPath");
  if (!args.ok()) return std::unexpected(args.error());
  return in::probe_claude_auth(project_path).to_json();
}

Answer open_claude_login_in_terminal_command(Args& args, Context&) {
  auto project_path = args.get<std::string>("projectPath");
  if (!args.ok()) return std::unexpected(args.error());
  return answer_status(in::open_claude_login_in_terminal(project_path));
}

Answer install_claude_code_command(Args&, Context&) {
  return answer_status(in::install_claude_code(in::build_installer_source()));
}

Answer list_repo_branches_command(Args&, Context& ctx) {
  QV_TRY_ASSIGN(auto repo, ctx.state.get_repo_path());
  return Json(in::list_branches(repo));
}

Answer get_repo_head_branch_command(Args&, Context& ctx) {
  QV_TRY_ASSIGN(auto repo, ctx.state.get_repo_path());
  auto branch = in::head_branch(repo);
  return branch ? Json(*branch) : Json(nullptr);
}

Answer get_active_task_diff_stats_command(Args& args, Context& ctx) {
  auto id = args.get<std::string>("id");
  if (!args.ok()) return std::unexpected(args.error());
  return answer_json(workflow::get_active_task_diff_stats(id, ctx.state));
}

}  // namespace

void register_agent_cli_commands(CommandTable& table) {
  // Both run the CLI (or look for it), which waits for the builder's PATH at start: off the
  // window's thread, so the page is drawn meanwhile.
  table.add("check_claude_installed", Mode::Blocking, check_claude_installed_command);
  table.add("check_claude_version", Mode::Blocking, check_claude_version_command);
  // The probe may take its whole minute and the installer several: off the window's thread.
  table.add("check_claude_authenticated", Mode::Blocking, check_claude_authenticated_command);
  table.add("install_claude_code", Mode::Blocking, install_claude_code_command);
  table.add("open_claude_login_in_terminal", Mode::Sync, open_claude_login_in_terminal_command);
  table.add("list_repo_branches", Mode::Sync, list_repo_branches_command);
  table.add("get_repo_head_branch", Mode::Sync, get_repo_head_branch_command);
  // A diff of the whole change: on a large one git works for most of a second, which must not hold
  // up the window while a task opens.
  table.add("get_active_task_diff_stats", Mode::Blocking, get_active_task_diff_stats_command);
}

}  // namespace quorvel::commands
