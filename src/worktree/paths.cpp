#include "worktree/paths.hpp"

#include <system_error>

#include "observability/log.hpp"
#include "util/inside_project.hpp"
#include "worktree/git.hpp"

namespace quorvel::worktree {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPathsLogTarget = "quorvel::worktree";

// Canonical when it exists; otherwise absolute and lexically normal, so ".." cannot climb out.
fs::path settled(const fs::path& p) {
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(p, ec);
  if (!ec) return canonical;
  return fs::absolute(p, ec).lexically_normal();
}

std::unexpected<std::string> refused(const fs::path& target, const fs::path& leads_to) {
  return fail("Refusing to write " + target.string() + ": it leads outside the project (" + leads_to.string() + ")");
}

// Where a link at `path` points when nothing is there: whatever appears there later, anywhere on
// the disk, would be taken for what `path` names. None for anything but such a link.
std::optional<fs::path> dangling_link_target(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(path, ec))) return std::nullopt;
  if (fs::exists(path, ec)) return std::nullopt;
  fs::path target = fs::read_symlink(path, ec);
  if (ec) return path;
  return (target.is_absolute() ? target : path.parent_path() / target).lexically_normal();
}

// `<repo>/.quorvel-worktrees`, resolved, must be a folder of its own strictly inside the
// repository: a committed link taking it elsewhere would have worktrees made, entered and deleted
// there. Gives the resolved folder.
Result<fs::path> checked_worktrees_root(const fs::path& repo) {
  const fs::path root = worktrees_dir(repo);
  if (auto target = dangling_link_target(root)) return refused(root, *target);
  const fs::path resolved = settled(root);
  if (!util::resolves_inside(root, repo) || resolved == settled(repo)) return refused(root, resolved);
  return resolved;
}

void refuse(const std::string& recorded, const char* why) {
  observability::log::warn(kPathsLogTarget, "Ignoring a recorded worktree path outside .quorvel-worktrees",
            {{"worktree_path", recorded}, {"reason", why}});
}

}  // namespace

fs::path worktrees_dir(const fs::path& repo) { return repo / std::string(kWorktreesDirName); }

fs::path worktree_path_for(const fs::path& repo, std::string_view id) { return worktrees_dir(repo) / std::string(id); }

Result<fs::path> checked_worktree_path(const fs::path& repo, std::string_view id) {
  if (!is_valid_worktree_id(id)) return fail("Invalid worktree id: " + std::string(id));
  QV_TRY_ASSIGN(const fs::path root, checked_worktrees_root(repo));
  const fs::path path = worktree_path_for(repo, id);
  if (auto target = dangling_link_target(path)) return refused(path, *target);
  // Exactly one level below: a link to another worktree's insides, or to the folder itself, is
  // no worktree of this id either.
  const fs::path resolved = settled(path);
  if (resolved.parent_path() != root || resolved.filename().empty()) return refused(path, resolved);
  return path;
}

std::string feature_branch_for(std::string_view id) { return "feature/" + std::string(id); }

bool is_valid_worktree_id(std::string_view id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
         id.find('\0') == std::string_view::npos;
}

namespace {

// Names made only of letters, digits, "-", "_", "." and "/" and shaped like this are branch
// names git accepts; anything else is left to git itself. Spares a process for the usual names.
bool plainly_valid_branch_name(std::string_view name) {
  if (name.empty() || name == "HEAD" || name.front() == '-' || name.front() == '/' || name.back() == '/' ||
      name.back() == '.')
    return false;
  for (char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.' || c == '/';
    if (!plain) return false;
  }
  if (name.find("..") != std::string_view::npos || name.find("//") != std::string_view::npos) return false;
  std::size_t start = 0;
  while (start < name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    if (part.front() == '.' || part.ends_with(".lock")) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

bool is_safe_branch_name(const fs::path& repo, std::string_view name) {
  if (name.empty() || name.front() == '-' || name.find('\0') != std::string_view::npos) return false;
  if (plainly_valid_branch_name(name)) return true;
  auto checked = git(repo, {"check-ref-format", "--branch", std::string(name)});
  return checked && checked->success();
}

Status check_branch_name(const fs::path& repo, std::string_view name) {
  if (!is_safe_branch_name(repo, name)) return fail("Invalid branch name: " + std::string(name));
  return ok();
}

std::optional<fs::path> recorded_worktree_path(const fs::path& repo, const std::optional<std::string>& recorded) {
  if (!recorded || recorded->empty()) return std::nullopt;
  if (recorded->find('\0') != std::string::npos) {
    refuse(*recorded, "not a path");
    return std::nullopt;
  }
  auto root = checked_worktrees_root(repo);
  if (!root) {
    refuse(*recorded, "the repository's worktrees folder leads out of it");
    return std::nullopt;
  }
  const fs::path path = settled(fs::path(*recorded));
  // Exactly one level below: a worktree directory itself, never the parent or something deeper.
  // A link left unresolved there points at nothing yet.
  std::error_code ec;
  if (path.parent_path() != *root || path.filename().empty() || fs::is_symlink(fs::symlink_status(path, ec))) {
    refuse(*recorded, "outside the repository's worktrees");
    return std::nullopt;
  }
  return path;
}

std::optional<fs::path> recorded_worktree_path(const std::optional<std::string>& recorded) {
  if (!recorded || recorded->empty()) return std::nullopt;
  if (recorded->find('\0') != std::string::npos) {
    refuse(*recorded, "not a path");
    return std::nullopt;
  }
  const fs::path path = settled(fs::path(*recorded));
  if (path.parent_path().filename() != std::string(kWorktreesDirName)) {
    refuse(*recorded, "not inside a .quorvel-worktrees directory");
    return std::nullopt;
  }
  // As written it names its repository: no link on the way may lead out of that one's worktrees.
  std::error_code ec;
  const fs::path written = fs::absolute(fs::path(*recorded), ec).lexically_normal();
  if (written.parent_path().filename() != std::string(kWorktreesDirName)) {
    refuse(*recorded, "not inside a .quorvel-worktrees directory");
    return std::nullopt;
  }
  return recorded_worktree_path(written.parent_path().parent_path(), recorded);
}

}  // namespace quorvel::worktree
