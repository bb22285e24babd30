#pragma once

// The story brief: the "## Story Brief" section of a task's task.md, written from the page.

#include <string>

#include "state/app_state_fwd.hpp"
#include "util/args.hpp"
#include "util/result.hpp"

namespace quorvel::tasks {

// Replaces the task's "## Story Brief" section up to the next level-two heading, or inserts one
// before the first level-two heading (or at the end). The front matter's bytes stay as they are.
// Errors: the task directory's, refuse_closed_task's for a closed task, "Failed to read task.md:
// {}", the front-matter delimiter errors, "Failed to write task.md: {}".
Status save_story_brief(const std::string& id, const std::string& brief, state::AppState& state);

struct SaveStoryBriefArgs {
  std::string id;
  std::string brief;

  static constexpr auto arg_fields() {
    return std::tuple{util::ArgField{"id", &SaveStoryBriefArgs::id}, util::ArgField{"brief", &SaveStoryBriefArgs::brief}};
  }
};

}  // namespace quorvel::tasks
