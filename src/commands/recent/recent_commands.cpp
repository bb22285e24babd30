#include "commands/registry.hpp"
#include "platform/shell/shell.hpp"
#include "recent/recent.hpp"

namespace quorvel::commands {

namespace {

Json projects_json(const std::vector<recent::RecentProject>& projects) {
  Json list = Json::array();
  for (const auto& project : projects) list.push_back(project.to_json());
  return list;
}

}  // namespace

void register_recent_commands(CommandTable& table) {
  table.add("get_recent_projects", Mode::Sync, [](Args&, Context& ctx) -> Answer {
    return projects_json(recent::read_recent_projects_file(*ctx.app));
  });

  table.add("add_recent_project", Mode::Sync, [](Args& args, Context& ctx) -> Answer {
    auto path = args.get<std::string>("path");
    if (!args.ok()) return fail(args.error());
    return answer_status(recent::add_recent_project_internal(*ctx.app, path));
  });

  // The menu mirrors the file only after the write succeeded.
  table.add("clear_recent_projects", Mode::Sync, [](Args&, Context& ctx) -> Answer {
    if (auto written = recent::write_recent_projects_file(*ctx.app, {}); !written) return fail(written.error());
    recent::update_recent_menu(*ctx.app, {});
    return answer_null();
  });
}

}  // namespace quorvel::commands
