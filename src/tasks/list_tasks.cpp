#include "tasks/list_tasks.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <map>
#include <system_error>
#include <utility>

#include "observability/log.hpp"
#include "state/app_state.hpp"
#include "tasks/derive.hpp"
#include "tasks/task_file.hpp"
#include "tasks/task_helpers.hpp"
#include "tasks/task_ids.hpp"
#include "util/file_text.hpp"
#include "util/inside_project.hpp"

namespace quorvel::tasks {
namespace {

namespace fs = std::filesystem;
using OJson = nlohmann::ordered_json;

// Below this many task directories the listing runs on the calling thread alone.
constexpr std::size_t kParallelFrom = 32;
constexpr std::size_t kMaxWorkers = 8;

// True when the newest loop-back is not followed by a completion or cancellation; finished tasks
// are never shown as looped back.
bool is_looped_back(const StateJson& state) {
  if (state.status == TaskStatus::Completed || state.status == TaskStatus::Cancelled) return false;
  for (auto it = state.events.rbegin(); it != state.events.rend(); ++it) {
    if (!it->is_object()) continue;
    auto type = it->find("type");
    if (type == it->end() || !type->is_string()) continue;
    const auto& name = type->get_ref<const std::string&>();
    if (name == "stage_looped_back") return true;
    if (name == "task_completed" || name == "task_cancelled") return false;
  }
  return false;
}

// A task file's text as read_task_md and read_state_json read it (the same check, with the folder
// resolved once): "Failed to read {name}: {why}".
Result<std::string> read_task_text(const fs::path& dir, const char* name, const util::QuorvelReadCheck& inside) {
  auto text = util::read_text_file(dir / name, inside);
  if (!text) return fail(std::string("Failed to read ") + name + ": " + text.error());
  return text;
}

// The row reads task.md and state.json as read_task_md and read_state_json do (same checks, same
// errors; a state.json naming another task is refused as read_task_from_dir refuses it), but
// reads state.json's event log only as far as the derivations look into it.
Result<TaskSummary> read_summary(const fs::path& dir, const util::QuorvelReadCheck& inside) {
  QV_TRY_ASSIGN(const std::string text, read_task_text(dir, "task.md", inside));
  QV_TRY_ASSIGN(ParsedTaskFile parsed, parse_task_file(text));
  QV_TRY_ASSIGN(const std::string state_text, read_task_text(dir, "state.json", inside));
  auto read_state = parse_state_json_for_derivations(state_text);
  if (!read_state) return fail("Failed to parse state.json: " + read_state.error());
  StateJson& state = *read_state;
  // A copy of another task's folder would show that task's id with this folder's content, and
  // the row's actions would reach the other task: it is left out like a broken folder.
  QV_TRY(check_state_id_names_folder(dir, state.id));

  TaskFrontmatter& fm = parsed.frontmatter.quorvel;
  const std::string mode = fm.mode.value_or("manual");

  TaskSummary s;
  s.id = state.id;
  s.untitled = parsed.title.empty();
  s.title = s.untitled ? state.id : std::move(parsed.title);
  s.stage = state.stage;
  s.status = state.status;
  s.type = std::move(fm.type);
  s.phase = state.phase;
  s.total_phases = state.total_phases;
  s.priority = std::move(fm.priority);
  s.mode = std::move(fm.mode);
  s.created_at = state.created_at;
  s.updated_at = state.updated_at;
  s.linked_issues = std::move(fm.linked_issues);
  s.is_looped_back = is_looped_back(state);
  s.current_stage_status = derive_current_stage_status(state, state.stage, mode);
  s.needs_you_since = needs_you_since(state, mode);
  s.follows_from = state.follows_from ? std::move(state.follows_from) : std::move(fm.follows_from);
  return s;
}

std::optional<TaskSummary> summarize(const fs::path& dir, const util::QuorvelReadCheck& inside) {
  auto summary = read_summary(dir, inside);
  if (!summary) {
    observability::log::warn(kTasksLogTarget, "Skipping unreadable task in listing", {{"task_dir", dir.string()}, {"error", summary.error()}});
    return std::nullopt;
  }
  return std::move(*summary);
}

// Reverse links: each parent gets its follow-ups, oldest first; equal times keep listing order.
void fill_followed_up_by(std::vector<TaskSummary>& summaries) {
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> children;
  for (const TaskSummary& s : summaries)
    if (s.follows_from) children[*s.follows_from].emplace_back(s.created_at, s.id);
  if (children.empty()) return;
  for (TaskSummary& s : summaries) {
    auto found = children.find(s.id);
    if (found == children.end()) continue;
    auto& pairs = found->second;
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> ids;
    ids.reserve(pairs.size());
    for (auto& [created, id] : pairs) ids.push_back(id);
    s.followed_up_by = std::move(ids);
  }
}

}  // namespace

OJson to_json(const TaskSummary& s) {
  OJson out = OJson::object();
  out["id"] = s.id;
  out["title"] = s.title;
  out["stage"] = s.stage;
  out["status"] = s.status.text();
  out["type"] = s.type ? OJson(*s.type) : OJson(nullptr);
  out["phase"] = s.phase;
  out["totalPhases"] = s.total_phases;
  out["priority"] = s.priority ? OJson(*s.priority) : OJson(nullptr);
  if (s.mode) out["mode"] = *s.mode;
  out["createdAt"] = s.created_at;
  out["updatedAt"] = s.updated_at;
  if (s.linked_issues) {
    OJson issues = OJson::array();
    for (const LinkedIssue& issue : *s.linked_issues) issues.push_back(to_json(issue));
    out["linkedIssues"] = std::move(issues);
  }
  if (s.is_looped_back) out["isLoopedBack"] = true;
  out["currentStageStatus"] = std::string(to_string(s.current_stage_status));
  if (s.needs_you_since) out["needsYouSince"] = *s.needs_you_since;
  if (s.follows_from) out["followsFrom"] = *s.follows_from;
  if (s.followed_up_by) out["followedUpBy"] = *s.followed_up_by;
  return out;
}

std::vector<TaskSummary> list_tasks_at_path(const fs::path& tasks_dir) {
  std::vector<TaskSummary> summaries;
  std::error_code ec;
  if (!fs::is_directory(tasks_dir, ec)) return summaries;
  fs::directory_iterator it(tasks_dir, ec);
  if (ec) return summaries;
  std::vector<fs::path> dirs;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    if (!it->is_directory(entry_ec) || entry_ec) continue;  // stray files are not tasks
    dirs.push_back(it->path());
  }

  // Each task is read and parsed on its own, so large projects are summarised on a few threads;
  // the rows keep the directory order.
  std::vector<std::optional<TaskSummary>> rows(dirs.size());
  const std::size_t workers =
      dirs.size() < kParallelFrom ? 1 : std::min<std::size_t>(kMaxWorkers, std::max(1u, std::thread::hardware_concurrency()));
  const util::QuorvelReadCheck inside(tasks_dir);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < dirs.size(); i = next++) {
      try {
        rows[i] = summarize(dirs[i], inside);
      } catch (const std::exception& e) {  // one task never takes the listing (or a thread) down
        observability::log::warn(kTasksLogTarget, "Skipping unreadable task in listing", {{"task_dir", dirs[i].string()}, {"error", e.what()}});
      }
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(workers - 1);
  for (std::size_t w = 1; w < workers; ++w) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the calling thread does the rest
    }
  }
  work();
  for (std::thread& t : threads) t.join();

  summaries.reserve(rows.size());
  for (auto& row : rows)
    if (row) summaries.push_back(std::move(*row));
  fill_followed_up_by(summaries);
  return summaries;
}

std::vector<TaskSummary> list_tasks_by_id(const fs::path& tasks_dir, const std::vector<std::string>& ids) {
  std::vector<TaskSummary> summaries;
  const util::QuorvelReadCheck inside(tasks_dir);
  for (const std::string& id : ids) {
    if (!validate_task_id(id)) continue;  // a stray file under tasks/ is named too
    const fs::path dir = tasks_dir / id;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) continue;
    try {
      if (auto row = summarize(dir, inside)) summaries.push_back(std::move(*row));
    } catch (const std::exception& e) {
      observability::log::warn(kTasksLogTarget, "Skipping unreadable task in listing", {{"task_dir", dir.string()}, {"error", e.what()}});
    }
  }
  return summaries;
}

}  // namespace quorvel::tasks
