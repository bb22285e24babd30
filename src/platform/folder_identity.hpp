#pragma once

// Which folder a path names, as the file system knows it: a folder moved away and another put in
// its place (or the same one deleted and made again) is a different folder at the same path.

#include <filesystem>
#include <optional>

namespace quorvel::platform {

struct FolderIdentity {
  unsigned long long device = 0;
  unsigned long long inode = 0;
  bool operator==(const FolderIdentity&) const = default;
};

// The identity of the folder at `path` (links followed); none when no folder is there.
std::optional<FolderIdentity> folder_identity(const std::filesystem::path& path);

}  // namespace quorvel::platform
