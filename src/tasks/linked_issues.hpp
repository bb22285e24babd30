#pragma once

// Links from a task to issues in outside trackers, kept in task.md's front matter
// (`linked_issues`). A link is identified by its (system, id) pair, compared byte for byte.

#include <filesystem>
#include <optional>
#include <string>

#include "state/app_state_fwd.hpp"
#include "tasks/front_matter.hpp"
#include "tasks/task_full.hpp"
#include "util/args.hpp"
#include "util/result.hpp"

namespace quorvel::tasks {

// Adds the link, or replaces the url and title of the link with the same pair (an absent value
// removes the old one). Errors: a closed task's refusal ("Cannot link an issue: ...",
// refuse_closed_task_in), "Failed to read task.md: {}", parse_task_file's,
// "Failed to write task.md: {}", and read_task_from_dir's.
Result<TaskFull> link_issue_core(const std::filesystem::path& task_dir, const LinkedIssue& issue);

// Removes every link with the pair; `linked_issues` goes away with its last link. The file is
// rewritten even when nothing matched. A closed task is refused ("Cannot unlink an issue: ...").
Result<TaskFull> unlink_issue_core(const std::filesystem::path& task_dir, const std::string& system,
                                   const std::string& issue_id);

// The page's commands: the id check, the task directory ("Task directory not found: {id}"), then
// the core under the task's lock.
Result<TaskFull> link_issue(const std::string& id, const std::string& system, const std::string& issue_id,
                            const std::optional<std::string>& url, const std::optional<std::string>& title,
                            state::AppState& state);
Result<TaskFull> unlink_issue(const std::string& id, const std::string& system, const std::string& issue_id,
                              state::AppState& state);

struct LinkIssueArgs {
  std::string id;
  std::string system;
  std::string issue_id;
  std::optional<std::string> url;
  std::optional<std::string> title;

  static constexpr auto arg_fields() {
    using A = LinkIssueArgs;
    return std::tuple{util::ArgField{"id", &A::id}, util::ArgField{"system", &A::system}, util::ArgField{"issueId", &A::issue_id},
                      util::ArgField{"url", &A::url}, util::ArgField{"title", &A::title}};
  }
};

struct UnlinkIssueArgs {
  std::string id;
  std::string system;
  std::string issue_id;

  static constexpr auto arg_fields() {
    using A = UnlinkIssueArgs;
    return std::tuple{util::ArgField{"id", &A::id}, util::ArgField{"system", &A::system}, util::ArgField{"issueId", &A::issue_id}};
  }
};

}  // namespace quorvel::tasks
