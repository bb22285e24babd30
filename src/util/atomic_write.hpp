#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.hpp"

// Rewriting a file without ever leaving a torn one: write a temporary file beside the target,
// optionally flush it to stable storage, rename it over the target, remove it on failure.
namespace quorvel::util {

struct AtomicWriteOptions {
  bool sync = false;         // fsync the temporary file before the rename
  std::string temp_name;     // file name of the temporary; empty: ".<name>.<ULID>.tmp"
  bool keep_temp_on_rename_failure = false;
  // Permissions of a newly created target (less the umask). A replaced target keeps its own
  // permissions, except that a mode without group and other bits (0600) makes the result private.
  int mode = 0644;
};

enum class AtomicWriteStage {
  Temp,    // creating, writing, syncing or closing the temporary file (it has been removed)
  Rename,  // renaming it over the target (removed unless keep_temp_on_rename_failure)
};

struct AtomicWriteError {
  AtomicWriteStage stage;
  std::string cause;          // the system's error text, e.g. "No such file or directory (os error 2)"
  std::filesystem::path temp; // the temporary file's path
};

std::expected<void, AtomicWriteError> atomic_write(const std::filesystem::path& target, std::string_view data,
                                                   const AtomicWriteOptions& options = {});

// The common case where the caller wraps one message around any failure.
Status atomic_write_text(const std::filesystem::path& target, std::string_view data, int mode = 0644);

}  // namespace quorvel::util
