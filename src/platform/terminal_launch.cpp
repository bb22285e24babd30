#include "platform/terminal_launch.hpp"

#include <cstdlib>

#include "platform/process.hpp"

namespace quorvel::platform {

std::vector<TerminalCandidate> terminal_candidates() {
  std::vector<TerminalCandidate> out;
  // Whatever the builder named takes the "-e" convention that nearly every terminal accepts.
  if (const char* named = std::getenv("TERMINAL"); named && *named) out.push_back({named, {"-e"}});
  out.push_back({"x-terminal-emulator", {"-e"}});
  out.push_back({"gnome-terminal", {"--"}});
  out.push_back({"konsole", {"-e"}});
  out.push_back({"xfce4-terminal", {"-x"}});
  out.push_back({"mate-terminal", {"-x"}});
  out.push_back({"tilix", {"-e"}});
  out.push_back({"alacritty", {"-e"}});
  out.push_back({"kitty", {}});
  out.push_back({"xterm", {"-e"}});
  return out;
}

Status open_terminal_running(const std::vector<std::string>& command, const std::filesystem::path& cwd) {
  std::string last_error = "no terminal program found";
  for (const auto& candidate : terminal_candidates()) {
    ProcessSpec spec;
    spec.program = candidate.program;
    spec.args = candidate.run_prefix;
    spec.args.insert(spec.args.end(), command.begin(), command.end());
    spec.cwd = cwd;
    spec.new_session = true;  // the window outlives us and our process group
    auto started = spawn_detached(spec);
    if (started) return ok();
    last_error = candidate.program + ": " + started.error();
  }
  return fail("Failed to launch terminal: " + last_error);
}

}  // namespace quorvel::platform
