/*
 * Carries out the configuration commands on the open project; the functions that take the
 * application state ask it for the repository path first and end with its error when there is
 * none. Saving updates the file, compares the base branch before and after to decide on publishing
 * it and restarting sync, then brings the agent CLI grant and the auto-push flag in line. Removal
 * stops the watcher, presence and sync before the folder is deleted and the stored path cleared.
 */
#include "project/project_config.hpp"

#include <cstdio>
#include <system_error>
#include <thread>

#include "config/claude_permissions.hpp"
#include "observability/log.hpp"
#include "project/project_services.hpp"
#include "state/app_state.hpp"
#include "state/track.hpp"
#include "util/inside_project.hpp"
#include "util/utf8.hpp"
#include "worktree/remote_branches.hpp"

namespace quorvel::project {

namespace fs = std::filesystem;

config::TierSwitches project_tier_switches(const fs::path& quorvel_dir) {
  config::PermissionsConfig p = config::effective_permissions_config(quorvel_dir);
  return config::TierSwitches{p.tier1_read_inspections, p.tier2_scoped_filesystem, p.tier3_workflow_writes};
}

Result<config::QuorvelConfig> read_config(state::AppState& state) {
  QV_TRY_ASSIGN(const fs::path repo, state.get_repo_path());
  return config::read_config_from_path(repo / ".quorvel");
}

void spawn_base_branch_publish(std::shared_ptr<platform::shell::AppHandle> app, const fs::path& repo,
                               const std::string& branch) {
  // The push may wait on the network: the configuration write returns without waiting for it.
  try {
    // The thread owns copies of the path and branch and a share of the handle, since it is
    // detached and can outlive the caller's arguments.
    std::thread([app = std::move(app), repo, branch] { worktree::publish_base_branch(app.get(), repo, branch); })
        .detach();
  } catch (const std::system_error& e) {
    // Starting a thread throws when the system has none to give; caught here, it costs the
    // publication but not the save that asked for it.
    observability::log::warn("quorvel::config", "Failed to start the base-branch publication",
              {{"branch", branch}, {"error", e.what()}});
  }
}

Status write_config(config::QuorvelConfigInput input, std::shared_ptr<platform::shell::AppHandle> app, state::AppState& state) {
  QV_TRY_ASSIGN(const fs::path repo, state.get_repo_path());
  const fs::path dir = repo / ".quorvel";

  // The form replaces the whole file but the `user` section, kept as stored: a stored file that
  // cannot be read is refused, not replaced.
  std::optional<std::string> old_base;
  QV_TRY(config::update_config_file(dir, config::read_config_for_update, [&](config::QuorvelConfig& stored) -> Result<bool> {
    if (stored.defaults) old_base = stored.defaults->base_branch;
    std::optional<config::UserConfig> user = std::move(stored.user);
    stored = std::move(input.config);
    stored.user = std::move(user);
    // Checked with the kept user section back in place, so what is judged is what would be stored;
    // an error ends the save before any follow-up step.
    QV_TRY(stored.validate());
    return true;
  }));

  std::optional<std::string> new_base;
  // The input was moved into the stored configuration above, so the new base is taken from the
  // file. A failed read leaves it unset, which the steps below treat like a cleared one.
  if (auto reread = config::read_config_from_path(dir); reread && reread->defaults) new_base = reread->defaults->base_branch;

  const std::string old_trimmed = old_base ? util::trim_copy(*old_base) : std::string();
  const std::string new_trimmed = new_base ? util::trim_copy(*new_base) : std::string();
  std::error_code ec;
  const bool root_exists = fs::exists(repo, ec);

  // A stored "main" saved with spaces around it trims to the same name and publishes nothing;
  // going from no base branch to "main" publishes it.
  if (!new_trimmed.empty() && (!old_base || old_trimmed != new_trimmed) && dir.has_parent_path())
    spawn_base_branch_publish(app, repo, new_trimmed);

  // Clearing "main" publishes nothing, as there is no name left to publish, but still restarts
  // sync, on the branch effective_base_branch then resolves.
  if (old_trimmed != new_trimmed && root_exists) {
    auto branch = config::effective_base_branch(dir, repo);
    spawn_sync_orchestrator_for_repo(repo, app, branch, state);
  }

  if (root_exists) {
    if (auto granted = config::ensure_project_claude_permissions(repo, project_tier_switches(dir)); !granted)
      std::fprintf(stderr, "Warning: Failed to refresh .claude/settings.json grant: %s\n", granted.error().c_str());
  }

  const bool auto_push = config::effective_auto_push_enabled(dir);
  {
    auto slot = state.sync_orchestrator.lock();
    if (!slot.poisoned() && *slot) (*slot)->auto_push()->exchange(auto_push);
  }

  if (state::should_emit_within("settings.changed", "", std::chrono::seconds(2)))
    state::track_from_state(state, "settings.changed", {{"surface", "settings"}});
  return ok();
}

Result<config::QuorvelConfig> reset_config(state::AppState& state) {
  QV_TRY_ASSIGN(const fs::path repo, state.get_repo_path());
  config::QuorvelConfig config = config::generate_default_config();
  QV_TRY(config::write_raw_config_to_path(repo / ".quorvel", config));
  return config;
}

Status clear_cache(state::AppState& state) {
  QV_TRY_ASSIGN(const fs::path repo, state.get_repo_path());
  const fs::path dir = repo / ".quorvel" / "checkpoints";
  std::error_code ec;
  // Decided by the entry itself: a `checkpoints` that is a link (a cloned repository can commit
  // one) is not followed, so nothing outside .quorvel/ is ever emptied; nor is one reached
  // through a linked `.quorvel`.
  if (!fs::is_directory(fs::symlink_status(dir, ec))) return ok();
  QV_TRY(util::check_quorvel_folder(dir));
  fs::directory_iterator it(dir, ec);
  if (ec) return fail("Failed to read checkpoints/: " + ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail("Failed to read entry: " + ec.message());
    const fs::path entry = it->path();
    std::error_code rm;
    // is_directory follows links, so a link to a folder is told apart here and only the link
    // itself is deleted.
    if (it->is_directory(rm) && !it->is_symlink(rm))
      fs::remove_all(entry, rm);
    else
      fs::remove(entry, rm);
    if (rm) return fail("Failed to remove " + entry.string() + ": " + rm.message());
  }
  // A failed increment turns the iterator into the end one, so the loop is left and the error is
  // seen here.
  if (ec) return fail("Failed to read entry: " + ec.message());
  return ok();
}

Result<config::QuorvelDirValidation> validate_quorvel_dir(state::AppState& state) {
  QV_TRY_ASSIGN(const fs::path repo, state.get_repo_path());
  return config::validate_quorvel_dir(repo);
}

Status remove_quorvel_dir(const std::string& confirm_name, state::AppState& state) {
  QV_TRY_ASSIGN(const fs::path repo, state.get_repo_path());
  QV_TRY(config::check_removal_confirmation(repo, confirm_name));
  {
    auto registry = state.pty_manager.lock();
    if (registry.poisoned()) return fail(std::string("Failed to lock PTY manager: ") + platform::kPoisonedLockCause);
    if (!registry->sessions.empty())
      return fail("Cannot remove .quorvel/ while PTY sessions are active. Stop all agents first.");
  }
  QV_TRY(state.clear_watcher());
  // Presence and sync stop first: neither may write into the folder while it goes, or recreate it.
  stop_project_services(state, SyncStop::Halt);
  std::error_code ec;
  fs::remove_all(repo / ".quorvel", ec);
  if (ec) return fail("Failed to remove .quorvel/: " + ec.message());
  // Comes last, so a failed deletion leaves the project stored as the open one.
  return state.clear_repo_path();
}

}  // namespace quorvel::project
