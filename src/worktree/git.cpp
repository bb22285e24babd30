#include "worktree/git.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>

#include "util/file_text.hpp"
#include "util/utf8.hpp"
#include "worktree/paths.hpp"
#include "worktree/stale_locks.hpp"

namespace quorvel::worktree {

namespace fs = std::filesystem;

namespace {

// The worktrees folder `dir` lies in (the innermost one), absolute; none for a directory outside
// any. That folder is inside the repository, so git looking upward from a worktree whose `.git`
// is gone (the folder deleted by hand and made again, or emptied) would find the main checkout and
// merge, stage or commit there, on whatever branch the builder has out.
std::optional<fs::path> enclosing_worktrees_dir(const fs::path& dir) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(dir, ec).lexically_normal();
  if (ec) return std::nullopt;
  std::optional<fs::path> found;
  fs::path walked;
  for (const fs::path& part : absolute) {
    walked /= part;
    if (part == kWorktreesDirName && walked != absolute) found = walked;
  }
  return found;
}

Result<platform::ProcessOutput> run_once(const fs::path& dir, std::vector<std::string> args, const GitOptions& options) {
  platform::ProcessSpec spec = platform::git_spec(dir, std::move(args));
  spec.env_set.insert(spec.env_set.end(), options.env.begin(), options.env.end());
  // A worktree's git is its own or none: git never searches above the worktrees folder. Nor does it
  // take a folder there for a repository of its own (a git directory found where git starts):
  // files below the worktrees folder can be committed like any others, in the shape of a git
  // directory whose configuration names a command for git to run. A worktree we make is found
  // through its `.git`, which this leaves alone.
  if (auto ceiling = enclosing_worktrees_dir(dir)) {
    spec.env_set.emplace_back("GIT_CEILING_DIRECTORIES", ceiling->string());
    platform::add_git_config(spec, "safe.bareRepository", "explicit");
  }
  spec.stdin_data = options.stdin_data;
  if (options.reach == Reach::Remote) {
    platform::never_ask(spec);
    spec.timeout = options.remote_timeout;
  }
  return platform::run_process(spec);
}

}  // namespace

Result<platform::ProcessOutput> git(const fs::path& dir, std::vector<std::string> args, const GitOptions& options) {
  auto out = run_once(dir, args, options);
  // A git killed half-way leaves its lock behind, and git then refuses every later command: a
  // lock that no running git can hold is removed and the command runs once more.
  if (out && !out->success()) {
    std::optional<fs::path> lock = lock_in_git_refusal(util::lossy_utf8(out->err));
    // Some commands (`stash push`) refuse a locked index without naming the lock.
    static constexpr std::string_view kIndexWriters[] = {"stash", "add", "commit", "read-tree", "reset", "checkout", "rm"};
    if (!lock && !args.empty() && std::ranges::find(kIndexWriters, std::string_view(args.front())) != std::end(kIndexWriters)) {
      auto index = run_once(dir, {"rev-parse", "--git-path", "index"}, {});
      std::error_code ec;
      if (index && index->success()) {
        fs::path candidate = fs::path(git_text(index->out) + ".lock");
        if (candidate.is_relative()) candidate = dir / candidate;
        if (fs::exists(candidate, ec)) lock = candidate;
      }
    }
    if (lock) {
      if (auto cleared = clear_stale_git_lock(dir, *lock); cleared && *cleared) out = run_once(dir, std::move(args), options);
    }
  }
  return out;
}

std::string git_text(std::string_view bytes) { return util::trim_copy(util::lossy_utf8(bytes)); }

std::string git_config_value(std::string_view out) {
  if (out.ends_with('\n')) out.remove_suffix(1);
  return std::string(out);
}

std::string git_failure(const platform::ProcessOutput& out) {
  std::string text = git_text(out.err);
  // Never an empty reason: git's output, or how it ended.
  if (text.empty()) text = git_text(out.out);
  if (text.empty() && !out.timed_out)
    text = out.term_signal ? "git was ended by signal " + std::to_string(out.term_signal)
                           : "git exited with status " + std::to_string(out.exit_code) + " without a message";
  if (out.timed_out) text = text.empty() ? "timed out waiting for the remote" : text + " (timed out)";
  return text;
}

std::vector<std::string> outside_state_dir(std::vector<std::string> args) {
  args.insert(args.end(), {"--", ".", ":(exclude).quorvel"});
  return args;
}

Result<std::string> run_git_capture(const fs::path& dir, const std::vector<std::string>& args,
                                    std::string_view description) {
  auto out = git(dir, args);
  if (!out) return fail("Failed to invoke " + std::string(description) + ": " + out.error());
  if (!out->success()) return fail(std::string(description) + " failed: " + git_failure(*out));
  return git_text(out->out);
}

std::optional<fs::path> own_git_dir(const fs::path& checkout) {
  std::error_code ec;
  const fs::path dot_git = checkout / ".git";
  const auto type = fs::symlink_status(dot_git, ec).type();
  if (type == fs::file_type::directory) return dot_git;
  if (type != fs::file_type::regular) return std::nullopt;
  auto text = util::read_text_file(dot_git);
  if (!text || !text->starts_with("gitdir: ")) return std::nullopt;
  fs::path git_dir(util::trim_copy(std::string_view(*text).substr(8)));
  if (git_dir.empty()) return std::nullopt;
  return git_dir.is_absolute() ? git_dir : checkout / git_dir;
}

std::optional<fs::path> live_worktree(const fs::path& repo, const std::optional<std::string>& recorded) {
  auto path = recorded_worktree_path(repo, recorded);
  std::error_code ec;
  if (!path || !fs::is_directory(*path, ec) || !own_git_dir(*path)) return std::nullopt;
  return path;
}

Result<fs::path> git_common_dir(const fs::path& checkout) {
  // Read without running git where the checkout's own `.git` tells: its git directory is the
  // common one unless that names another (`commondir`, as a linked worktree's does). Every
  // multi-step operation asks twice (its journal is looked for, then begun).
  // (A linked worktree's git directory that has been pruned is left to git, which refuses it.)
  std::error_code ec;
  if (auto git_dir = own_git_dir(checkout); git_dir && fs::is_directory(*git_dir, ec)) {
    const fs::path named = *git_dir / "commondir";
    if (fs::symlink_status(named, ec).type() == fs::file_type::not_found) return git_dir->lexically_normal();
    if (auto text = util::read_text_file(named)) {
      fs::path common(util::trim_copy(*text));
      if (!common.empty()) return (common.is_absolute() ? common : *git_dir / common).lexically_normal();
    }
  }
  QV_TRY_ASSIGN(const std::string common, run_git_capture(checkout, {"rev-parse", "--git-common-dir"},
                                                          "git rev-parse --git-common-dir"));
  fs::path dir(common);
  if (!dir.is_absolute()) dir = checkout / dir;
  return dir.lexically_normal();
}

fs::path resolve_working_dir(const fs::path& repo, const std::optional<std::string>& worktree) {
  if (!worktree) return repo;
  std::error_code ec;
  if (fs::is_directory(fs::path(*worktree), ec)) return fs::path(*worktree);
  return repo;
}

bool remote_branch_exists(const fs::path& dir, std::string_view branch) {
  if (!is_safe_branch_name(dir, branch)) return false;
  auto local = git(dir, {"rev-parse", "--verify", "--quiet", "refs/remotes/origin/" + std::string(branch)});
  if (local && local->success()) return true;
  auto listed = git(dir, {"ls-remote", "--heads", "origin", "--end-of-options", std::string(branch)},
                    {.reach = Reach::Remote});
  if (!listed || !listed->success()) return false;
  return !git_text(listed->out).empty();
}

bool origin_remote_configured(const fs::path& dir) {
  auto out = git(dir, {"remote", "get-url", "origin"});
  return out && out->success() && !git_text(out->out).empty();
}

namespace {

std::vector<std::string_view> split_on(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

}  // namespace

std::vector<std::string_view> text_lines(std::string_view text) {
  auto lines = split_on(text, '\n');
  for (auto& line : lines)
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return lines;
}

std::vector<std::string_view> nul_fields(std::string_view bytes) { return split_on(bytes, '\0'); }

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::vector<std::pair<std::string, std::string>> git_config_env(std::string_view key, std::string_view value) {
  platform::ProcessSpec spec;
  platform::add_git_config(spec, key, value);
  return std::move(spec.env_set);
}

}  // namespace quorvel::worktree
