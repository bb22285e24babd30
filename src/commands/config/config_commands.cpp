// The settings screen's configuration commands: adaptors over the open project's configuration.

#include "commands/registry.hpp"
#include "config/claude_permissions.hpp"
#include "project/project_config.hpp"

namespace quorvel::commands {

namespace {

Answer read_config_command(Args&, Context& context) {
  // A failed read leaves the function here with its error, so the conversion below only sees a
  // loaded configuration.
  QV_TRY_ASSIGN(const config::QuorvelConfig c, project::read_config(context.state));
  return config::to_response_json(c);
}

Answer write_config_command(Args& args, Context& context) {
  auto input = args.get<config::QuorvelConfigInput>("config");
  // Must stay ahead of the write: after a decoding failure the input is not what the page sent,
  // and saving it could replace real settings.
  if (!args.ok()) return fail(args.error());
  return answer_status(project::write_config(std::move(input), context.app, context.state));
}

Answer reset_config_command(Args&, Context& context) {
  // The reset hands back the resulting configuration, so the page can show it without a second
  // read.
  QV_TRY_ASSIGN(const config::QuorvelConfig c, project::reset_config(context.state));
  return config::to_response_json(c);
}

Answer clear_cache_command(Args&, Context& context) { return answer_status(project::clear_cache(context.state)); }

Answer validate_quorvel_dir_command(Args&, Context& context) {
  QV_TRY_ASSIGN(const auto validation, project::validate_quorvel_dir(context.state));
  return validation.to_json();
}

Answer remove_quorvel_dir_command(Args& args, Context& context) {
  auto name = args.get<std::string>("confirmName");
  if (!args.ok()) return fail(args.error());
  // The confirmation name is passed on as typed; this adaptor does no comparison itself, so any
  // matching rule belongs to the project function.
  return answer_status(project::remove_quorvel_dir(name, context.state));
}

// Uses neither arguments nor state, so it answers with no project open.
Answer get_permission_tier_rules_command(Args&, Context&) { return Json(config::get_permission_tier_rules().to_json()); }

}  // namespace

void register_config_commands(CommandTable& table) {
  // Rows that name no mode take CommandRow's default, Sync, so these handlers run on the calling
  // thread.
  static constexpr CommandRow rows[] = {
      {"read_config", read_config_command},
      {"write_config", write_config_command},
      {"reset_config", reset_config_command},
      {"clear_cache", clear_cache_command},
      {"validate_quorvel_dir", validate_quorvel_dir_command},
      {"remove_quorvel_dir", remove_quorvel_dir_command},
  };
  add_rows(table, rows);
}

void register_permission_commands(CommandTable& table) {
  static constexpr CommandRow rows[] = {
      {"get_permission_tier_rules", get_permission_tier_rules_command},
  };
  add_rows(table, rows);
}

}  // namespace quorvel::commands
