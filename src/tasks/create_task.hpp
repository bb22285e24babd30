#pragma once

// Making new tasks: the builder's new-task form (with pasted images as attachments), imports of
// outside issues, and the shared core that also serves follow-ups and backlog promotion.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "state/app_state_fwd.hpp"
#include "tasks/task_full.hpp"
#include "util/args.hpp"
#include "util/result.hpp"

namespace quorvel::tasks {

struct CreateTaskCoreInput {
  std::filesystem::path tasks_dir;
  std::string branch_strategy;
  std::string title;
  std::string task_type;
  std::string priority;
  std::string source;
  std::optional<std::string> source_system;
  std::optional<std::string> source_id;
  std::optional<std::string> source_url;
  std::optional<std::string> initial_context;
  std::optional<std::vector<std::string>> images;  // data URLs or bare Base64
  std::optional<std::string> follows_from;
  std::optional<std::string> creator;               // fills created_by and assignee
  std::optional<std::string> base_branch_override;  // stored trimmed, when not blank
  // Run with the new id once the task's folder is made and before any file is written in it: a
  // caller whose own step must follow the creation notes it here, so that a run killed between
  // the two can finish that step when it finds the task made. Its error ends the creation with
  // the folder removed again.
  std::function<Status(const std::string& id)> before_files;
};

// Creates `<tasks_dir>/<new id>` with its attachments, task.md and state.json and regenerates the
// README; returns the id and the directory. A new id never reuses an existing directory. Errors:
// "Failed to create task directory: {}", "Failed to create attachments directory: {}",
// "Failed to decode image {n}: {}", "Failed to write attachment {name}: {}",
// "Failed to write task.md: {}", and write_state_json's. On failure nothing of the task stays,
// neither its attachments nor its folder, unless a change note is left for the next open to
// finish the task.
Result<std::pair<std::string, std::filesystem::path>> create_task_core(const CreateTaskCoreInput& input);

// A task whose creation was stopped part-way: finishes it from the note its creation wrote first
// (tasks::write_task_files), or, for a folder without one, writes the state.json that creation
// starts a task with; then regenerates the README, so that the task is listed and can be worked
// on. A task that has its state.json is left alone. Errors: those of the writes.
Status finish_interrupted_task_creation(const std::filesystem::path& task_dir);

// Finishes, as above, every task of the project `repo` whose creation a stopped run left without
// its state.json, and returns their ids (the README is regenerated once when there are any). Such
// a task is a real folder `.quorvel/tasks/<valid id>` holding a regular task.md, with no
// state.json at all (not even a dangling link), whose task.md was last written more than `min_age`
// before `now` (younger: another window may be between its two writes) and is not tracked by git
// (a folder someone committed that way stays as it is). Git is asked once, and only when there is
// such a folder; when it cannot answer, nothing is finished. A task whose state.json cannot be
// written is logged and skipped.
std::vector<std::string> finish_interrupted_task_creations(const std::filesystem::path& repo,
                                                           std::chrono::system_clock::time_point now,
                                                           std::chrono::seconds min_age = std::chrono::seconds(5));

// The page's new-task form.
struct CreateTaskArgs {
  std::string title;
  std::optional<std::string> task_type;
  std::optional<std::string> priority;
  std::optional<std::string> source;
  std::optional<std::string> source_system;
  std::optional<std::string> source_id;
  std::optional<std::string> source_url;
  std::optional<std::string> initial_context;
  std::optional<std::vector<std::string>> images;
  std::optional<std::string> base_branch_override;
  // A task made from some of a chat's insights: the chat records it (agents::chats).
  std::optional<std::string> from_chat_id;
  std::optional<std::vector<std::string>> from_chat_insight_ids;

  static constexpr auto arg_fields() {
    using A = CreateTaskArgs;
    return std::tuple{util::ArgField{"title", &A::title},
                      util::ArgField{"taskType", &A::task_type},
                      util::ArgField{"priority", &A::priority},
                      util::ArgField{"source", &A::source},
                      util::ArgField{"sourceSystem", &A::source_system},
                      util::ArgField{"sourceId", &A::source_id},
                      util::ArgField{"sourceUrl", &A::source_url},
                      util::ArgField{"initialContext", &A::initial_context},
                      util::ArgField{"images", &A::images},
                      util::ArgField{"baseBranchOverride", &A::base_branch_override},
                      util::ArgField{"fromChatId", &A::from_chat_id},
                      util::ArgField{"fromChatInsightIds", &A::from_chat_insight_ids}};
  }
};
// The chat fields are not looked at here; `before_files` as in CreateTaskCoreInput.
Result<TaskFull> create_task(const CreateTaskArgs& args, state::AppState& state,
                             std::function<Status(const std::string& id)> before_files = {});

struct ImportExternalArgs {
  std::string source_system;
  std::string source_id;
  std::optional<std::string> source_url;
  std::optional<std::string> external_title;
  std::optional<std::string> task_type;
  std::optional<std::string> base_branch_override;

  static constexpr auto arg_fields() {
    using A = ImportExternalArgs;
    return std::tuple{util::ArgField{"sourceSystem", &A::source_system},     util::ArgField{"sourceId", &A::source_id},
                      util::ArgField{"sourceUrl", &A::source_url},           util::ArgField{"externalTitle", &A::external_title},
                      util::ArgField{"taskType", &A::task_type},             util::ArgField{"baseBranchOverride", &A::base_branch_override}};
  }
};
Result<TaskFull> import_external(const ImportExternalArgs& args, state::AppState& state);

// The override to store: none when absent or blank; the trimmed name when `branches` is empty or
// holds it exactly. A name that starts with "-" or holds white space or control characters is
// never accepted. Error: "\"{name}\" is not a branch in this repo. Pick an existing branch."
Result<std::optional<std::string>> validate_base_branch_override(const std::optional<std::string>& override_name,
                                                                 const std::vector<std::string>& branches);

// The repository's local branches and origin's remote-tracking branches (without "origin/"),
// sorted and unique; empty when git cannot list them.
std::vector<std::string> list_branches(const std::filesystem::path& repo);

// Creates `<tasks_dir>/<id>` for the first id from `next_id` that names nothing there yet (a few
// tries), so a new task never shares a directory with another. "Failed to create task directory: {}".
Result<std::pair<std::string, std::filesystem::path>> make_task_directory(
    const std::filesystem::path& tasks_dir, const std::function<std::string()>& next_id);

// Strict standard Base64 ("+", "/", "=" padding required, no white space, zero trailing bits).
Result<std::string> decode_base64_strict(std::string_view text);

// Shared with the follow-up command: the configured branch strategy ("worktree" without a
// project) and the builder's GitHub handle for the open project.
std::string branch_strategy_for(state::AppState& state);
std::optional<std::string> creator_for(state::AppState& state);

}  // namespace quorvel::tasks
