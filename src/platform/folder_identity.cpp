/*
 * Turns stat's device and inode into a comparable identity; both are needed because inode numbers
 * repeat across file systems.
 */
#include "platform/folder_identity.hpp"

#include <sys/stat.h>

namespace quorvel::platform {

std::optional<FolderIdentity> folder_identity(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return FolderIdentity{static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
}

}  // namespace quorvel::platform
