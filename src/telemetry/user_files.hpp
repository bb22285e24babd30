#pragma once

// The per-user analytics directory and how its files are rewritten. Several windows of the
// program (each a process) share these files, so every read-change-write runs under one lock
// file in the directory and every write replaces the file whole.

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "util/result.hpp"

namespace quorvel::telemetry {

// `.quorvel` in the builder's home: HOME when it is set, absolute and valid UTF-8, else the
// account's home from the user database. None when neither is known: then nothing is written at
// all (never a shared folder such as /tmp, where another user could plant or read the files).
std::optional<std::filesystem::path> per_user_dir();

// Runs `fn` while holding the directory's lock (created, with the directory, when missing).
// Error: "Failed to lock <dir>: <cause>" when the lock cannot be taken; `fn`'s own error otherwise.
Status with_user_files_lock(const std::filesystem::path& home_dir, const std::function<Status()>& fn);

// Replaces `home_dir/name` with `text` (private to the user). Error: the system's text.
Status write_user_file(const std::filesystem::path& home_dir, std::string_view name, std::string_view text);

}  // namespace quorvel::telemetry
