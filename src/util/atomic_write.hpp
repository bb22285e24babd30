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
  int mode = 0644;           // permissions of a newly created file
};

enum class AtomicWriteStage { Temp, Rename };

struct AtomicWriteError {
  AtomicWriteStage stage;
  std::string cause;          // the system's error text
  std::filesystem::path temp; // the temporary file's path
};

std::expected<void, AtomicWriteError> atomic_write(const std::filesystem::path& target, std::string_view data,
                                                   const AtomicWriteOptions& options = {});

// The common case where the caller wraps one message around any failure.
Status atomic_write_text(const std::filesystem::path& target, std::string_view data, int mode = 0644);

}  // namespace quorvel::util
