#include "workflow/completion_report.hpp"

#include <cstdio>
#include <vector>

#include "observability/log.hpp"
#include "tasks/task_helpers.hpp"
#include "util/terminal_text.hpp"
#include "util/utf8.hpp"
#include "workflow/artifact_commits.hpp"
#include "worktree/git.hpp"
#include "worktree/journal.hpp"
#include "worktree/metadata_fold.hpp"

namespace quorvel::workflow {

namespace fs = std::filesystem;

void report_merge(const fs::path& repo, std::string_view commit, std::string_view base, std::string_view task_id) {
  const std::string c(commit);
  // Names as they are: git would quote one with a letter beyond ASCII, which then no longer
  // starts with "src/". They are printed as a terminal shows them, control characters as "?".
  auto names = worktree::git(repo, {"diff", "--name-only", "-z", c + "~1", c});
  if (!names || !names->success()) return;
  std::vector<std::string> files;
  for (auto name : worktree::nul_fields(names->out))
    if (!name.empty()) files.emplace_back(util::lossy_utf8(name));
  if (files.empty()) return;
  bool touches_src = false;
  std::string shown;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].starts_with("src/")) touches_src = true;
    if (i < 5) shown += (i ? ", " : "") + files[i];
  }
  if (files.size() > 5) shown += ", ... (+" + std::to_string(files.size() - 5) + " more)";
  std::fprintf(stderr, "[complete_task] %s merged %zu file(s) into %.*s for %.*s: %s\n",
               touches_src ? "[hmr-trigger]" : "[no-hmr]", files.size(), static_cast<int>(base.size()), base.data(),
               static_cast<int>(task_id.size()), task_id.data(), util::printable_text(shown).c_str());
}

std::optional<ChangeStats> merge_statistics(const fs::path& repo, std::string_view commit) {
  auto stats = commit_change_stats(repo, std::string(commit));
  if (!stats || stats->empty()) return std::nullopt;
  return stats;
}

void commit_completed_task_metadata(const fs::path& repo, const std::string& task_id, const tasks::StateJson& state,
                                    worktree::OperationJournal* journal) {
  auto branch = worktree::squash_base_branch_for_fold(state.events);
  auto commit = worktree::squash_commit_for_fold(state.events);
  if (branch && commit && journal) {
    // A fold that an interrupted run of this completion already moved the base to is the one to
    // check again, not to refuse as someone else's commit.
    auto folded = journal->record().notes.find("folded");
    auto tip = worktree::run_git_capture(repo, {"rev-parse", "--verify", "--quiet", "refs/heads/" + *branch},
                                         "git rev-parse");
    if (folded != journal->record().notes.end() && tip && *tip == folded->second) commit = folded->second;
  }
  if (branch && commit) {
    Status folded = worktree::fold_task_metadata_into_commit(repo, task_id, *branch, *commit, journal);
    if (folded) return;
    observability::log::warn(tasks::kTasksLogTarget, "[complete_task] metadata fold failed; falling back to standalone commit",
              {{"error", folded.error()}});
  }
  commit_task_artifacts(repo, task_id);
}

}  // namespace quorvel::workflow
