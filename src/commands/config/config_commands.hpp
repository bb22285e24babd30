#pragma once

// The configuration commands of the settings screen: read, save, reset, clear the checkpoint cache.

#include <filesystem>
#include <memory>
#include <string>

#include "commands/dispatcher.hpp"
#include "config/claude_permissions.hpp"
#include "config/config.hpp"

namespace quorvel::platform::shell {
class AppHandle;
}

namespace quorvel::config {

// The agent CLI grant tiers a project's configuration asks for: its `permissions` switches, or all
// on when the file cannot be read or has none.
TierSwitches project_tier_switches(const std::filesystem::path& quorvel_dir);

Result<QuorvelConfig> read_config(state::AppState& state);
Status write_config(QuorvelConfigInput input, std::shared_ptr<platform::shell::AppHandle> app, state::AppState& state);
Result<QuorvelConfig> reset_config(state::AppState& state);
Status clear_cache(state::AppState& state);

// Makes sure the branch exists on the remote, then tells the page ("quorvel:base-branch-publish").
void spawn_base_branch_publish(std::shared_ptr<platform::shell::AppHandle> app, const std::filesystem::path& repo,
                               const std::string& branch);

}  // namespace quorvel::config

namespace quorvel::commands {

// The adaptors of the settings screen's commands.
Answer read_config_command(Args& args, Context& context);
Answer write_config_command(Args& args, Context& context);
Answer reset_config_command(Args& args, Context& context);
Answer clear_cache_command(Args& args, Context& context);
Answer validate_quorvel_dir_command(Args& args, Context& context);
Answer remove_quorvel_dir_command(Args& args, Context& context);
Answer get_permission_tier_rules_command(Args& args, Context& context);

void register_config_commands(CommandTable& table);
void register_permission_commands(CommandTable& table);

}  // namespace quorvel::commands
