#pragma once

// Names go to the page as UTF-8, so a file name that is not UTF-8 (Latin-1 bytes a collaborator
// committed) is shown with U+FFFD for each invalid part, and that shown form is what comes back
// when the builder opens the file. These find the name a shown form stands for. Only a shown form
// that holds U+FFFD is looked up, and only one that stands for exactly one name is taken: two names
// shown alike open neither, rather than one in place of the other.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "util/utf8.hpp"

namespace quorvel::util {

// Whether `shown` holds U+FFFD, and so may stand for a name that is not UTF-8.
inline bool may_stand_for_other_bytes(std::string_view shown) {
  return shown.find("\xEF\xBF\xBD") != std::string_view::npos;
}

// The one of `names` (as bytes) that is shown as `shown`, or none when no name or several are.
inline std::optional<std::string_view> name_shown_as(const std::vector<std::string_view>& names, std::string_view shown) {
  std::optional<std::string_view> found;
  for (std::string_view name : names) {
    // A name that is UTF-8 is shown as itself.
    if (is_valid_utf8(name) ? name != shown : lossy_utf8(name) != shown) continue;
    if (found) return std::nullopt;
    found = name;
  }
  return found;
}

// The relative path below `root` that `shown` (a relative path as a listing showed it) stands for:
// a component holding U+FFFD is the one entry of its folder shown alike, any other is taken as
// written. None when such a component stands for no entry or for several.
inline std::optional<std::filesystem::path> path_shown_as(const std::filesystem::path& root,
                                                          const std::filesystem::path& shown) {
  namespace fs = std::filesystem;
  fs::path real;
  for (const fs::path& part : shown) {
    if (!may_stand_for_other_bytes(part.native())) {
      real /= part;
      continue;
    }
    std::error_code ec;
    fs::directory_iterator it(root / real, ec);
    if (ec) return std::nullopt;
    std::vector<std::string> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return std::nullopt;
      entries.push_back(it->path().filename().native());
    }
    auto name = name_shown_as(std::vector<std::string_view>(entries.begin(), entries.end()), part.native());
    if (!name) return std::nullopt;
    real /= std::string(*name);
  }
  return real;
}

}  // namespace quorvel::util
