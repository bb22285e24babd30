#pragma once

// Folders below a project are made only while the project is there. A project folder, or its
// `.quorvel/`, that was moved or deleted while the program had it open must never come back as an
// empty copy at the old place because some write made its parents: the builder's files would then
// be split between two folders, and the old path would look like a project again.

#include <filesystem>
#include <system_error>

namespace quorvel::util {

// Makes `dir` and whatever is missing between it and `existing`, which must already be a folder
// (`dir` lies below it). When `existing` is not there, nothing is made and `ec` is "No such file
// or directory". Otherwise as std::filesystem::create_directories.
bool create_dirs_below(const std::filesystem::path& existing, const std::filesystem::path& dir, std::error_code& ec);

}  // namespace quorvel::util
