#pragma once

// Replacing the program file with a verified new one. The program is one file (the page is
// embedded in it), so an update is that file. The replacement is atomic and keeps the program it
// replaces beside it as "<name>.previous", so a kill at any moment leaves a whole program in place
// and the builder can go back by hand.

#include <filesystem>
#include <string_view>

#include "util/result.hpp"

namespace quorvel::updater {

inline constexpr const char* kPreviousSuffix = ".previous";

// Writes `program` over `target` (which must be an existing regular file) after linking the
// current file to `<target>.previous`. The new file keeps the old one's permissions. Errors
// begin with "Cannot install the update: ".
Status install_program(const std::filesystem::path& target, std::string_view program);

}  // namespace quorvel::updater
