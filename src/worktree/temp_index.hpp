#pragma once

// A temporary git index in a repository's git directory, held for one run: no other run in this
// process or another uses the same file meanwhile. Git commands point at it through their
// environment, so the repository's own index is never touched.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_lock.hpp"
#include "util/result.hpp"
#include "worktree/git.hpp"

namespace quorvel::worktree {

class TempIndex {
 public:
  // `<git-dir of dir>/<name>`, emptied of what an interrupted run left there.
  static Result<TempIndex> take(const std::filesystem::path& dir, std::string_view name);
  const std::filesystem::path& path() const { return index_; }
  // Options for a git command that works on this index.
  GitOptions options(std::optional<std::string> stdin_data = std::nullopt) const;
  void discard() const;

 private:
  TempIndex(std::filesystem::path index, platform::LockFile guard) : index_(std::move(index)), guard_(std::move(guard)) {}
  std::filesystem::path index_;
  platform::LockFile guard_;
};

}  // namespace quorvel::worktree
