#include "worktree/stale_locks.hpp"

#include <system_error>

#include "observability/log.hpp"
#include "platform/process_scan.hpp"
#include "util/file_text.hpp"
#include "worktree/git.hpp"

namespace quorvel::worktree {

namespace fs = std::filesystem;

namespace {

bool lies_within(const fs::path& path, const fs::path& dir) {
  const fs::path rel = path.lexically_relative(dir);
  return !rel.empty() && *rel.begin() != ".." && rel.is_relative();
}

}  // namespace

std::optional<fs::path> lock_in_git_refusal(std::string_view stderr_text) {
  constexpr std::string_view kOpen = "Unable to create '";
  constexpr std::string_view kClose = "': File exists.";
  const std::size_t open = stderr_text.find(kOpen);
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t start = open + kOpen.size();
  const std::size_t close = stderr_text.find(kClose, start);
  if (close == std::string_view::npos) return std::nullopt;
  fs::path lock(stderr_text.substr(start, close - start));
  if (!lock.is_absolute() || lock.extension() != ".lock") return std::nullopt;
  return lock;
}

Result<bool> clear_stale_git_lock(const fs::path& checkout, const fs::path& lock) {
  QV_TRY_ASSIGN(const fs::path common, git_common_dir(checkout));
  std::error_code ec;
  const fs::path git_dir = fs::weakly_canonical(common, ec);
  const fs::path target = fs::weakly_canonical(lock, ec);
  if (!lies_within(target, git_dir))
    return fail("Not removing " + lock.string() + ": it is not in the repository's git directory");

  // Any git working in the repository (its checkout or a worktree below it), ours or the
  // builder's, may be the one holding the lock.
  const fs::path repository = git_dir.parent_path();
  if (auto busy = platform::processes_working_in("git", repository); !busy.empty()) {
    observability::log::info("quorvel::worktree", "A git lock is in use; leaving it",
              {{"path", lock.string()}, {"pid", std::to_string(busy.front().pid)}});
    return false;
  }
  if (!fs::remove(lock, ec)) {
    if (ec) return fail("Failed to remove stale git lock " + lock.string() + ": " + util::os_error(ec));
    return false;
  }
  observability::log::warn("quorvel::worktree", "Removed a stale git lock left by an interrupted git", {{"path", lock.string()}});
  return true;
}

}  // namespace quorvel::worktree
