/*
 * Lets the page read, extend and clear the list of recent projects, which is kept in a file
 * reached through the application handle. Each read goes to that file, with no copy held here.
 * Clearing changes the file and then the menu, and a failed write ends the command before the menu
 * is touched.
 */
#include "commands/recent/recent_commands.hpp"

#include "commands/registry.hpp"
#include "platform/shell/shell.hpp"
#include "recent/recent.hpp"

namespace quorvel::commands {

namespace {

Json projects_json(const std::vector<recent::RecentProject>& projects) {
  // Begins as an array so that an empty list is sent as [] and not null.
  Json list = Json::array();
  for (const auto& project : projects) list.push_back(project.to_json());
  return list;
}

}  // namespace

Answer get_recent_projects_command(Args&, Context& context) {
  return projects_json(recent::read_recent_projects_file(*context.app));
}

Answer add_recent_project_command(Args& args, Context& context) {
  auto path = args.get<std::string>("path");
  if (!args.ok()) return fail(args.error());
  return answer_status(recent::add_recent_project_internal(*context.app, path));
}

Answer clear_recent_projects_command(Args&, Context& context) {
  QV_TRY(recent::write_recent_projects_file(*context.app, {}));
  recent::update_recent_menu(*context.app, {});
  return answer_null();
}

void register_recent_commands(CommandTable& table) {
  static constexpr CommandRow rows[] = {
      {"get_recent_projects", get_recent_projects_command},
      {"add_recent_project", add_recent_project_command},
      {"clear_recent_projects", clear_recent_projects_command},
  };
  add_rows(table, rows);
}

}  // namespace quorvel::commands
