#pragma once

// Reopening a finished task: back to implementation on its old feature branch, as long as that
// branch still exists on origin.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tasks/state_json.hpp"
#include "tasks/task_full.hpp"
#include "util/args.hpp"
#include "util/result.hpp"

namespace quorvel::platform::shell {
class AppHandle;
}

namespace quorvel::workflow {

// Checks the status and origin's `feature/<id>` (fetching it when there is no local copy), makes
// the task active again, loops it back to implementation with the instructions as detail, appends
// "task_reopened" and writes state.json and the task.md front matter. The git calls that reach
// the remote have a time limit and never prompt. Errors: "Only archived tasks can be re-opened
// (task is '{}')", "ERR_REOPEN_BRANCH_GONE:...", "Failed to check the remote branch {}: {}",
// "Failed to invoke git ls-remote: {}", "Failed to fetch the remote branch {}: {}",
// "Failed to invoke git fetch: {}", and the file errors.
Status reopen_task_core(const std::filesystem::path& repo, const std::filesystem::path& task_dir,
                        const std::string& task_id, tasks::StateJson& state, const std::optional<std::string>& instructions);

// The page's command body (run on the blocking pool): stops the task's sessions, reopens it,
// gives it a worktree again, announces the loop-back, starts its implementer (a failure there is
// only logged) and returns the reopened task.
Result<tasks::TaskFull> reopen_task(const std::string& id, const std::optional<std::string>& instructions,
                             std::shared_ptr<platform::shell::AppHandle> app);

struct ReopenTaskArgs {
  std::string id;
  std::optional<std::string> instructions;

  static constexpr auto arg_fields() {
    return std::tuple{util::ArgField{"id", &ReopenTaskArgs::id}, util::ArgField{"instructions", &ReopenTaskArgs::instructions}};
  }
};

}  // namespace quorvel::workflow
