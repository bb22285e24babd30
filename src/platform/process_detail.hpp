#pragma once

// Pieces of the process runner shared with the terminal layer (platform/pty, child_process).
// Not for feature code.

#include <string>

#include "platform/process.hpp"

namespace quorvel::platform::detail {

// Starts `spec` as the leader of a new session whose standard streams and controlling terminal
// are the terminal at `terminal_path`. The error is the system's text.
Result<int> spawn_on_terminal(const ProcessSpec& spec, const std::string& terminal_path);

// True when our child `pid` has ended; it stays a zombie (its pid and group reserved) until reaped.
bool child_has_exited(int pid);

// Whether a process of the group is still running (zombies awaiting their reaper do not count).
bool process_group_has_live_member(int pgid);

}  // namespace quorvel::platform::detail
