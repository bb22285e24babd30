#pragma once

// The project's settings in .quorvel/config.yaml: the typed model, its defaults and validation,
// the two JSON forms it takes towards the page (the input the settings form sends, the response it
// is shown), reading and writing the file, and the resolvers that turn the file into one
// effective setting each, never failing.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/max_processes.hpp"
#include "util/result.hpp"
#include "util/yaml.hpp"

namespace quorvel::config {

// Opaque sections (`team`) are kept as read, so a read and a write change nothing in them.
using AnyValue = util::yaml::Value;

// The JSON crossings of an opaque section (to the page and back), keeping key order.
nlohmann::ordered_json any_value_to_json(const AnyValue& value);
AnyValue any_value_from_json(const nlohmann::json& value);

struct RepoConfig {
  std::optional<std::string> name;
  std::optional<std::vector<std::string>> languages;
  std::optional<std::vector<std::string>> frameworks;
  std::optional<std::string> test_runner;
  std::optional<std::string> run_command;
  std::optional<std::string> ci_cd;
};

struct DefaultsConfig {
  std::string mode;
  std::string branch_strategy;
  std::optional<std::string> base_branch;
  bool auto_push_enabled = false;
  bool offline_override = false;
  std::string completion_mode;
  std::optional<std::vector<std::string>> worktree_assets;
};

struct ProductManagerAgentConfig {
  std::string detail_level;
};

struct ArchitectAgentConfig {
  std::optional<std::vector<std::string>> focus_areas;
};

struct AgentsConfig {
  std::optional<ProductManagerAgentConfig> product_manager;
  std::optional<ArchitectAgentConfig> architect;
};

struct ConcurrencyConfig {
  std::uint32_t max_processes = 0;
  std::uint32_t max_retries = 2;
};

struct ContextMonitorConfig {
  std::string sensitivity;
  std::uint32_t max_nudge_frequency = 120;
  bool auto_update_artifacts = false;
};

struct DesignSystemConfig {
  std::string source;
  std::string path;
  std::optional<std::string> last_updated;
};

struct PermissionsConfig {
  bool tier1_read_inspections = true;
  bool tier2_scoped_filesystem = true;
  bool tier3_workflow_writes = true;
};

struct UserConfig {
  std::optional<std::string> github_handle;
};

struct QuorvelConfig {
  std::string version;
  std::string theme;
  std::optional<RepoConfig> repo;
  std::optional<DefaultsConfig> defaults;
  std::optional<AgentsConfig> agents;
  std::optional<ConcurrencyConfig> concurrency;
  std::optional<ContextMonitorConfig> context_monitor;
  std::optional<DesignSystemConfig> design_system;
  std::optional<PermissionsConfig> permissions;
  std::optional<AnyValue> team;
  std::optional<UserConfig> user;

  // The first rule the configuration breaks, as the message shown to the builder.
  Status validate() const;
};

// Field defaults.
std::string default_theme();
std::string default_mode();
std::string default_branch_strategy();
std::string default_completion_mode();
std::string default_sensitivity();
std::string default_ds_source();
std::string default_ds_path();
std::string default_detail_level();

DefaultsConfig default_defaults_config();
ConcurrencyConfig default_concurrency_config();
ContextMonitorConfig default_context_monitor_config();
DesignSystemConfig default_design_system_config();
QuorvelConfig generate_default_config();

// The settings form as the page sends it (camelCase keys). Decoded by the command dispatcher.
struct QuorvelConfigInput {
  QuorvelConfig config;  // already converted: trimmed base branch and worktree assets, no user

  static Result<QuorvelConfigInput> from_json_arg(const nlohmann::json& value);
};

// The configuration as the page is shown it (camelCase keys, declared order).
nlohmann::ordered_json to_response_json(const QuorvelConfig& config);

// The config.yaml document: the configuration under the single key `quorvel`.
Result<QuorvelConfig> parse_config_yaml(std::string_view text);
std::string serialize_config_yaml(const QuorvelConfig& config);

// Reading and writing <quorvel_dir>/config.yaml.
Result<QuorvelConfig> read_config_from_path(const std::filesystem::path& quorvel_dir);  // default when missing
Result<QuorvelConfig> read_raw_config_from_path(const std::filesystem::path& quorvel_dir);  // "config.yaml not found"
Status write_raw_config_to_path(const std::filesystem::path& quorvel_dir, const QuorvelConfig& config);

// Resolvers: one effective value each, with a fixed fallback for every failure.
std::string effective_base_branch(const std::filesystem::path& quorvel_dir, const std::filesystem::path& repo);
std::string effective_completion_mode(const std::filesystem::path& quorvel_dir);
std::optional<std::vector<std::string>> effective_worktree_assets(const std::filesystem::path& quorvel_dir);
bool effective_offline_override(const std::filesystem::path& quorvel_dir);
bool effective_auto_push_enabled(const std::filesystem::path& quorvel_dir);
PermissionsConfig effective_permissions_config(const std::filesystem::path& quorvel_dir);
std::string effective_default_branch_strategy(const std::filesystem::path& quorvel_dir);

// The stored configuration a save builds on: the default one when there is no file. A file that
// cannot be read or parsed is an error naming it and the reader's message, never replaced.
Result<QuorvelConfig> read_config_for_update(const std::filesystem::path& quorvel_dir);

// One read-change-write of config.yaml, holding the project's settings lock (in `.locks/`, shared
// with this clone's other windows) from the read to the write: neither another writer nor the
// background pull bringing in a colleague's change to the file lands in between, where the write
// would overwrite it. `read` gives the stored configuration (read_config_for_update, or
// read_raw_config_from_path for a writer that leaves a missing file alone); `change` edits it and
// says whether to write it. The configuration as changed. Errors: the reader's, the change's,
// write_raw_config_to_path's.
using ConfigReader = Result<QuorvelConfig> (*)(const std::filesystem::path& quorvel_dir);
Result<QuorvelConfig> update_config_file(const std::filesystem::path& quorvel_dir, ConfigReader read,
                                         const std::function<Result<bool>(QuorvelConfig&)>& change);

// Small writers that change one setting and save the file.
Status set_offline_override_on_disk(const std::filesystem::path& quorvel_dir, bool value);
Result<std::string> write_user_github_handle(const std::filesystem::path& quorvel_dir, std::string_view handle);

}  // namespace quorvel::config
