#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "util/result.hpp"

namespace quorvel::util {

class QuorvelReadCheck;

// The system's error text with its number, the form every file error is reported in:
// "No such file or directory (os error 2)". An error code of another category gives its message.
std::string os_error(int errno_value);
std::string os_error(const std::error_code& ec);

// Everything below a project's `.quorvel/` may have been committed by someone else, links
// included: a file there is read only when it lies inside the project, links resolved
// (check_quorvel_read, whose error "Refusing to read {file}: it leads outside the project
// ({resolved})" is then the read's). Every read of a file goes through these, so no reader can
// follow such a link. Only a regular file is read: a device or a pipe (a committed link to
// `/dev/zero`, say) answers at once with "not a regular file (a device, a pipe or a socket)".

// The whole file's bytes. Errors: the check's, the system's (os_error).
Result<std::string> read_file_bytes(const std::filesystem::path& path);

// The whole file as UTF-8 text. Errors: the check's, the system's (os_error), or
// "stream did not contain valid UTF-8".
Result<std::string> read_text_file(const std::filesystem::path& path);

// The same for one of many files below one folder, checked by `inside` made for that folder.
Result<std::string> read_file_bytes(const std::filesystem::path& path, const QuorvelReadCheck& inside);
Result<std::string> read_text_file(const std::filesystem::path& path, const QuorvelReadCheck& inside);

// A record file read and parsed in one go: `parse` takes the text and returns a Result. Errors:
// "Failed to read {name}: {}" and "Failed to parse {name}: {}".
template <class Parse>
auto read_record_file(const std::filesystem::path& path, std::string_view name, Parse&& parse)
    -> decltype(parse(std::string_view{})) {
  auto text = read_text_file(path);
  if (!text) return fail("Failed to read " + std::string(name) + ": " + text.error());
  auto parsed = parse(std::string_view(*text));
  if (!parsed) return fail("Failed to parse " + std::string(name) + ": " + parsed.error());
  return parsed;
}

}  // namespace quorvel::util
