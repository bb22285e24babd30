/*
 * Opens a pseudo-terminal, starts the builder's interactive shell in it, and hands the terminal,
 * the child and the command text to start_session, which makes the session that is returned.
 */
#include "agents/run_terminal.hpp"

#include <cstdlib>

#include "agents/session_start.hpp"
#include "platform/process.hpp"
#include "platform/pty.hpp"
#include "util/utf8.hpp"

namespace quorvel::agents {

namespace {

std::string builder_shell() {
  const char* shell = std::getenv("SHELL");
  // An empty value, or one that is not valid UTF-8, is treated like an unset one.
  if (!shell || !*shell || !util::is_valid_utf8(shell)) return "/bin/sh";
  return shell;
}

}  // namespace

Result<state::PtySession> spawn_command_pty(std::shared_ptr<platform::shell::AppHandle> app, std::string cwd,
                                     std::string task_id, std::string command) {
  auto pair = platform::PtyPair::open(platform::TerminalSize{24, 80});
  if (!pair) return fail("Failed to open PTY: " + pair.error());

  // Running the builder's own command line is the job here, so it goes to their shell as typed.
  platform::ProcessSpec spec;
  spec.program = builder_shell();
  spec.args = {"-il"};
  spec.cwd = std::move(cwd);
  auto child = pair->spawn(spec);
  if (!child) return fail("Failed to spawn run command: " + child.error());

  // Built before the return expression, which moves `command` away. The trailing newline makes the
  // shell run the line.
  std::string input = command + "\n";
  return start_session(SessionStart{
      .app = std::move(app),
      .pair = std::move(*pair),
      .child = std::move(*child),
      .task_id = std::move(task_id),
      .stage = state::kRunStage,
      .mode = state::kRunStage,
      .command = std::move(command),
      .initial_input = std::move(input),
      .scrollback = Scrollback::Keep,
  });
}

}  // namespace quorvel::agents
