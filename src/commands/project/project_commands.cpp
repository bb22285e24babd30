// The page's project commands: adaptors over project/ and their rows in the command table.

#include "commands/registry.hpp"
#include "project/project_paths.hpp"
#include "project/project_session.hpp"

namespace quorvel::commands {

namespace {

// Works from the path and the state, without the application handle that opening a project takes.
// As in the other commands here that take a path, an unreadable argument is answered before any
// project code runs.
Answer scan_repo_command(Args& args, Context& context) {
  auto path = args.get<std::string>("path");
  if (!args.ok()) return fail(args.error());
  return answer_json(project::scan_repo(path, context.state));
}

Answer open_project_command(Args& args, Context& context) {
  auto path = args.get<std::string>("path");
  if (!args.ok()) return fail(args.error());
  return answer_json(project::open_project(path, context.app, context.state));
}

Answer switch_project_command(Args& args, Context& context) {
  auto path = args.get<std::string>("path");
  if (!args.ok()) return fail(args.error());
  return answer_json(project::switch_project(path, context.app, context.state));
}

// Answers only success or failure, whereas opening and switching send a value back.
Answer init_quorvel_command(Args& args, Context& context) {
  auto path = args.get<std::string>("path");
  if (!args.ok()) return fail(args.error());
  return answer_status(project::init_quorvel(path, context.app, context.state));
}

// Leaves the context unused, so this window's own project state is neither handed on nor changed
// here.
Answer open_in_new_window_command(Args& args, Context&) {
  auto path = args.get<std::string>("path");
  if (!args.ok()) return fail(args.error());
  return answer_status(project::open_in_new_window(path));
}

Answer get_initial_path_command(Args&, Context& context) {
  // Three outcomes are kept apart: a failed lookup ends the command with its error, no initial
  // path gives null, and a path gives a string.
  QV_TRY_ASSIGN(const std::optional<std::string> p, project::get_initial_path(context.state));
  return p ? Json(*p) : Json(nullptr);
}

Answer validate_repo_path_command(Args& args, Context&) {
  auto path = args.get<std::string>("path");
  if (!args.ok()) return fail(args.error());
  // The verdict on the path is the answer itself, so the command reports an error only when the
  // argument cannot be read.
  return Json(project::validate_repo_path(path));
}

}  // namespace

// Rows without a mode run in CommandRow's default one; a command that comes to wait on git or the
// agent CLI needs Mode::Blocking, as init_quorvel has.
void register_project_session_commands(CommandTable& table) {
  static constexpr CommandRow rows[] = {
      {"open_project", open_project_command},
      {"switch_project", switch_project_command},
      // Off the window's thread: a first set-up waits on git, a scan and the agent CLI's sign-in probe.
      {"init_quorvel", init_quorvel_command, Mode::Blocking},
      {"scan_repo", scan_repo_command},
      {"validate_repo_path", validate_repo_path_command},
      {"get_initial_path", get_initial_path_command},
      {"open_in_new_window", open_in_new_window_command},
  };
  add_rows(table, rows);
}

}  // namespace quorvel::commands
