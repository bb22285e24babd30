#pragma once

// Reopening a finished task: back to implementation on its old feature branch, as long as that
// branch still exists here or on origin.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tasks/state_json.hpp"
#include "tasks/task_full.hpp"
#include <nlohmann/json.hpp>

#include "platform/shell/app_handle_fwd.hpp"
#include "state/app_state_fwd.hpp"
#include "util/args.hpp"
#include "util/result.hpp"

namespace quorvel::workflow {

// Where the branch of a task to re-open is: still here, or only on origin (to be fetched).
struct ReopenBranch {
  enum class Place { Here, Origin };
  std::string branch;
  Place place = Place::Here;
};

// Looks for `feature/<id>` here first and asks origin only when it is not. Errors: the
// "ERR_REOPEN_BRANCH_GONE:" text when it is neither here nor on origin (worded for where it was
// looked for), "Failed to check the remote branch {}: {}", "Failed to invoke git ls-remote: {}".
Result<ReopenBranch> find_reopen_branch(const std::filesystem::path& repo, const std::string& task_id);

// What the re-open dialog says before the builder asks: whether the task's branch is there to
// come back to. `blocked` is why a re-open cannot work (the branch is gone, or the task is not
// closed), without its machine prefix; `check_error` is a check that could not be made (origin
// unreachable), when a re-open may still work.
struct ReopenCheck {
  std::string branch;
  std::optional<ReopenBranch::Place> found;
  std::optional<std::string> blocked;
  std::optional<std::string> check_error;
};
nlohmann::ordered_json to_json(const ReopenCheck& check);  // {branch, foundOn, blocked, checkError}

// The page's `check_task_reopen` command body (blocking pool: it may ask origin).
Result<ReopenCheck> check_task_reopen(const std::string& id, state::AppState& state);

// Checks the status and the task's branch (here, else origin, fetching it from there), makes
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
