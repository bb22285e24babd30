#include "worktree/remove_worktree.hpp"

#include <cstdio>
#include <system_error>

#include "platform/process.hpp"
#include "util/utf8.hpp"

namespace quorvel::worktree {
namespace {

namespace fs = std::filesystem;

void note(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// One plain path component, so the worktree path cannot leave `.quorvel-worktrees/`.
bool is_plain_component(std::string_view id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
         id.find('\0') == std::string_view::npos;
}

void prune(const fs::path& repo) { (void)platform::run_git(repo, {"worktree", "prune"}); }

}  // namespace

fs::path worktree_path_for(const fs::path& repo, std::string_view id) {
  return repo / ".quorvel-worktrees" / std::string(id);
}

bool is_safe_branch_name(const fs::path& repo, std::string_view name) {
  if (name.empty() || name.front() == '-') return false;
  auto checked = platform::run_git(repo, {"check-ref-format", "--branch", std::string(name)});
  return checked && checked->success();
}

Status remove_worktree(const fs::path& repo, std::string_view id, bool delete_branch) {
  if (!is_plain_component(id)) return fail("Invalid worktree id: " + std::string(id));
  std::error_code ec;
  const fs::path root = fs::absolute(repo, ec).lexically_normal();
  const fs::path path = worktree_path_for(root, id);
  if (path.parent_path() != root / ".quorvel-worktrees") return fail("Invalid worktree id: " + std::string(id));
  if (!util::is_valid_utf8(path.native())) return fail("Worktree path is not valid UTF-8");

  if (!fs::exists(path, ec)) {
    prune(root);
  } else {
    auto removed = platform::run_git(root, {"worktree", "remove", "--force", path.string()});
    if (!removed) return fail("Failed to invoke git worktree remove: " + removed.error());
    if (!removed->success()) {
      note("Warning: git worktree remove failed for " + path.string() + ": " + std::string(util::trim(removed->err)) +
           ". Falling back to direct removal.");
      // remove_all deletes links as links: the worktree's `.quorvel` link never leads it into
      // the repository's own `.quorvel`.
      if (fs::symlink_status(path, ec).type() != fs::file_type::not_found) fs::remove_all(path, ec);
      prune(root);
    }
  }

  if (delete_branch) {
    const std::string branch = "feature/" + std::string(id);
    if (!is_safe_branch_name(root, branch)) {
      note("Note: not deleting " + branch + ": not a valid branch name");
      return ok();
    }
    auto deleted = platform::run_git(root, {"branch", "-D", branch});
    if (!deleted)
      note("Note: failed to invoke git branch -D for " + branch + ": " + deleted.error());
    else if (!deleted->success())
      note("Note: git branch -D " + branch + " returned non-zero: " + std::string(util::trim(deleted->err)));
  }
  return ok();
}

}  // namespace quorvel::worktree
