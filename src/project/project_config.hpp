#pragma once

// The configuration of the open project: read, save, reset, clear the checkpoint cache, check or
// remove its .quorvel/.

#include <filesystem>
#include <memory>
#include <string>

#include "config/claude_permissions.hpp"
#include "config/config.hpp"
#include "config/scaffold.hpp"
#include "platform/shell/app_handle_fwd.hpp"
#include "state/app_state_fwd.hpp"

namespace quorvel::project {

// The agent CLI grant tiers a project's configuration asks for: its `permissions` switches, or all
// on when the file cannot be read or has none.
config::TierSwitches project_tier_switches(const std::filesystem::path& quorvel_dir);

Result<config::QuorvelConfig> read_config(state::AppState& state);
Status write_config(config::QuorvelConfigInput input, std::shared_ptr<platform::shell::AppHandle> app, state::AppState& state);
Result<config::QuorvelConfig> reset_config(state::AppState& state);
Status clear_cache(state::AppState& state);

// Makes sure the branch exists on the remote, then tells the page ("quorvel:base-branch-publish").
// The open project's .quorvel/ checked (validate_quorvel_dir) or, with the sessions stopped and
// the builder's confirmation, removed: the watcher stops and no project is open any more.
Result<config::QuorvelDirValidation> validate_quorvel_dir(state::AppState& state);
Status remove_quorvel_dir(const std::string& confirm_name, state::AppState& state);

void spawn_base_branch_publish(std::shared_ptr<platform::shell::AppHandle> app, const std::filesystem::path& repo,
                               const std::string& branch);

}  // namespace quorvel::project
