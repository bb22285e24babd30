#include "platform/terminal_launch.hpp"

#include <chrono>
#include <cstdlib>
#include <string_view>

#include "platform/process.hpp"
#include "util/utf8.hpp"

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

namespace {

// How long a terminal is given to fail at its start (no display, no session bus) or to hand its
// window to a running server and leave. One still running then has its window.
constexpr std::chrono::milliseconds kTerminalSettle{1500};

// Why a terminal that ended at once did not open: how it ended and the last line it wrote to
// standard error, which is where terminals name what stopped them.
std::string early_end(const ProcessOutput& ended) {
  std::string why = ended.term_signal != 0 ? "was ended by signal " + std::to_string(ended.term_signal)
                                           : "exited with status " + std::to_string(ended.exit_code);
  const std::string text = util::lossy_utf8(ended.err);
  const std::string_view err = util::trim_end(text);
  const std::size_t line_start = err.rfind('\n');
  const std::string_view last = util::trim(err.substr(line_start == std::string_view::npos ? 0 : line_start + 1));
  if (!last.empty()) why += ": " + std::string(last);
  return why;
}

}  // namespace

Status open_terminal_running(const std::vector<std::string>& command, const std::filesystem::path& cwd) {
  std::string tried;
  auto note = [&tried](const std::string& what) { tried += (tried.empty() ? "" : "; ") + what; };
  for (const auto& candidate : terminal_candidates()) {
    ProcessSpec spec;
    spec.program = candidate.program;
    spec.args = candidate.run_prefix;
    spec.args.insert(spec.args.end(), command.begin(), command.end());
    spec.cwd = cwd;
    spec.new_session = true;  // the window outlives us and our process group
    auto watched = spawn_watched(spec, kTerminalSettle);
    if (!watched) {
      note(candidate.program + ": " + watched.error());
      continue;
    }
    if (!*watched || (*watched)->success()) return ok();
    note(candidate.program + " " + early_end(**watched));
  }
  return fail("Failed to launch terminal: " + (tried.empty() ? std::string("no terminal program found") : tried));
}

}  // namespace quorvel::platform
