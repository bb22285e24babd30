#include "worktree/temp_index.hpp"

#include <system_error>

#include "util/utf8.hpp"

namespace quorvel::worktree {

namespace fs = std::filesystem;

namespace {

void remove_file(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

}  // namespace

Result<TempIndex> TempIndex::take(const fs::path& dir, std::string_view name) {
  auto git_dir = run_git_capture(dir, {"rev-parse", "--git-dir"}, "git rev-parse --git-dir");
  if (!git_dir) return fail(git_dir.error());
  fs::path base(*git_dir);
  if (!base.is_absolute()) base = dir / base;
  const fs::path index = base / std::string(name);
  auto guard = platform::open_lock_file(fs::path(index.string() + ".quorvel-guard"));
  if (guard) {
    if (Status locked = platform::lock_exclusive(*guard); !locked) guard->close();
  }
  remove_file(index);  // a file left by an interrupted run
  // So is git's lock on it: while we hold the guard no other run of ours can be using it.
  if (guard && guard->is_open()) remove_file(fs::path(index.string() + ".lock"));
  return TempIndex(index, guard ? std::move(*guard) : platform::LockFile());
}

GitOptions TempIndex::options(std::optional<std::string> stdin_data) const {
  return {.env = {{"GIT_INDEX_FILE", util::lossy_utf8(index_.native())}}, .stdin_data = std::move(stdin_data)};
}

void TempIndex::discard() const { remove_file(index_); }

}  // namespace quorvel::worktree
