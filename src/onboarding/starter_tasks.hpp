#pragma once

// What a completed profile extraction leaves behind: the extractor's starter-task suggestions
// become backlog items (at most three, none pointing into `.quorvel/`), and the repository's
// detected worktree assets fill the configuration when it names none.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace quorvel::onboarding {

struct StarterTaskSpec {
  std::string title;
  std::string brief;
  std::optional<std::string> type;
  std::optional<std::string> area;
};

// `{"tasks": [...]}` (or "starterTasks", "starter_tasks": exactly one of them, once), or a bare
// array. Anything else, a repeated key or a value of the wrong kind gives an empty list.
std::vector<StarterTaskSpec> parse_starter_tasks(std::string_view text);

// False when the area's first path segment (split at "/" and "\", blank and "." segments skipped)
// is exactly ".quorvel".
bool area_outside_state_dir(const std::optional<std::string>& area);

// Writes one starter backlog item: backlog dir, title, brief, type, area.
using CreateStarterItem = std::function<Status(const std::filesystem::path& backlog_dir, const std::string& title,
                                               const std::string& brief, const std::string& type,
                                               const std::optional<std::string>& area)>;

// Reads and consumes `<profile_dir>/starter-tasks.json`; with `create_items`, creates an item for
// each of the first three tasks outside the state directory that has a title. The number created;
// 0 and nothing deleted when the file cannot be read. Failures print one warning each.
std::uint32_t materialize_starter_tasks_in_dirs(const std::filesystem::path& profile_dir,
                                                const std::filesystem::path& backlog_dir, bool create_items,
                                                const CreateStarterItem& create,
                                                const std::function<void(const std::string&)>& warn);

// Sets `defaults.worktree_assets` to the detected assets when the configuration sets none and
// assets are found; a config.yaml that exists but does not read is left alone. Whether it wrote.
bool materialize_worktree_assets_into_config(const std::filesystem::path& quorvel_dir,
                                             const std::filesystem::path& repo,
                                             const std::function<void(const std::string&)>& warn);

}  // namespace quorvel::onboarding
