#pragma once

// How the worktree code runs git: the program "git" from PATH as a child process with the
// checkout as its working directory (never "-C", never a shell), output captured and decoded
// leniently, only exit status 0 counting as success.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process.hpp"
#include "util/result.hpp"

namespace quorvel::worktree {

// Whether a command contacts the remote. Remote commands never ask for credentials (git fails
// instead, see platform::never_ask) and run under a time limit.
enum class Reach { Local, Remote };

inline constexpr std::chrono::seconds kRemoteGitTimeout{60};

struct GitOptions {
  Reach reach = Reach::Local;
  std::vector<std::pair<std::string, std::string>> env;  // e.g. GIT_INDEX_FILE
  std::optional<std::string> stdin_data;                 // none: empty standard input
  std::chrono::milliseconds remote_timeout = kRemoteGitTimeout;
};

// Runs git to its end. The error is the system's text when git cannot be started.
Result<platform::ProcessOutput> git(const std::filesystem::path& dir, std::vector<std::string> args,
                                    const GitOptions& options = {});

// Captured bytes as text: invalid UTF-8 replaced, Unicode white space trimmed at both ends.
std::string git_text(std::string_view bytes);

// A value as `git config --get` prints it: its output less the line feed that ends it (not
// trimmed: a path may end in spaces).
std::string git_config_value(std::string_view out);

// The failure text of a finished git command: its trimmed standard error, or a note that the
// remote did not answer in time.
std::string git_failure(const platform::ProcessOutput& out);

// What `git status` is told to list of untracked files. Left to the builder's configuration
// (status.showUntrackedFiles=no hides them all) a check for work still to commit or keep would
// miss every new file and then commit, merge or remove the worktree without it.
inline constexpr const char* kStatusUntracked = "--untracked-files=normal";

// `args` followed by the pathspec of everything outside the state directory:
// "--", ".", ":(exclude).quorvel".
std::vector<std::string> outside_state_dir(std::vector<std::string> args);

// Runs git and returns its trimmed standard output. Errors: "Failed to invoke {description}: {}"
// when git cannot be started, "{description} failed: {stderr}" when it fails.
Result<std::string> run_git_capture(const std::filesystem::path& dir, const std::vector<std::string>& args,
                                    std::string_view description);

// The checkout's own `.git`, read without running git: the directory itself, or the one a linked
// worktree's "gitdir: <path>" file names (made absolute against the checkout). Empty when the
// checkout has neither, as a folder inside it has not.
std::optional<std::filesystem::path> own_git_dir(const std::filesystem::path& checkout);

// A task record's worktree path (checked as `recorded_worktree_path` does) when it is still a
// checkout: a directory with its own `.git`. A folder left there without it is none, since git in
// it would answer for the main checkout around it.
std::optional<std::filesystem::path> live_worktree(const std::filesystem::path& repo,
                                                   const std::optional<std::string>& recorded);

// The git directory shared by the repository and all its worktrees (`git rev-parse
// --git-common-dir`, made absolute and normal; read from the checkout's own `.git` where it can
// be). Error: the runner's text.
Result<std::filesystem::path> git_common_dir(const std::filesystem::path& checkout);

// The recorded worktree when it names an existing directory, else the repository.
std::filesystem::path resolve_working_dir(const std::filesystem::path& repo, const std::optional<std::string>& worktree);

// Whether origin has `branch`: the local remote-tracking ref answers first; otherwise
// `git ls-remote --heads origin <branch>`. False on any failure and for an unsafe name.
bool remote_branch_exists(const std::filesystem::path& dir, std::string_view branch);

// Whether `git remote get-url origin` succeeds with a non-empty answer.
bool origin_remote_configured(const std::filesystem::path& dir);

// Lines of git's output or of a text file: split at "\n", a "\r" before it dropped; a final
// "\n" ends the last line rather than starting an empty one.
std::vector<std::string_view> text_lines(std::string_view text);

// The fields of NUL-separated output (`-z`), empty ones included; a final NUL ends the last field.
std::vector<std::string_view> nul_fields(std::string_view bytes);

// Parses a count as git prints it: digits with one optional leading "+", at most 2^32-1.
std::optional<std::uint32_t> parse_u32(std::string_view text);

// Environment entries that add `key = value` to the configuration of every git a child process
// runs, after those our own environment already adds (GIT_CONFIG_COUNT and its pairs).
std::vector<std::pair<std::string, std::string>> git_config_env(std::string_view key, std::string_view value);

}  // namespace quorvel::worktree
