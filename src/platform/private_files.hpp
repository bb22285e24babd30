#pragma once

// Files that must not be readable by other local users (secrets handed to child processes):
// a private runtime directory of this user, a directory of its own per use, the file created
// with mode 0600, and everything removed when the owner goes away. A process killed outright
// cannot remove its own, so each directory is named after the process that made it
// ("s-<pid>-<start>-XXXXXX") and a later start removes those whose maker no longer runs.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace quorvel::platform {

// The user's private runtime directory for this program: "$XDG_RUNTIME_DIR/quorvel" when that
// variable names a directory, else "<temp>/quorvel-<uid>". Created with mode 0700 when missing;
// refused when it exists but is a link, not ours, or open to others.
Result<std::filesystem::path> private_runtime_dir();

// Removes the directories of `PrivateFile`s in the private runtime directory whose maker no longer
// runs (by pid and start time, so a reused pid does not keep them): what a program killed while
// its agents ran left behind, their secrets included. Directories without a maker in their name
// are left alone, as is a runtime directory that is missing or not private. Returns how many
// were removed.
std::size_t remove_abandoned_private_dirs();

// Removes this process's own directories there, for an orderly exit: a handle still held
// somewhere no longer keeps its secret on disk. Returns how many were removed.
std::size_t remove_own_private_dirs();

// A file holding a secret, removed (with its own directory) when the last copy of the handle
// goes away.
class PrivateFile {
 public:
  // Writes `content` to a new file `name` (mode 0600) inside a fresh directory (mode 0700) under
  // `parent`, which must be private already.
  static Result<std::shared_ptr<PrivateFile>> create(const std::filesystem::path& parent, std::string_view name,
                                                     std::string_view content);
  ~PrivateFile();
  PrivateFile(const PrivateFile&) = delete;
  PrivateFile& operator=(const PrivateFile&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  PrivateFile(std::filesystem::path dir, std::filesystem::path path) : dir_(std::move(dir)), path_(std::move(path)) {}
  std::filesystem::path dir_;
  std::filesystem::path path_;
};

}  // namespace quorvel::platform
