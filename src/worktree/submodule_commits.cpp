#include "worktree/submodule_commits.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "util/inside_project.hpp"
#include "worktree/git.hpp"
#include "worktree/paths.hpp"

namespace quorvel::worktree {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kGitlinkMode = "160000";

bool succeeds(const fs::path& dir, std::vector<std::string> args) {
  auto out = git(dir, std::move(args));
  return out && out->success();
}

// `checkout` is a repository of its own (a folder of a checkout without its own `.git` would
// answer for the checkout around it) that has the commit.
bool has_commit(const fs::path& checkout, const std::string& sha) {
  return own_git_dir(checkout) && succeeds(checkout, {"cat-file", "-e", sha + "^{commit}"});
}

bool on_remote_tracking_ref(const fs::path& checkout, const std::string& sha) {
  auto out = git(checkout, {"for-each-ref", "--count=1", "--format=%(refname)", "--contains", sha, "refs/remotes"});
  return out && out->success() && !git_text(out->out).empty();
}

}  // namespace

Status check_submodule_commits_outlive_worktree(const fs::path& repo, std::string_view id, std::string_view base) {
  QV_TRY_ASSIGN(const fs::path wt, checked_worktree_path(repo, id));
  QV_TRY(check_branch_name(repo, base));
  const std::string feature = feature_branch_for(id);
  QV_TRY(check_branch_name(repo, feature));
  const auto wt_git_dir = own_git_dir(wt);
  if (!wt_git_dir) return ok();  // no worktree, nothing of it to lose

  auto changed = git(repo, {"diff", "--raw", "-z", "--no-abbrev", "--no-renames", std::string(base) + "..." + feature});
  if (!changed) return fail("Failed to invoke git diff: " + changed.error());
  if (!changed->success()) return fail("git diff failed: " + git_failure(*changed));
  // Raw entries: ":<old mode> <new mode> <old sha> <new sha> <status>", then the path.
  const auto fields = nul_fields(changed->out);
  for (std::size_t i = 0; i + 1 < fields.size(); i += 2) {
    const std::string_view header = fields[i];
    if (header.size() < 2 || header.front() != ':') break;
    std::vector<std::string_view> parts;
    for (std::size_t at = 1; at <= header.size();) {
      const std::size_t space = std::min(header.find(' ', at), header.size());
      parts.push_back(header.substr(at, space - at));
      at = space + 1;
    }
    if (parts.size() < 5 || parts[1] != kGitlinkMode) continue;
    const std::string sha(parts[3]);
    const std::string path(fields[i + 1]);
    const fs::path in_worktree = wt / path;
    // Only a submodule repository that goes with the worktree can take a commit with it.
    const auto sub_git_dir = own_git_dir(in_worktree);
    if (!sub_git_dir) continue;
    if (!util::resolves_inside(*sub_git_dir, *wt_git_dir) && !util::resolves_inside(*sub_git_dir, wt)) continue;
    if (!has_commit(in_worktree, sha) || on_remote_tracking_ref(in_worktree, sha)) continue;
    if (has_commit(repo / path, sha)) continue;
    return fail("Commit " + sha + " of the submodule " + path +
                " exists only in the task's worktree, which completing the task removes: push it to the submodule's "
                "remote, or fetch it into " + (repo / path).string() + ", then complete the task again");
  }
  return ok();
}

}  // namespace quorvel::worktree
