/*
 * Reads and writes config.yaml, and derives single effective settings from it. Two readers share
 * one helper and differ only in what a missing file means: the default configuration or an error.
 * The resolvers turn any read error into a fixed fallback, while the update path passes errors on,
 * so that a broken file is not overwritten. The small setters go through update_config_file, which
 * keeps the lock from the read to the write.
 */
#include <fstream>
#include <sstream>
#include <system_error>

#include "config/config.hpp"
#include "config/github_handle.hpp"
#include "platform/file_lock.hpp"
#include "util/atomic_write.hpp"
#include "util/file_text.hpp"
#include "util/state_locks.hpp"
#include "util/utf8.hpp"
#include "worktree/current_branch.hpp"

namespace quorvel::config {

namespace fs = std::filesystem;

namespace {

enum class ReadKind { DefaultWhenMissing, FailWhenMissing };

// The kind matters only for a missing file. A file that is there but does not parse is an error
// under both kinds.
Result<QuorvelConfig> read_config_file(const fs::path& quorvel_dir, ReadKind kind) {
  const fs::path path = quorvel_dir / "config.yaml";
  std::error_code ec;
  (void)fs::status(path, ec);
  if (ec || !fs::exists(path, ec)) {
    if (kind == ReadKind::DefaultWhenMissing) return generate_default_config();
    return fail("config.yaml not found");
  }
  return util::read_record_file(path, "config.yaml", parse_config_yaml);
}

}  // namespace

Result<QuorvelConfig> read_config_from_path(const fs::path& quorvel_dir) {
  return read_config_file(quorvel_dir, ReadKind::DefaultWhenMissing);
}

Result<QuorvelConfig> read_raw_config_from_path(const fs::path& quorvel_dir) {
  return read_config_file(quorvel_dir, ReadKind::FailWhenMissing);
}

// Nothing is validated here: the configuration is written as given, so a caller with input from
// the page runs validate() first, as write_config does.
Status write_raw_config_to_path(const fs::path& quorvel_dir, const QuorvelConfig& config) {
  const std::string text = serialize_config_yaml(config);
  // The directory is not created: a save into a removed .quorvel/ must fail, not resurrect it.
  std::error_code ec;
  if (!fs::is_directory(quorvel_dir, ec))
    return fail("Failed to write config.yaml: No such file or directory (os error 2)");
  auto written = util::atomic_write_text(quorvel_dir / "config.yaml", text);
  if (!written) return fail("Failed to write config.yaml: " + written.error());
  return ok();
}

// Tries the configured branch, then the one checked out, then "main". A stored " develop " gives
// "develop"; a blank value counts as not set and falls through to the checked-out branch.
std::string effective_base_branch(const fs::path& quorvel_dir, const fs::path& repo) {
  auto cfg = read_config_from_path(quorvel_dir);
  if (cfg && cfg->defaults && cfg->defaults->base_branch) {
    std::string trimmed = util::trim_copy(*cfg->defaults->base_branch);
    if (!trimmed.empty()) return trimmed;
  }
  auto branch = worktree::get_current_branch(repo);
  return branch ? *branch : "main";
}

std::string effective_completion_mode(const fs::path& quorvel_dir) {
  auto cfg = read_config_from_path(quorvel_dir);
  if (cfg && cfg->defaults) return cfg->defaults->completion_mode;
  // Reached when the file cannot be read or has no defaults section. A missing file does not fail
  // the read; it yields the generated defaults.
  return "merge";
}

// An empty result can mean that no assets are configured or that the file could not be read; the
// caller cannot tell these apart.
std::optional<std::vector<std::string>> effective_worktree_assets(const fs::path& quorvel_dir) {
  auto cfg = read_config_from_path(quorvel_dir);
  if (cfg && cfg->defaults) return cfg->defaults->worktree_assets;
  return std::nullopt;
}

// False unless the file reads, has a defaults section and turns the setting on, so a broken file
// never forces offline mode.
bool effective_offline_override(const fs::path& quorvel_dir) {
  auto cfg = read_config_from_path(quorvel_dir);
  return cfg && cfg->defaults && cfg->defaults->offline_override;
}

bool effective_auto_push_enabled(const fs::path& quorvel_dir) {
  auto cfg = read_config_from_path(quorvel_dir);
  return cfg && cfg->defaults && cfg->defaults->auto_push_enabled;
}

// Uses the raw reader, so a missing file ends in PermissionsConfig{} with its three tiers on, the
// same result as a file without the section.
PermissionsConfig effective_permissions_config(const fs::path& quorvel_dir) {
  auto cfg = read_raw_config_from_path(quorvel_dir);
  if (cfg && cfg->permissions) return *cfg->permissions;
  return PermissionsConfig{};
}

std::string effective_default_branch_strategy(const fs::path& quorvel_dir) {
  auto cfg = read_config_from_path(quorvel_dir);
  if (!cfg || !cfg->defaults) return "worktree";
  // The legacy spelling still reads, as the strategy it always meant.
  if (cfg->defaults->branch_strategy == "new-branch") return "current";
  return cfg->defaults->branch_strategy;
}

Result<QuorvelConfig> read_config_for_update(const fs::path& quorvel_dir) {
  auto cfg = read_raw_config_from_path(quorvel_dir);
  if (cfg) return cfg;
  // The missing file is recognised by its exact message, so this text must stay identical to the
  // one in read_config_file. If they drift apart, the first save in a project without a
  // config.yaml would be refused.
  if (cfg.error() == "config.yaml not found") return generate_default_config();
  // A save rewrites the whole file: one that does not read (a collaborator's merge conflict, a
  // hand edit gone wrong) would lose every section the builder and the team keep in it.
  return fail("Settings not saved: .quorvel/config.yaml was left as it is because it cannot be read (" + cfg.error() +
              "). Fix the file, then save again.");
}

Result<QuorvelConfig> update_config_file(const fs::path& quorvel_dir, ConfigReader read,
                                         const std::function<Result<bool>(QuorvelConfig&)>& change) {
  // A lock file that cannot be used (no `.quorvel/`, a committed link in its place) leaves the
  // write unguarded, as before there was a lock; the write itself then says what is wrong.
  const auto held = platform::lock_state_file_or_warn(quorvel_dir, util::state_locks::kConfig, "quorvel::config",
                                                      "config.yaml is written");
  // A failed read or change returns here, before anything is written. The lock object lives until
  // the function returns, so it also covers the write.
  QV_TRY_ASSIGN(QuorvelConfig cfg, read(quorvel_dir));
  QV_TRY_ASSIGN(const bool write, change(cfg));
  // When the change answers false the file stays untouched, yet the caller still gets the
  // configuration with whatever edits were made in memory.
  if (write) QV_TRY(write_raw_config_to_path(quorvel_dir, cfg));
  return cfg;
}

Status set_offline_override_on_disk(const fs::path& quorvel_dir, bool value) {
  QV_TRY(update_config_file(quorvel_dir, read_config_for_update, [&](QuorvelConfig& cfg) -> Result<bool> {
    // Filled from default_defaults_config() because a bare DefaultsConfig has empty strings for
    // the mode, branch strategy and completion mode, and those would be saved along with the flag.
    if (!cfg.defaults) cfg.defaults = default_defaults_config();
    cfg.defaults->offline_override = value;
    return true;
  }));
  return ok();
}

Result<std::string> write_user_github_handle(const fs::path& quorvel_dir, std::string_view handle) {
  std::string trimmed = util::trim_copy(handle);
  // Checked before the lock is taken and the file is read, so a bad handle costs no file access.
  // The trimmed form is what gets checked, stored and returned.
  QV_TRY(config::validate_github_handle(trimmed));
  QV_TRY(update_config_file(quorvel_dir, read_config_for_update, [&](QuorvelConfig& cfg) -> Result<bool> {
    if (!cfg.user) cfg.user = UserConfig{};
    cfg.user->github_handle = trimmed;
    return true;
  }));
  return trimmed;
}

}  // namespace quorvel::config
