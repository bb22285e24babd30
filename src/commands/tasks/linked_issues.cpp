/*
 * Adds, refreshes and removes the issue links kept in a task's task.md front matter. The functions
 * that take a task id find the directory, take that task's lock and hand over to the core
 * functions, which supply an edit to one shared read, change and write helper. The core functions
 * take no lock themselves, so code that calls them directly must already hold the task's lock.
 */
#include "commands/tasks/linked_issues.hpp"

#include <algorithm>
#include <functional>
#include <mutex>

#include "commands/tasks/task_commands.hpp"
#include "commands/tasks/record/task_file.hpp"
#include "state.hpp"

namespace quorvel::commands::tasks {
namespace {

namespace fs = std::filesystem;

// Reads task.md, lets `change` edit the front matter and writes the file back with the body kept.
Result<TaskFull> rewrite_frontmatter(const fs::path& task_dir, const std::function<void(TaskFrontmatter&)>& change) {
  // Both reading and parsing must succeed before `change` runs, so a failure in either leaves
  // task.md as it was.
  auto text = read_task_md(task_dir);
  if (!text) return fail(text.error());
  auto parsed = parse_task_file(*text);
  if (!parsed) return fail(parsed.error());
  change(parsed->frontmatter.quorvel);
  if (Status written = write_task_md(task_dir, render_task_md(parsed->frontmatter, parsed->body)); !written)
    return fail(written.error());
  // Reading back from disk returns what was stored; an error here comes after the write, so the
  // edit has already been made.
  return read_task_from_dir(task_dir);
}

}  // namespace

Result<TaskFull> link_issue_core(const fs::path& task_dir, const LinkedIssue& issue) {
  return rewrite_frontmatter(task_dir, [&](TaskFrontmatter& fm) {
    if (!fm.linked_issues) {
      fm.linked_issues = std::vector<LinkedIssue>{issue};
      return;
    }
    auto& links = *fm.linked_issues;
    // A link is identified by system and id together: id "12" in two systems makes two entries,
    // while linking the same pair again overwrites url and title, even with empty optionals.
    auto same = std::find_if(links.begin(), links.end(),
                             [&](const LinkedIssue& l) { return l.system == issue.system && l.id == issue.id; });
    if (same == links.end()) {
      links.push_back(issue);
    } else {
      same->url = issue.url;
      same->title = issue.title;
    }
  });
}

Result<TaskFull> unlink_issue_core(const fs::path& task_dir, const std::string& system, const std::string& issue_id) {
  return rewrite_frontmatter(task_dir, [&](TaskFrontmatter& fm) {
    if (!fm.linked_issues) return;
    std::erase_if(*fm.linked_issues, [&](const LinkedIssue& l) { return l.system == system && l.id == issue_id; });
    // Removing the last link drops the list itself, so front matter never keeps an empty list from
    // here; a pair that matches nothing is no error.
    if (fm.linked_issues->empty()) fm.linked_issues.reset();
  });
}

Result<TaskFull> link_issue(const std::string& id, const std::string& system, const std::string& issue_id,
                            const std::optional<std::string>& url, const std::optional<std::string>& title,
                            state::AppState& state) {
  auto dir = existing_task_dir(state, id);
  if (!dir) return fail(dir.error());
  // `lock` is declared before `guard` so that the mutex handle outlives the guard that unlocks it.
  auto lock = state.task_lock(id);
  std::lock_guard guard(*lock);
  return link_issue_core(*dir, LinkedIssue{system, issue_id, url, title});
}

Result<TaskFull> unlink_issue(const std::string& id, const std::string& system, const std::string& issue_id,
                              state::AppState& state) {
  auto dir = existing_task_dir(state, id);
  if (!dir) return fail(dir.error());
  auto lock = state.task_lock(id);
  std::lock_guard guard(*lock);
  return unlink_issue_core(*dir, system, issue_id);
}

}  // namespace quorvel::commands::tasks
