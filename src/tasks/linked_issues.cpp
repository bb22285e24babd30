/*
 * Adds, updates and removes a task's issue links by editing the front matter of its task.md. A
 * command finds the task's directory, takes the task's lock and calls its core, which refuses a
 * closed task, rewrites the file through a callback and returns the task read back from disk. The
 * cores take no lock themselves, so another caller has to hold it around them.
 */
#include "tasks/linked_issues.hpp"

#include <algorithm>
#include <mutex>

#include "state/app_state.hpp"
#include "tasks/task_file.hpp"
#include "tasks/task_helpers.hpp"

namespace quorvel::tasks {
namespace {

namespace fs = std::filesystem;

// Rewrites the front matter and answers the task as it now reads.
Result<TaskFull> change_frontmatter(const fs::path& task_dir, const std::function<void(TaskFrontmatter&)>& change) {
  QV_TRY(rewrite_task_frontmatter(task_dir, change, BodyBytes::Normalized));
  return read_task_from_dir(task_dir);
}

}  // namespace

Result<TaskFull> link_issue_core(const fs::path& task_dir, const LinkedIssue& issue) {
  // A closed task's task.md keeps the links it was closed with, whoever asks: the builder or an
  // agent still running for it.
  QV_TRY(refuse_closed_task_in(task_dir, "link an issue"));
  return change_frontmatter(task_dir, [&](TaskFrontmatter& fm) {
    if (!fm.linked_issues) {
      fm.linked_issues = std::vector<LinkedIssue>{issue};
      return;
    }
    auto& links = *fm.linked_issues;
    auto same = std::find_if(links.begin(), links.end(),
                             [&](const LinkedIssue& l) { return l.system == issue.system && l.id == issue.id; });
    // An update keeps the link's place in the list: linking ("jira", "A-1") twice leaves one entry
    // with the second call's url and title, while "a-1" would be a separate link.
    if (same == links.end()) {
      links.push_back(issue);
    } else {
      same->url = issue.url;
      same->title = issue.title;
    }
  });
}

Result<TaskFull> unlink_issue_core(const fs::path& task_dir, const std::string& system, const std::string& issue_id) {
  QV_TRY(refuse_closed_task_in(task_dir, "unlink an issue"));
  return change_frontmatter(task_dir, [&](TaskFrontmatter& fm) {
    if (!fm.linked_issues) return;
    std::erase_if(*fm.linked_issues, [&](const LinkedIssue& l) { return l.system == system && l.id == issue_id; });
    // An empty list would still be written as a key, so the field is made absent instead.
    if (fm.linked_issues->empty()) fm.linked_issues.reset();
  });
}

Result<TaskFull> link_issue(const std::string& id, const std::string& system, const std::string& issue_id,
                            const std::optional<std::string>& url, const std::optional<std::string>& title,
                            state::AppState& state) {
  QV_TRY_ASSIGN(const fs::path dir, existing_task_dir(id, state));
  // Held until the core returns, so the closed check, the rewrite and the read back are one step
  // to others taking this lock.
  std::lock_guard guard(*state.task_lock(id));
  return link_issue_core(dir, LinkedIssue{system, issue_id, url, title});
}

Result<TaskFull> unlink_issue(const std::string& id, const std::string& system, const std::string& issue_id,
                              state::AppState& state) {
  QV_TRY_ASSIGN(const fs::path dir, existing_task_dir(id, state));
  std::lock_guard guard(*state.task_lock(id));
  return unlink_issue_core(dir, system, issue_id);
}

}  // namespace quorvel::tasks
