#pragma once

// The sync log: the newest outcomes of the project's background sync, oldest first, in
// `.quorvel/sync-log.json` as {"entries": [...]} (indented, never committed). The page shows it and
// a restarted sync takes its last known state from it.

#include <cstddef>
#include <filesystem>
#include <vector>

#include "sync/state.hpp"
#include "util/result.hpp"

namespace quorvel::sync::event_log {

inline constexpr std::size_t kMaxEntries = 50;

// The entries of `<quorvel_dir>/sync-log.json`. Never fails: a missing, unreadable or damaged file
// (bad UTF-8 or JSON, no "entries", an entry that does not read) gives an empty list.
std::vector<state::SyncOutcome> read_log(const std::filesystem::path& quorvel_dir);

// Replaces the file with these entries, through `sync-log.json.tmp` and a rename. Errors:
// "failed to serialise sync log: {}", "failed to create sync-log parent: {}",
// "failed to write sync-log tmp: {}", "failed to rename sync-log: {}" (the temporary file stays).
Status write_log(const std::filesystem::path& quorvel_dir, const std::vector<state::SyncOutcome>& entries);

// Reads the log, appends `outcome`, keeps the newest 50 and writes it back.
Status append_outcome(const std::filesystem::path& quorvel_dir, const state::SyncOutcome& outcome);

}  // namespace quorvel::sync::event_log
