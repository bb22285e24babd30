#include "sync/commit_helper.hpp"

#include "sync/git_text.hpp"
#include "util/project_dirs.hpp"
#include "worktree/current_branch.hpp"
#include "worktree/git.hpp"

namespace quorvel::sync::commit_helper {

namespace fs = std::filesystem;

namespace {

// Kept out of every artifact commit: secrets, machine-local state, the builder's own chats and
// half-written files, whatever a pulled ignore file says. Each name starts with a bracket so that
// git does not count an ignored file as named explicitly (it refuses `git add` for those).
constexpr std::string_view kExcluded[] = {
    ":(exclude,glob).quorvel/[.]mcp-port",      ":(exclude,glob).quorvel/[.]locks/**",
    ":(exclude,glob).quorvel/[.]sync.lock",     ":(exclude,glob).quorvel/[s]ync-log.json",
    ":(exclude,glob).quorvel/[s]essions/**",    ":(exclude,glob).quorvel/[c]hats/**",
    ":(exclude,glob).quorvel/**/*.tmp",
};

std::vector<std::string> with_args(std::vector<std::string> head, const std::vector<std::string>& specs) {
  head.insert(head.end(), specs.begin(), specs.end());
  return head;
}

// The paths git can act on: present in the working tree, or known to git (a deletion to record).
Result<std::vector<std::string>> actionable(const fs::path& repo, const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  std::vector<std::string> missing;
  for (const auto& p : paths) {
    std::error_code ec;
    if (fs::symlink_status(repo / p, ec).type() != fs::file_type::not_found)
      out.push_back(p);
    else
      missing.push_back(p);
  }
  if (missing.empty()) return out;
  std::vector<std::string> args = {"ls-files", "-z", "--"};
  for (const auto& p : missing) args.push_back(":(literal)" + p);
  auto listed = worktree::git(repo, args);
  if (!listed) return fail("failed to spawn git add: " + listed.error());
  for (const auto& p : missing) {
    const std::string dir = p + "/";
    for (auto file : worktree::nul_fields(listed->out)) {
      if (file == p || file.starts_with(dir)) {
        out.push_back(p);
        break;
      }
    }
  }
  return out;
}

}  // namespace

bool is_artifact_path(std::string_view path) {
  const fs::path p{std::string(path)};
  if (p.is_absolute() || p.empty()) return false;
  auto it = p.begin();
  if (it == p.end() || *it != ".quorvel") return false;
  for (; it != p.end(); ++it) {
    const std::string part = it->string();
    if (part == "." || part == "..") return false;
  }
  return path.find('\0') == std::string_view::npos;
}

std::vector<std::string> artifact_pathspecs(const std::vector<std::string>& paths) {
  std::vector<std::string> specs;
  specs.reserve(paths.size() + std::size(kExcluded));
  for (const auto& p : paths) specs.push_back(":(literal)" + p);
  for (auto e : kExcluded) specs.emplace_back(e);
  return specs;
}

Status own_repository(const fs::path& repo) {
  // Without its `.git`, git looks upward and finds whatever repository holds the project's folder
  // (a home folder kept in git, say): the records would be committed there, and pushed with it.
  std::error_code ec;
  if (fs::symlink_status(repo / ".git", ec).type() == fs::file_type::not_found)
    return fail("The project's git repository " + (repo / ".git").string() + " is missing");
  return ok();
}

Status project_in_place(const fs::path& repo) {
  QV_TRY(own_repository(repo));
  // A `.quorvel/` that is not there at all was not emptied through the program: its drive is
  // unmounted, it was moved, or a checkout is half-way. Staging what is missing would record
  // every task and item as deleted, and the push would delete them for every collaborator; a
  // builder who means to drop the folder commits that with git.
  return util::folder_present(repo / ".quorvel");
}

Result<bool> commit_pathspecs(const fs::path& repo, const std::vector<std::string>& paths, std::string_view message) {
  if (paths.empty()) return false;
  QV_TRY(project_in_place(repo));
  QV_TRY(worktree::repository_settled(repo));
  QV_TRY_ASSIGN(const std::vector<std::string> present, actionable(repo, paths));
  if (present.empty()) return false;
  const std::vector<std::string> specs = artifact_pathspecs(present);

  auto added = worktree::git(repo, with_args({"add", "-A", "--"}, specs));
  if (!added) return fail("failed to spawn git add: " + added.error());
  if (!added->success()) return fail("git add failed: " + git_error_text(*added));

  auto staged = worktree::git(repo, with_args({"diff", "--cached", "--quiet", "--"}, specs));
  if (!staged) return fail("failed to spawn git diff --cached: " + staged.error());
  if (staged->success()) return false;

  auto committed = worktree::git(repo, with_args({"commit", "--quiet", "-m", std::string(message), "--only", "--"}, specs));
  if (!committed) return fail("failed to spawn git commit: " + committed.error());
  if (!committed->success()) return fail("git commit failed: " + git_error_text(*committed));
  return true;
}

}  // namespace quorvel::sync::commit_helper
