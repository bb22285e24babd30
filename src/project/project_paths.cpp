/*
 * Decides whether a folder may be opened as a project, from the file system and from git's own
 * answers, and starts a new window on one. The refusals carry their advice to the builder in the
 * error text. Both git checks ask the same question through ask_work_tree and share distrust_text,
 * so an ownership refusal reads the same from either; they differ in what they make of a git that
 * cannot be run.
 */
#include "project/project_paths.hpp"

#include <system_error>

#include "platform/process.hpp"
#include "state/app_state.hpp"
#include "telemetry/user_files.hpp"
#include "util/utf8.hpp"

namespace quorvel::project {

namespace fs = std::filesystem;

// Follows links, so a link to a folder counts as one.
bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

Status open_in_new_window(const std::string& path) {
  if (!is_dir(path)) return fail("Directory does not exist: " + path);
  std::error_code ec;
  // The link to the running executable starts the same program whatever name or search path it was
  // launched by.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("Failed to get current executable: " + ec.message());
  auto started = platform::spawn_detached(platform::ProcessSpec{.program = exe.string(), .args = {"--path", path},
                                                                .new_process_group = false});
  if (!started) return fail("Failed to spawn new window: " + started.error());
  return ok();
}

Result<std::optional<std::string>> get_initial_path(state::AppState& state) {
  QV_TRY_ASSIGN(const std::optional<fs::path> p, state.get_initial_path());
  if (!p) return std::optional<std::string>{};
  return std::optional<std::string>{util::lossy_utf8(p->string())};
}

Status refuse_per_user_folder(const fs::path& path) {
  const auto per_user = telemetry::per_user_dir();
  if (!per_user) return ok();
  std::error_code ec;
  const std::string advice = " holds quorvel's own settings for your account, not a project's. Open a repository folder instead.";
  // equivalent compares the file system entries, not the spelling, so /home/u/ or a link to it is
  // caught as well. On an error, such as a path that does not exist, it is false and the folder
  // passes this check.
  if (fs::equivalent(path, per_user->parent_path(), ec))
    return fail("Cannot open your home folder (" + path.string() + ") as a project: its .quorvel folder" + advice);
  if (fs::equivalent(path / ".quorvel", *per_user, ec))
    return fail("Cannot open " + path.string() + " as a project: its .quorvel folder is the one in your home folder, which" + advice);
  return ok();
}

namespace {

// The refusal git gives for a repository another user owns ("detected dubious ownership"), with the
// command git itself suggests for trusting it.
std::optional<std::string> distrust_text(const platform::ProcessOutput& answer, const std::string& path) {
  if (answer.success()) return std::nullopt;
  const std::string err = util::lossy_utf8(answer.err);
  if (err.find("detected dubious ownership") == std::string::npos) return std::nullopt;
  std::string refusal;
  std::string advice;
  std::size_t start = 0;
  // The bound includes the size itself so that a last line without a line feed is read: for a,
  // line feed, b (size 3) the lines start at 0 and 2, and a start of 4 ends the loop.
  while (start <= err.size()) {
    std::size_t end = err.find('\n', start);
    if (end == std::string::npos) end = err.size();
    // Git indents the command it suggests; without the trim the line would not start with "git
    // config ".
    std::string line = util::trim_copy(std::string_view(err).substr(start, end - start));
    if (refusal.empty() && line.find("detected dubious ownership") != std::string::npos)
      refusal = util::starts_with(line, "fatal: ") ? line.substr(7) : line;
    else if (advice.empty() && util::starts_with(line, "git config "))
      advice = line;
    start = end + 1;
  }
  return "Git refuses to work in " + path + ": the repository is owned by another user (git: \"" + refusal +
         "\"). If you trust it, add it to git's safe.directory" + (advice.empty() ? "" : " with `" + advice + "`") +
         ", or make your account its owner, then open it again.";
}

Result<platform::ProcessOutput> ask_work_tree(const fs::path& repo) {
  return platform::run_git(repo, {"rev-parse", "--is-inside-work-tree"});
}

}  // namespace

Status refuse_repository_git_distrusts(const fs::path& repo, const std::string& path) {
  auto answer = ask_work_tree(repo);
  if (!answer) return ok();  // without git there is nothing to tell apart here
  if (auto refused = distrust_text(*answer, path)) return fail(*refused);
  return ok();
}

// Only a printed "true" passes. A git that cannot be run is refused at the end, where
// refuse_repository_git_distrusts lets it pass.
Status require_git_checkout(const fs::path& repo, const std::string& path) {
  auto in_git = ask_work_tree(repo);
  if (in_git && in_git->success() && util::trim_copy(in_git->out) == "true") return ok();
  if (in_git) {
    if (auto refused = distrust_text(*in_git, path)) return fail(*refused);
    // git answers "false" for a repository that has no working files here: `git init` would be
    // the wrong advice for it.
    if (in_git->success()) {
      auto asked = [&](const char* question) {
        auto answer = platform::run_git(repo, {"rev-parse", question});
        return answer && answer->success() && util::trim_copy(answer->out) == "true";
      };
      // Asked first because git answers "true" to both questions at the top of a bare repository.
      if (asked("--is-bare-repository"))
        return fail("Not a checkout: " + path +
                    " is a bare git repository, which has no working files. Clone it and open the clone instead.");
      if (asked("--is-inside-git-dir"))
        return fail("Not a checkout: " + path +
                    " lies inside a repository's git folder. Open the folder of its checkout instead.");
    }
  }
  return fail("Not a git repository: " + path + ". Run `git init` there and make a first commit, then open it again.");
}

bool validate_repo_path(const std::string& path) {
  const fs::path p(path);
  return is_dir(p) && is_dir(p / ".quorvel");
}

Result<scanner::RepoInfo> scan_repo(const std::string& path, state::AppState& state) {
  if (!is_dir(path)) return fail("Path is not a directory: " + path);
  QV_TRY(refuse_per_user_folder(path));
  // Stored only after both checks, so a refused path leaves the open project as it was; a failed
  // scan afterwards does not undo it.
  QV_TRY(state.set_repo_path(path));
  return scanner::scan_repo_at_path(path);
}

}  // namespace quorvel::project
