/*
 * Answers two branch questions by asking git and tidying the reply. The branch list comes from one
 * for-each-ref run whose output is split into lines and gathered in a set, while the current
 * branch is delegated to the worktree module.
 */
#include "insight/git_helpers.hpp"

#include <set>

#include "platform/process.hpp"
#include "util/utf8.hpp"
#include "worktree/current_branch.hpp"

namespace quorvel::insight {

namespace fs = std::filesystem;

std::vector<std::string> list_branches(const fs::path& repo) {
  auto out = platform::run_git(repo, {"for-each-ref", "--format=%(refname:short)", "refs/heads", "refs/remotes/origin"});
  if (!out || !out->success()) return {};
  const std::string text = util::lossy_utf8(out->out);
  // The set sorts the names and merges a local "main" with "origin/main", which becomes "main"
  // below.
  std::set<std::string> seen;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = std::string_view(text).substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    start = nl == std::string::npos ? text.size() : nl + 1;
    line = util::trim(line);  // also drops the carriage return before a line feed
    if (line.starts_with("origin/")) line.remove_prefix(7);
    // Tested after the prefix is removed, so "origin/HEAD" is dropped too.
    if (line.empty() || line == "HEAD") continue;
    seen.emplace(line);
  }
  return {seen.begin(), seen.end()};
}

std::optional<std::string> head_branch(const fs::path& repo) {
  auto branch = worktree::get_current_branch(repo);
  if (!branch || branch->empty() || *branch == "HEAD") return std::nullopt;
  return *branch;
}

}  // namespace quorvel::insight
