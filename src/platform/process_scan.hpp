#pragma once

// Looking at the machine's other processes (Linux /proc), for the few decisions that depend on
// whether some program is at work somewhere: a git lock file is only stale when no git runs there,
// and a private folder is only abandoned when the process that made it no longer runs.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace quorvel::platform {

struct ProcessAt {
  int pid = 0;
  std::filesystem::path cwd;
};

// Running processes whose program name (as the kernel reports it, at most 15 bytes) is `program`
// and whose working directory is `dir` or lies below it. Processes whose directory cannot be read
// (another user's) are left out; so is the calling process.
std::vector<ProcessAt> processes_working_in(std::string_view program, const std::filesystem::path& dir);

// When process `pid` started, in clock ticks after boot. With its pid it names one process for the
// machine's uptime: a pid the kernel hands out again comes with another start. None when no such
// process runs (one that has ended but is not yet reaped counts as ended) or it cannot be read.
std::optional<std::uint64_t> process_start_ticks(int pid);

}  // namespace quorvel::platform
