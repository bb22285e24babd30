#pragma once

#include <filesystem>
#include <string>

#include "util/result.hpp"

namespace quorvel::util {

// The system's error text with its number, the form every file error is reported in:
// "No such file or directory (os error 2)".
std::string os_error(int errno_value);

// The whole file's bytes. Error: the system's (os_error).
Result<std::string> read_file_bytes(const std::filesystem::path& path);

// The whole file as UTF-8 text. Errors: the system's (os_error), or
// "stream did not contain valid UTF-8".
Result<std::string> read_text_file(const std::filesystem::path& path);

}  // namespace quorvel::util
