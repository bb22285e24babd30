#pragma once

// The generated project README (.quorvel/README.md) and the story-brief command.

#include <filesystem>
#include <string>

#include "util/result.hpp"

namespace quorvel::state {
class AppState;
}

namespace quorvel::commands::tasks {

// Rewrites <quorvel_dir>/README.md from the configuration's project name and the task list.
// Failures are logged, never returned.
void regenerate_readme(const std::filesystem::path& quorvel_dir);

Status save_story_brief(const std::string& id, const std::string& brief, state::AppState& state);

}  // namespace quorvel::commands::tasks
