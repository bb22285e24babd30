#pragma once

// Folders below a project are made only while the project is there. A project folder, or its
// `.quorvel/`, that was moved or deleted while the program had it open must never come back as an
// empty copy at the old place because some write made its parents: the builder's files would then
// be split between two folders, and the old path would look like a project again.
//
// Below `.quorvel/` nothing is made or deleted through a committed link that leads out of the
// project (check_quorvel_folder): `.quorvel` itself, or `.quorvel/tasks`, can name any folder on
// the builder's disk.

#include <cstdint>
#include <filesystem>
#include <system_error>

#include "util/result.hpp"

namespace quorvel::util {

// Makes `dir` and whatever is missing between it and `existing`, which must already be a folder
// (`dir` lies below it). When `existing` is not there, nothing is made and `ec` is "No such file
// or directory". A missing `dir` below a `.quorvel/` that would be made outside the project
// (check_quorvel_folder) is not made either: `ec` is then refused_outside_project(). Otherwise as
// std::filesystem::create_directories.
bool create_dirs_below(const std::filesystem::path& existing, const std::filesystem::path& dir, std::error_code& ec);

// Whether the folder `existing` is there. Errors: "The project's .quorvel folder {existing} is
// missing" for a `.quorvel` folder, else the system's "No such file or directory".
Status folder_present(const std::filesystem::path& existing);

// The same, the error as text: "The project's .quorvel folder {existing} is missing" when
// `existing` is a `.quorvel` folder that is not there, the refusal ("Refusing to write {dir}: it
// leads outside the project ({resolved})") or the system's (os_error).
Status create_dirs_below(const std::filesystem::path& existing, const std::filesystem::path& dir);

// The error code of a folder or file refused because it leads outside the project; its message
// is "it leads outside the project".
std::error_code refused_outside_project();

// std::filesystem::remove and remove_all for a path that may lie below a `.quorvel/`: nothing is
// removed, and the error is check_quorvel_write's, when the folder holding `path` leads outside
// the project. A link is removed itself, never what it names. remove_inside: true when something
// was removed, false when nothing was there. Errors: the refusal, the system's (os_error).
Result<bool> remove_inside(const std::filesystem::path& path);
Result<std::uintmax_t> remove_all_inside(const std::filesystem::path& path);

}  // namespace quorvel::util
