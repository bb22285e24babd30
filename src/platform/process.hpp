#pragma once

// Child processes: an argument vector (never a shell), an explicit working directory, added or
// removed environment variables, optional standard input, standard output and error drained
// concurrently, an optional time limit that ends the whole process group.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace quorvel::platform {

struct ProcessSpec {
  std::string program;                 // looked up on PATH when it has no "/"
  std::vector<std::string> args;       // without the program name
  std::optional<std::filesystem::path> cwd;
  std::vector<std::pair<std::string, std::string>> env_set;  // added or replaced (also for the PATH lookup)
  std::vector<std::string> env_unset;                        // a name also in env_set keeps that value
  std::optional<std::string> stdin_data;  // none: standard input is /dev/null
  std::optional<std::chrono::milliseconds> timeout;  // the process group is killed when it passes
  bool new_process_group = true;
  // Starts a new session as well: the process and its children have no controlling terminal,
  // so nothing they run can prompt on one. The session is also the process group.
  bool new_session = false;
};

struct ProcessOutput {
  int exit_code = -1;        // the exit status when the process exited normally
  int term_signal = 0;       // the signal that ended it, else 0
  bool timed_out = false;
  std::string out;
  std::string err;

  // Whether it ran to its end and exited with `code`.
  bool exited_with(int code) const { return term_signal == 0 && !timed_out && exit_code == code; }
  bool success() const { return exited_with(0); }
};

// Runs the process to its end. The error is the system's text when it could not be started
// (for example "No such file or directory").
Result<ProcessOutput> run_process(const ProcessSpec& spec);

// Starts the process and returns its pid at once; nobody waits for it (it is reaped in the
// background). Standard streams are inherited unless `stdin_data` is set; `timeout` does not apply.
Result<int> spawn_detached(const ProcessSpec& spec);

// Starts the process as spawn_detached does and watches it for `window`: none when it is still
// running then (it is left to run and reaped in the background), else how it ended, with the
// first 64 KiB of what it wrote to standard error meanwhile in `err`. For a program whose start
// alone does not tell whether it did its work, such as a window that cannot reach a display.
// Standard error is read through a pipe, which is kept drained for as long as anything holds it;
// `stdin_data` does not apply.
Result<std::optional<ProcessOutput>> spawn_watched(const ProcessSpec& spec, std::chrono::milliseconds window);

// Signals a whole process group: SIGTERM, then SIGKILL after `grace` when it is still alive.
// Synchronous: returns when the group is gone or SIGKILL was sent.
void terminate_process_group(int pgid, std::chrono::milliseconds grace);

// Ends every process with a time limit that run_process is still waiting for, with its process
// group when it has one of its own: SIGTERM, then SIGKILL after `grace` for what is still alive.
// For the program's exit: once the program is gone nobody enforces the limit, and a git waiting on
// a remote that never answers would run on for ever. A child without a limit (a local git) is left
// to finish its work. Returns when all of them are gone or SIGKILL was sent.
void end_running_processes(std::chrono::milliseconds grace);

// The environment that keeps git from asking anyone for credentials: not on a terminal
// (GIT_TERMINAL_PROMPT=0), and not through a program that asks (GIT_ASKPASS, core.askPass, or the
// desktop session's SSH_ASKPASS, which git, and ssh for an ssh remote, otherwise run to show a
// password dialog). Credential helpers and an ssh agent still answer; a remote that wants more
// makes git fail ("terminal prompts disabled", or ssh's refusal).
std::vector<std::pair<std::string, std::string>> git_never_asks_env();

// Makes the process of `spec` ask nobody: the environment above, and a session of its own, so that
// it has no controlling terminal either. Started from a terminal, the program has one, and ssh
// reads a passphrase or a host key's confirmation from it whatever the environment says: a
// background fetch would put its question in the builder's shell and wait there for an answer.
void never_ask(ProcessSpec& spec);

// Adds `key = value` to the configuration of every git the process of `spec` runs, after the
// pairs our own environment and `spec` already add (GIT_CONFIG_COUNT and its pairs).
void add_git_config(ProcessSpec& spec, std::string_view key, std::string_view value);

// How every git is started: "git" with `args` in `cwd`, its messages in English and its log in
// UTF-8 (both are read as text), the builder's other settings kept.
ProcessSpec git_spec(const std::filesystem::path& cwd, std::vector<std::string> args);

// Whether a git call may reach a remote.
enum class GitReach {
  Local,
  Remote,  // never asks for credentials (never_ask) and has a time limit
};

// Convenience for git: runs `git <args>` in `cwd`. Remote-reaching calls pass GitReach::Remote.
Result<ProcessOutput> run_git(const std::filesystem::path& cwd, std::vector<std::string> args,
                              GitReach reach = GitReach::Local,
                              std::chrono::milliseconds remote_timeout = std::chrono::seconds(60));

}  // namespace quorvel::platform
