#include "worktree/moved_worktree.hpp"

#include <system_error>

#include "util/atomic_write.hpp"
#include "util/file_text.hpp"
#include "util/utf8.hpp"
#include "worktree/git.hpp"
#include "worktree/paths.hpp"

namespace quorvel::worktree {

namespace fs = std::filesystem;

namespace {

fs::path as_resolved(const fs::path& p) {
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : canonical;
}

// The path a `gitdir` record or a worktree's `.git` file names, without its line end.
std::optional<fs::path> named_path(const fs::path& file, std::string_view prefix) {
  auto text = util::read_text_file(file);
  if (!text || !text->starts_with(prefix)) return std::nullopt;
  fs::path named(util::trim_copy(std::string_view(*text).substr(prefix.size())));
  if (named.empty()) return std::nullopt;
  return named;
}

// git's two links, written here rather than by `git worktree repair`: given a copied worktree,
// git of some versions follows its `.git` file into the original repository and rewrites the
// original's record to name the copy.
Result<bool> relink_git(const fs::path& repo, const fs::path& path, std::string_view id) {
  auto dot_git = named_path(path / ".git", "gitdir: ");
  if (!dot_git) return false;
  QV_TRY_ASSIGN(const fs::path common, git_common_dir(repo));
  const fs::path record = as_resolved(common / "worktrees" / dot_git->filename());
  std::error_code ec;
  if (!fs::is_regular_file(record / "HEAD", ec)) return false;
  // Only a record of a worktree of this id: another's HEAD and index must not be taken over.
  auto named_back = named_path(record / "gitdir", "");
  if (!named_back || named_back->parent_path().filename() != std::string(id) ||
      named_back->parent_path().parent_path().filename() != std::string(kWorktreesDirName))
    return false;
  const fs::path here = as_resolved(path);
  const bool record_right = as_resolved(*named_back) == here / ".git";
  const bool file_right = as_resolved(dot_git->is_absolute() ? *dot_git : path / *dot_git) == record;
  if (record_right && file_right) return false;
  if (Status written = util::atomic_write_text(record / "gitdir", (here / ".git").string() + "\n"); !written)
    return fail("Failed to repair " + (record / "gitdir").string() + ": " + written.error());
  if (Status written = util::atomic_write_text(path / ".git", "gitdir: " + record.string() + "\n"); !written)
    return fail("Failed to repair " + (path / ".git").string() + ": " + written.error());
  return true;
}

// The worktree's private excludes setting names its own excludes file again (a copy's would
// otherwise read the original's, a moved one's nothing, and its sweep would commit what the
// builder's ignore patterns keep out).
// Only once the worktree's `.git` leads to this repository's record of it: git is never run in it
// before, where it would reach the original's configuration.
Result<bool> repoint_excludes(const fs::path& repo, const fs::path& path) {
  auto git_dir = own_git_dir(path);
  if (!git_dir) return false;
  QV_TRY_ASSIGN(const fs::path common, git_common_dir(repo));
  const fs::path record = as_resolved(*git_dir);
  std::error_code ec;
  if (record.parent_path() != as_resolved(common / "worktrees") || !fs::is_directory(record, ec)) return false;
  const fs::path excludes = record / "quorvel-excludes";
  if (!fs::exists(excludes, ec)) return false;
  // Only a setting that names an excludes file of ours at another place is repointed: without one,
  // the worktree's creation has not come to it (a creation cut short is finished or undone by its
  // own recovery), and where it names this one already no git needs to run at every open and start.
  auto own = util::read_text_file(record / "config.worktree");
  if (!own || own->find("quorvel-excludes") == std::string::npos || own->find(excludes.string()) != std::string::npos)
    return false;
  auto current = git(path, {"config", "--worktree", "--get", "core.excludesFile"});
  if (!current) return fail("Failed to invoke git config: " + current.error());
  if (current->success() && as_resolved(fs::path(git_config_value(current->out))) == excludes) return false;
  auto set = git(path, {"config", "--worktree", "core.excludesFile", excludes.string()});
  if (!set) return fail("Failed to invoke git config: " + set.error());
  if (!set->success()) return fail("git config --worktree core.excludesFile failed in " + path.string() + ": " + git_failure(*set));
  return true;
}

// A `.quorvel` link leads to this project's state directory; anything else there is left alone.
Result<bool> point_state_link_here(const fs::path& repo, const fs::path& path) {
  const fs::path link = path / ".quorvel";
  const fs::path state_dir = repo / ".quorvel";
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(link, ec)) || !fs::is_directory(state_dir, ec)) return false;
  const fs::path target = fs::read_symlink(link, ec);
  if (ec) return fail("Failed to read " + link.string() + ": " + util::os_error(ec.value()));
  if (as_resolved(target.is_absolute() ? target : path / target) == as_resolved(state_dir)) return false;
  fs::remove(link, ec);
  if (!ec) fs::create_directory_symlink(state_dir, link, ec);
  if (ec) return fail("Failed to link " + link.string() + " to " + state_dir.string() + ": " + util::os_error(ec.value()));
  return true;
}

}  // namespace

bool worktree_links_here(const fs::path& repo, std::string_view id) {
  auto path = checked_worktree_path(repo, id);
  if (!path) return false;
  auto common = git_common_dir(repo);
  if (!common) return false;
  auto dot_git = named_path(*path / ".git", "gitdir: ");
  if (!dot_git) return false;
  const fs::path record = as_resolved(dot_git->is_absolute() ? *dot_git : *path / *dot_git);
  auto named_back = named_path(record / "gitdir", "");
  std::error_code ec;
  return record.parent_path() == as_resolved(*common / "worktrees") && fs::is_regular_file(record / "HEAD", ec) &&
         named_back && as_resolved(*named_back) == as_resolved(*path) / ".git";
}

Result<bool> repair_moved_worktree(const fs::path& repo, std::string_view id) {
  QV_TRY_ASSIGN(const fs::path path, checked_worktree_path(repo, id));
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(path, ec))) return false;
  QV_TRY_ASSIGN(const bool relinked, relink_git(repo, path, id));
  QV_TRY_ASSIGN(const bool repointed, repoint_excludes(repo, path));
  QV_TRY_ASSIGN(const bool state_linked, point_state_link_here(repo, path));
  return relinked || repointed || state_linked;
}

}  // namespace quorvel::worktree
