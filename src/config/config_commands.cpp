/*
 * Carries out the settings commands of the page and registers them in the command table. The
 * functions that read, save, reset and clear take the repository path from the app state and
 * return its error when there is none. A save runs in a fixed order: it notes the old base branch,
 * carries over the stored user section, validates and writes. Only then do the follow-ups run
 * (branch publication, sync restart, permission grant, auto-push flag), working from the file as
 * saved, so the order must stay.
 */
#include "config/config_commands.hpp"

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

// With no readable config or no permissions section, effective_permissions_config has all three
// tiers on, so a project starts with every tier granted.
TierSwitches project_tier_switches(const fs::path& quorvel_dir) {
  PermissionsConfig p = effective_permissions_config(quorvel_dir);
  return TierSwitches{p.tier1_read_inspections, p.tier2_scoped_filesystem, p.tier3_workflow_writes};
}

Result<QuorvelConfig> read_config(state::AppState& state) {
  auto repo = state.get_repo_path();
  if (!repo) return fail(repo.error());
  return read_config_from_path(*repo / ".quorvel");
}

void spawn_base_branch_publish(std::shared_ptr<platform::shell::AppHandle> app, const fs::path& repo,
                               const std::string& branch) {
  // The push may wait on the network: the configuration write returns without waiting for it.
  try {
    // The thread is detached and outlives this call, so it holds its own copies of the path and
    // branch and shares ownership of the app handle. Capturing the references instead would leave
    // them dangling.
    std::thread([app = std::move(app), repo, branch] { worktree::publish_base_branch(app.get(), repo, branch); })
        .detach();
  } catch (const std::system_error& e) {
    // std::thread throws when the system cannot start one. Catching it here keeps a save that is
    // already on disk from ending in an exception.
    log::warn("quorvel::config", "Failed to start the base-branch publication",
              {{"branch", branch}, {"error", e.what()}});
  }
}

Status write_config(QuorvelConfigInput input, state::AppState& state, std::shared_ptr<platform::shell::AppHandle> app) {
  auto repo = state.get_repo_path();
  if (!repo) return fail(repo.error());
  const fs::path dir = *repo / ".quorvel";

  std::optional<std::string> old_base;
  // This has to be read before the write below, which replaces the value the later comparisons
  // need.
  if (auto stored = read_config_from_path(dir); stored && stored->defaults) old_base = stored->defaults->base_branch;

  QuorvelConfig config = std::move(input.config);
  // The form's input carries no user section, so the stored one is copied in. Without this, a save
  // from the page would drop the GitHub handle.
  if (auto raw = read_raw_config_from_path(dir); raw) config.user = raw->user;

  if (auto valid = config.validate(); !valid) return valid;
  if (auto written = write_raw_config_to_path(dir, config); !written) return written;

  std::optional<std::string> new_base;
  // Read back from the file rather than taken from the input, so the follow-ups compare what a
  // later reader will see.
  if (auto reread = read_config_from_path(dir); reread && reread->defaults) new_base = reread->defaults->base_branch;

  const std::string old_trimmed = old_base ? util::trim_copy(*old_base) : std::string();
  const std::string new_trimmed = new_base ? util::trim_copy(*new_base) : std::string();
  std::error_code ec;
  const bool root_exists = fs::exists(*repo, ec);

  // Only a base branch that is named and has changed is published. From "main" to "develop"
  // publishes "develop"; from "main " to "main" does nothing, as both sides are trimmed; from
  // "main" to blank publishes nothing but still reaches the sync restart below.
  if (!new_trimmed.empty() && (!old_base || old_trimmed != new_trimmed) && dir.has_parent_path())
    spawn_base_branch_publish(app, *repo, new_trimmed);

  if (old_trimmed != new_trimmed && root_exists) {
    // A base branch that was just cleared resolves here to the branch checked out in the
    // repository, or to "main" if that cannot be told.
    auto branch = effective_base_branch(dir, *repo);
    commands::tasks::spawn_sync_orchestrator_for_repo(state, *repo, app, branch);
  }

  if (root_exists) {
    // The configuration is already saved at this point, so a failed grant is only reported on
    // stderr and the command still succeeds.
    if (auto granted = ensure_project_claude_permissions(*repo, project_tier_switches(dir)); !granted)
      std::fprintf(stderr, "Warning: Failed to refresh .claude/settings.json grant: %s\n", granted.error().c_str());
  }

  const bool auto_push = effective_auto_push_enabled(dir);
  {
    // The running orchestrator gets the new flag directly, so a changed auto-push setting needs no
    // restart. An empty or poisoned slot is skipped. The inner block releases the lock before the
    // telemetry call.
    auto slot = state.sync_orchestrator.lock();
    if (!slot.poisoned() && *slot) (*slot)->auto_push()->exchange(auto_push);
  }

  if (telemetry::should_emit_within("settings.changed", "", std::chrono::seconds(2)))
    telemetry::track_from_state(state, "settings.changed", {{"surface", "settings"}});
  return ok();
}

// The stored file is not consulted: the defaults replace it whole, and the configuration returned
// is the one written.
Result<QuorvelConfig> reset_config(state::AppState& state) {
  auto repo = state.get_repo_path();
  if (!repo) return fail(repo.error());
  QuorvelConfig config = generate_default_config();
  if (auto written = write_raw_config_to_path(*repo / ".quorvel", config); !written) return fail(written.error());
  return config;
}

Status clear_cache(state::AppState& state) {
  auto repo = state.get_repo_path();
  if (!repo) return fail(repo.error());
  const fs::path dir = *repo / ".quorvel" / "checkpoints";
  std::error_code ec;
  // No checkpoints directory means there is nothing to clear, which counts as success.
  if (!fs::is_directory(dir, ec)) return ok();
  fs::directory_iterator it(dir, ec);
  if (ec) return fail("Failed to read checkpoints/: " + ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail("Failed to read entry: " + ec.message());
    const fs::path entry = it->path();
    std::error_code rm;
    // is_directory follows links, hence the second test: a link to a directory goes to the plain
    // remove, which deletes the link and leaves its target alone.
    if (it->is_directory(rm) && !it->is_symlink(rm))
      fs::remove_all(entry, rm);
    else
      fs::remove(entry, rm);
    // The first entry that cannot be removed ends the run. Entries removed before it stay removed,
    // so calling again carries on with the rest.
    if (rm) return fail("Failed to remove " + entry.string() + ": " + rm.message());
  }
  // A directory iterator whose increment fails becomes the end iterator, which ends the loop, so
  // the error has to be checked once more here.
  if (ec) return fail("Failed to read entry: " + ec.message());
  return ok();
}

}  // namespace quorvel::config

namespace quorvel::commands {

void register_config_commands(CommandTable& table) {
  table.add("read_config", Mode::Sync, [](Args&, Context& ctx) -> Answer {
    auto c = config::read_config(ctx.state);
    if (!c) return std::unexpected(c.error());
    return config::to_response_json(*c);
  });
  table.add("write_config", Mode::Sync, [](Args& args, Context& ctx) -> Answer {
    auto input = args.get<config::QuorvelConfigInput>("config");
    // A failed decode shows in args.ok(), not in the value returned, so this check must come
    // before the input is used.
    if (!args.ok()) return std::unexpected(args.error());
    return answer_status(config::write_config(std::move(input), ctx.state, ctx.app));
  });
  table.add("reset_config", Mode::Sync, [](Args&, Context& ctx) -> Answer {
    auto c = config::reset_config(ctx.state);
    if (!c) return std::unexpected(c.error());
    return config::to_response_json(*c);
  });
  table.add("clear_cache", Mode::Sync,
            [](Args&, Context& ctx) -> Answer { return answer_status(config::clear_cache(ctx.state)); });
  table.add("validate_quorvel_dir", Mode::Sync, [](Args&, Context& ctx) -> Answer {
    auto v = config::validate_quorvel_dir(ctx.state);
    if (!v) return std::unexpected(v.error());
    return v->to_json();
  });
  table.add("remove_quorvel_dir", Mode::Sync, [](Args& args, Context& ctx) -> Answer {
    auto name = args.get<std::string>("confirmName");
    if (!args.ok()) return std::unexpected(args.error());
    return answer_status(config::remove_quorvel_dir(name, ctx.state));
  });
}

}  // namespace quorvel::commands
