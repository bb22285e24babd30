#pragma once

// Looking at the machine's other processes (Linux /proc), for the few decisions that depend on
// whether some program is at work somewhere: a git lock file is only stale when no git runs there.

#include <filesystem>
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

}  // namespace quorvel::platform
