#include "worktree/paths.hpp"

#include <system_error>

#include "observability/log.hpp"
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

void refuse(const std::string& recorded, const char* why) {
  observability::log::warn(kPathsLogTarget, "Ignoring a recorded worktree path outside .quorvel-worktrees",
            {{"worktree_path", recorded}, {"reason", why}});
}

}  // namespace

fs::path worktrees_dir(const fs::path& repo) { return repo / std::string(kWorktreesDirName); }

fs::path worktree_path_for(const fs::path& repo, std::string_view id) { return worktrees_dir(repo) / std::string(id); }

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
  const fs::path root = settled(worktrees_dir(repo));
  const fs::path path = settled(fs::path(*recorded));
  // Exactly one level below: a worktree directory itself, never the parent or something deeper.
  if (path.parent_path() != root || path.filename().empty()) {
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
  return path;
}

}  // namespace quorvel::worktree
