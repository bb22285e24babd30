#pragma once

// The two texts a stage agent starts with: the system prompt (the stage agent's built-in
// instructions) and the kick-off prompt (its first message: the task, what earlier stages
// produced, the worktree's state and what to do first). Read fresh from the task's files on every
// start; nothing is written.

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace quorvel::agents {

struct StagePrompts {
  std::string system_prompt;
  std::string kickoff_prompt;
};

// The prompts of `stage` ("scope" ... "release") for `task_id` started in `mode` ("start",
// "continue", "autonomous", "approve_initial" or any other text). Errors: "No agent mapping for
// stage: {}", "No embedded agent prompt for '{}'", "Failed to read task.md for {}: {}" and the
// task-file parser's messages.
Result<StagePrompts> assemble_stage_context(const std::filesystem::path& repo, std::string_view task_id,
                                            std::string_view stage, std::string_view mode);

}  // namespace quorvel::agents
