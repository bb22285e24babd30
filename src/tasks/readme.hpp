#pragma once

// The generated project README (.quorvel/README.md).

#include <filesystem>

namespace quorvel::tasks {

// Rewrites <quorvel_dir>/README.md from the configuration's project name and the task list.
// Failures are logged, never returned.
void regenerate_readme(const std::filesystem::path& quorvel_dir);

}  // namespace quorvel::tasks
