#include "insight/git_helpers.hpp"

#include <algorithm>
#include <charconv>
#include <set>

#include "tasks/state_json.hpp"
#include "tasks/task_ids.hpp"
#include "platform/process.hpp"
#include "util/utf8.hpp"
#include "worktree/current_branch.hpp"
#include "worktree/paths.hpp"

namespace quorvel::insight {

namespace fs = std::filesystem;

nlohmann::ordered_json DiffStats::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["filesChanged"] = files_changed;
  out["linesAdded"] = lines_added;
  out["linesRemoved"] = lines_removed;
  return out;
}

std::vector<std::string> list_branches(const fs::path& repo) {
  auto out = platform::run_git(repo, {"for-each-ref", "--format=%(refname:short)", "refs/heads", "refs/remotes/origin"});
  if (!out || !out->success()) return {};
  const std::string text = util::lossy_utf8(out->out);
  std::set<std::string> seen;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = std::string_view(text).substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    start = nl == std::string::npos ? text.size() : nl + 1;
    line = util::trim(line);  // also drops the carriage return before a line feed
    if (line.starts_with("origin/")) line.remove_prefix(7);
    if (line.empty() || line == "HEAD") continue;
    seen.emplace(line);
  }
  return {seen.begin(), seen.end()};
}

std::optional<std::string> head_branch(const fs::path& repo) {
  auto branch = worktree::get_current_branch(repo);
  if (!branch || branch->empty() || *branch == "HEAD") return std::nullopt;
  return *branch;
}

DiffStats parse_shortstat(std::string_view summary) {
  DiffStats stats;
  std::string_view rest = util::trim(summary);
  while (!rest.empty()) {
    std::size_t comma = rest.find(',');
    std::string_view part = util::trim(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    std::size_t blank = part.find(' ');
    if (blank == std::string_view::npos) continue;
    std::string_view number = part.substr(0, blank);
    if (number.starts_with('+')) number.remove_prefix(1);
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec != std::errc() || end != number.data() + number.size() || number.empty()) continue;
    if (part.find("file") != std::string_view::npos)
      stats.files_changed = value;
    else if (part.find("insertion") != std::string_view::npos)
      stats.lines_added = value;
    else if (part.find("deletion") != std::string_view::npos)
      stats.lines_removed = value;
  }
  return stats;
}

DiffStats compute_diff_stats(const fs::path& worktree, const std::string& base_branch) {
  auto out = platform::run_git(worktree, {"diff", "--shortstat", base_branch + "...HEAD"});
  if (!out || !out->success()) return {};
  return parse_shortstat(util::lossy_utf8(out->out));
}

Result<DiffStats> get_active_task_diff_stats(const fs::path& repo, const std::string& task_id) {
  QV_TRY(tasks::validate_task_id(task_id));
  const fs::path task_dir = repo / ".quorvel" / "tasks" / task_id;
  std::error_code ec;
  if (!fs::is_directory(task_dir, ec)) return fail("Task directory not found: " + task_id);
  QV_TRY_ASSIGN(auto state, tasks::read_state_json(task_dir));
  if (!state.worktree_path || !state.worktree_base_branch) return DiffStats{};
  // Both come from a shared file: git sees them only once they pass the worktree code's checks.
  auto worktree_dir = worktree::recorded_worktree_path(repo, state.worktree_path);
  if (!worktree_dir || !fs::is_directory(*worktree_dir, ec)) return DiffStats{};
  if (!worktree::is_safe_branch_name(repo, *state.worktree_base_branch)) return DiffStats{};
  return compute_diff_stats(*worktree_dir, *state.worktree_base_branch);
}

}  // namespace quorvel::insight
