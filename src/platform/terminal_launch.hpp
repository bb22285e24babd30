#pragma once

// Opening the desktop's terminal emulator on a command, for work the builder does by hand (such
// as signing in to the agent CLI). The command goes to the terminal as an argument vector and the
// working directory is set on the process, so nothing in either is ever read by a shell.

#include <filesystem>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace quorvel::platform {

// How one terminal program is asked to run a command given as an argument vector.
struct TerminalCandidate {
  std::string program;
  std::vector<std::string> run_prefix;  // the arguments before the command ("-e", "--", ...)
};

// $TERMINAL (when set), then x-terminal-emulator, then the common terminals of the desktops.
std::vector<TerminalCandidate> terminal_candidates();

// Opens the first candidate that opens, in `cwd`, running `command`. A terminal has opened when it
// is still running a moment after its start, or has exited with status 0 by then (it handed the
// window to a terminal server that was already running); one that exits otherwise (it cannot reach
// a display, say) has not, and the next is tried. The window itself is not waited for. Error:
// "Failed to launch terminal: {}" with every candidate tried and what became of it, separated by
// "; ", e.g. "xterm exited with status 1: Can't open display" or "kitty: No such file or directory".
Status open_terminal_running(const std::vector<std::string>& command, const std::filesystem::path& cwd);

}  // namespace quorvel::platform
