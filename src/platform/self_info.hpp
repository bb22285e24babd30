#pragma once

// Facts about this process and its user that only the operating system knows.

#include <cstddef>
#include <filesystem>
#include <optional>

namespace quorvel::platform {

// The home directory of the account running the program, from the user database (not HOME).
std::optional<std::filesystem::path> account_home_dir();

// The program file this process was started from, as it was named when first asked (ask early:
// once the file is replaced by an update, the running image no longer has a name of its own).
std::optional<std::filesystem::path> current_executable();

// How many descriptors this process may have open at once (its soft limit); none when unlimited
// or unknown.
std::optional<std::size_t> open_descriptor_limit();

}  // namespace quorvel::platform
