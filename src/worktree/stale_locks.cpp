#include "worktree/stale_locks.hpp"

#include <optional>
#include <system_error>
#include <vector>

#include "observability/log.hpp"
#include "platform/process_scan.hpp"
#include "util/file_text.hpp"
#include "util/utf8.hpp"
#include "worktree/git.hpp"

namespace quorvel::worktree {

namespace fs = std::filesystem;

namespace {

bool lies_within(const fs::path& path, const fs::path& dir) {
  const fs::path rel = path.lexically_relative(dir);
  return !rel.empty() && *rel.begin() != ".." && rel.is_relative();
}

// Whether a git works in any folder of the repository whose git directory is `common` (canonical),
// `checkout` being one of them; the first such process. Its checkouts need not lie around that
// directory: the folder around it holds a plain clone's checkout and the worktrees inside it, but a
// submodule's checkout is where its `core.worktree` says, and a linked worktree (the project
// itself may be one) anywhere on the disk.
std::optional<platform::ProcessAt> git_at_work(const fs::path& checkout, const fs::path& common) {
  std::vector<fs::path> places = {common.parent_path(), checkout};
  for (const char* file : {"config", "config.worktree"}) {
    auto named = git(checkout, {"config", "--file", (common / file).string(), "--get", "core.worktree"});
    if (!named || !named->success()) continue;
    const std::string text = git_config_value(named->out);
    if (!text.empty()) places.push_back((common / fs::path(text)).lexically_normal());
  }
  std::error_code ec;
  for (fs::directory_iterator it(common / "worktrees", ec), end; !ec && it != end; it.increment(ec)) {
    auto gitdir = util::read_text_file(it->path() / "gitdir");
    if (!gitdir) continue;
    const fs::path dot_git(util::trim_copy(*gitdir));
    if (!dot_git.empty()) places.push_back((it->path() / dot_git).lexically_normal().parent_path());
  }
  for (const fs::path& place : places)
    if (auto busy = platform::processes_working_in("git", place); !busy.empty()) return busy.front();
  return std::nullopt;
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

  // Any git working in the repository (any of its checkouts), ours or the builder's, may be the
  // one holding the lock.
  if (auto busy = git_at_work(checkout, git_dir)) {
    observability::log::info("quorvel::worktree", "A git lock is in use; leaving it",
              {{"path", lock.string()}, {"pid", std::to_string(busy->pid)}});
    return false;
  }
  if (!fs::remove(lock, ec)) {
    if (ec) return fail("Failed to remove stale git lock " + lock.string() + ": " + util::os_error(ec));
    return false;
  }
  observability::log::warn("quorvel::worktree", "Removed a stale git lock left by an interrupted git", {{"path", lock.string()}});
  return true;
}

namespace {

bool is_leftover(const fs::path& file) {
  const std::string name = file.filename().string();
  return name.ends_with(".lock") || name.starts_with("index.stash.");
}

// The leftovers among the regular files directly in `dir`, or below it when `deep`.
void collect_leftovers(const fs::path& dir, bool deep, std::vector<fs::path>& found) {
  std::error_code ec;
  if (deep) {
    for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      if (it->is_regular_file(ec) && is_leftover(it->path())) found.push_back(it->path());
    return;
  }
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (it->is_regular_file(ec) && is_leftover(it->path())) found.push_back(it->path());
}

}  // namespace

std::size_t clear_stale_git_leftovers(const fs::path& checkout) {
  auto common = git_common_dir(checkout);
  if (!common) return 0;
  std::vector<fs::path> found;
  collect_leftovers(*common, false, found);
  collect_leftovers(*common / "refs", true, found);
  std::error_code ec;
  for (auto it = fs::directory_iterator(*common / "worktrees", ec); !ec && it != fs::directory_iterator();
       it.increment(ec))
    if (it->is_directory(ec)) collect_leftovers(it->path(), false, found);
  if (found.empty()) return 0;
  if (git_at_work(checkout, fs::weakly_canonical(*common, ec))) return 0;
  std::size_t removed = 0;
  for (const fs::path& file : found) {
    if (!fs::remove(file, ec)) continue;
    ++removed;
    observability::log::warn("quorvel::worktree", "Removed what an interrupted git left behind", {{"path", file.string()}});
  }
  return removed;
}

}  // namespace quorvel::worktree
