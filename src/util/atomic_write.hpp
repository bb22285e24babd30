#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "util/result.hpp"

// Rewriting a file without ever leaving a torn or lost one: write a temporary file beside the
// target, flush it to stable storage, rename it over the target, flush the directory so the rename
// itself survives a crash; remove the temporary on failure. Every file the program replaces goes
// through here. A target below a project's `.quorvel/` must stay inside it (util/inside_project.hpp).
namespace quorvel::util {

struct AtomicWriteOptions {
  std::string temp_name;     // file name of the temporary; empty: ".<name>.<ULID>.tmp"
  bool keep_temp_on_rename_failure = false;
  // Permissions of a newly created target (less the umask). A replaced target keeps its own
  // permissions, except that a mode without group and other bits (0600) makes the result private.
  int mode = 0644;
  // False for a file that lives only as long as one command that a crash would be undone with:
  // it still appears whole (the rename) but is not flushed to stable storage.
  bool durable = true;
};

enum class AtomicWriteStage {
  Temp,    // checking the target's place, creating, writing, flushing or closing the temporary
           // file (it has been removed)
  Rename,  // renaming it over the target (removed unless keep_temp_on_rename_failure)
};

struct AtomicWriteError {
  AtomicWriteStage stage;
  std::string cause;          // the system's error text, e.g. "No such file or directory (os error 2)"
  std::filesystem::path temp; // the temporary file's path
};

std::expected<void, AtomicWriteError> atomic_write(const std::filesystem::path& target, std::string_view data,
                                                   const AtomicWriteOptions& options = {});

// The same for a copy of the file `source`, read and written in pieces (a large file is never
// held in memory whole): the target appears whole or not at all. A source that cannot be opened
// is an error of the Temp stage with an empty temporary path.
std::expected<void, AtomicWriteError> atomic_copy_file(const std::filesystem::path& source,
                                                       const std::filesystem::path& target,
                                                       const AtomicWriteOptions& options = {});

// The common case where the caller wraps one message around any failure.
Status atomic_write_text(const std::filesystem::path& target, std::string_view data, int mode = 0644);

// A fresh temporary name for `file_name`, the one this helper gives by default: ".<name>.<ULID>.tmp".
// Such names are git-ignored in `.quorvel/`, read by no one, and removed when left behind.
std::string atomic_write_temp_name(std::string_view file_name);

// True for the name of a temporary file this helper makes by default (".<name>.<ULID>.tmp").
bool is_atomic_write_temp_name(std::string_view file_name);

// For tests: called with each path flushed to stable storage (the temporary file, then the
// directory holding the target); an empty function stops observing.
void set_atomic_write_flush_observer(std::function<void(const std::filesystem::path&)> observer);

}  // namespace quorvel::util
