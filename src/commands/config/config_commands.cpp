#include "commands/config/config_commands.hpp"

#include <cstdio>
#include <system_error>
#include <thread>

#include "commands/project/project_services.hpp"
#include "config/claude_permissions.hpp"
#include "config/scaffold.hpp"
#include "log.hpp"
#include "state.hpp"
#include "telemetry/track.hpp"
#include "util/utf8.hpp"
#include "worktree/remote_branches.hpp"

namespace quorvel::config {

namespace fs = std::filesystem;

TierSwitches project_tier_switches(const fs::path& quorvel_dir) {
  PermissionsConfig p = effective_permissions_config(quorvel_dir);
  return TierSwitches{p.tier1_read_inspections, p.tier2_scoped_filesystem, p.tier3_workflow_writes};
}

Result<QuorvelConfig> read_config(state::AppState& state) {
  QV_TRY_ASSIGN(const fs::path repo, state.get_repo_path());
  return read_config_from_path(repo / ".quorvel");
}

void spawn_base_branch_publish(std::shared_ptr<platform::shell::AppHandle> app, const fs::path& repo,
                               const std::string& branch) {
  // The push may wait on the network: the configuration write returns without waiting for it.
  try {
    std::thread([app = std::move(app), repo, branch] { worktree::publish_base_branch(app.get(), repo, branch); })
        .detach();
  } catch (const std::system_error& e) {
    log::warn("quorvel::config", "Failed to start the base-branch publication",
              {{"branch", branch}, {"error", e.what()}});
  }
}

Status write_config(QuorvelConfigInput input, std::shared_ptr<platform::shell::AppHandle> app, state::AppState& state) {
  QV_TRY_ASSIGN(const fs::path repo, state.get_repo_path());
  const fs::path dir = repo / ".quorvel";

  std::optional<std::string> old_base;
  if (auto stored = read_config_from_path(dir); stored && stored->defaults) old_base = stored->defaults->base_branch;

  QuorvelConfig config = std::move(input.config);
  if (auto raw = read_raw_config_from_path(dir); raw) config.user = raw->user;

  QV_TRY(config.validate());
  QV_TRY(write_raw_config_to_path(dir, config));

  std::optional<std::string> new_base;
  if (auto reread = read_config_from_path(dir); reread && reread->defaults) new_base = reread->defaults->base_branch;

  const std::string old_trimmed = old_base ? util::trim_copy(*old_base) : std::string();
  const std::string new_trimmed = new_base ? util::trim_copy(*new_base) : std::string();
  std::error_code ec;
  const bool root_exists = fs::exists(repo, ec);

  if (!new_trimmed.empty() && (!old_base || old_trimmed != new_trimmed) && dir.has_parent_path())
    spawn_base_branch_publish(app, repo, new_trimmed);

  if (old_trimmed != new_trimmed && root_exists) {
    auto branch = effective_base_branch(dir, repo);
    commands::tasks::spawn_sync_orchestrator_for_repo(repo, app, branch, state);
  }

  if (root_exists) {
    if (auto granted = ensure_project_claude_permissions(repo, project_tier_switches(dir)); !granted)
      std::fprintf(stderr, "Warning: Failed to refresh .claude/settings.json grant: %s\n", granted.error().c_str());
  }

  const bool auto_push = effective_auto_push_enabled(dir);
  {
    auto slot = state.sync_orchestrator.lock();
    if (!slot.poisoned() && *slot) (*slot)->auto_push()->exchange(auto_push);
  }

  if (telemetry::should_emit_within("settings.changed", "", std::chrono::seconds(2)))
    telemetry::track_from_state(state, "settings.changed", {{"surface", "settings"}});
  return ok();
}

Result<QuorvelConfig> reset_config(state::AppState& state) {
  QV_TRY_ASSIGN(const fs::path repo, state.get_repo_path());
  QuorvelConfig config = generate_default_config();
  QV_TRY(write_raw_config_to_path(repo / ".quorvel", config));
  return config;
}

Status clear_cache(state::AppState& state) {
  QV_TRY_ASSIGN(const fs::path repo, state.get_repo_path());
  const fs::path dir = repo / ".quorvel" / "checkpoints";
  std::error_code ec;
  // Decided by the entry itself: a `checkpoints` that is a link (a cloned repository can commit
  // one) is not followed, so nothing outside .quorvel/ is ever emptied.
  if (!fs::is_directory(fs::symlink_status(dir, ec))) return ok();
  fs::directory_iterator it(dir, ec);
  if (ec) return fail("Failed to read checkpoints/: " + ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail("Failed to read entry: " + ec.message());
    const fs::path entry = it->path();
    std::error_code rm;
    if (it->is_directory(rm) && !it->is_symlink(rm))
      fs::remove_all(entry, rm);
    else
      fs::remove(entry, rm);
    if (rm) return fail("Failed to remove " + entry.string() + ": " + rm.message());
  }
  if (ec) return fail("Failed to read entry: " + ec.message());
  return ok();
}

}  // namespace quorvel::config

namespace quorvel::commands {

Answer read_config_command(Args&, Context& context) {
  QV_TRY_ASSIGN(const config::QuorvelConfig c, config::read_config(context.state));
  return config::to_response_json(c);
}

Answer write_config_command(Args& args, Context& context) {
  auto input = args.get<config::QuorvelConfigInput>("config");
  if (!args.ok()) return fail(args.error());
  return answer_status(config::write_config(std::move(input), context.app, context.state));
}

Answer reset_config_command(Args&, Context& context) {
  QV_TRY_ASSIGN(const config::QuorvelConfig c, config::reset_config(context.state));
  return config::to_response_json(c);
}

Answer clear_cache_command(Args&, Context& context) { return answer_status(config::clear_cache(context.state)); }

Answer validate_quorvel_dir_command(Args&, Context& context) {
  QV_TRY_ASSIGN(const auto validation, config::validate_quorvel_dir(context.state));
  return validation.to_json();
}

Answer remove_quorvel_dir_command(Args& args, Context& context) {
  auto name = args.get<std::string>("confirmName");
  if (!args.ok()) return fail(args.error());
  return answer_status(config::remove_quorvel_dir(name, context.state));
}

Answer get_permission_tier_rules_command(Args&, Context&) { return Json(config::get_permission_tier_rules().to_json()); }

void register_config_commands(CommandTable& table) {
  table.add("read_config", Mode::Sync, read_config_command);
  table.add("write_config", Mode::Sync, write_config_command);
  table.add("reset_config", Mode::Sync, reset_config_command);
  table.add("clear_cache", Mode::Sync, clear_cache_command);
  table.add("validate_quorvel_dir", Mode::Sync, validate_quorvel_dir_command);
  table.add("remove_quorvel_dir", Mode::Sync, remove_quorvel_dir_command);
}

void register_permission_commands(CommandTable& table) {
  table.add("get_permission_tier_rules", Mode::Sync, get_permission_tier_rules_command);
}

}  // namespace quorvel::commands
