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
  static constexpr CommandRow rows[] = {
      // Both run the CLI (or look for it), which waits for the builder's PATH at start: off the
      // window's thread, so the page is drawn meanwhile.
      {"check_claude_installed", check_claude_installed_command, Mode::Blocking},
      {"check_claude_version", check_claude_version_command, Mode::Blocking},
      // The probe may take its whole minute and the installer several: off the window's thread.
      {"check_claude_authenticated", check_claude_authenticated_command, Mode::Blocking},
      {"install_claude_code", install_claude_code_command, Mode::Blocking},
      // Waits a moment to see the terminal open (and for the builder's PATH): off the window's thread.
      {"open_claude_login_in_terminal", open_claude_login_in_terminal_command, Mode::Blocking},
      {"list_repo_branches", list_repo_branches_command},
      {"get_repo_head_branch", get_repo_head_branch_command},
      // A diff of the whole change: on a large one git works for most of a second, which must not hold
      // up the window while a task opens.
      {"get_active_task_diff_stats", get_active_task_diff_stats_command, Mode::Blocking},
  };
  add_rows(table, rows);
}

}  // namespace quorvel::commands
