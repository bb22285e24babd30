#pragma once

// The generated project README (.quorvel/README.md).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::tasks {

// Rewrites <quorvel_dir>/README.md from the configuration's project name and the task list.
// Failures are logged, never returned.
void regenerate_readme(const std::filesystem::path& quorvel_dir);

// Two builders' READMEs brought together over their common `base` (for the background sync when
// it replays a builder's commits on origin's): `ours` with its task table holding the rows either
// side added or changed, in the order the README lists tasks. An empty `base` is a README without
// tasks (both sides wrote one since they parted). None when a text is not a README as this
// program writes it.
std::optional<std::string> merge_readme(std::string_view base, std::string_view ours, std::string_view theirs);

}  // namespace quorvel::tasks
