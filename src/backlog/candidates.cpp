/*
 * Gathers two capped lists, backlog items and task folders, filters both by title with the same
 * query, and turns them into JSON. Items arrive already loaded and keep the caller's order, while
 * tasks are read from disk and sorted by a text key before the cap applies. Both end up as the
 * same candidate type, so one serializer handles them. No state is kept between calls.
 */
#include "backlog/candidates.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "backlog/rules.hpp"
#include "tasks/task_file.hpp"
#include "util/file_text.hpp"
#include "util/utf8.hpp"

namespace quorvel::backlog {

namespace fs = std::filesystem;

namespace {

// The directory's modification time as 20 zero-padded digits of Unix seconds; none when it cannot
// be read or lies before 1970.
std::optional<std::string> modified_key(const fs::path& dir) {
  std::error_code ec;
  const auto written = fs::last_write_time(dir, ec);
  if (ec) return std::nullopt;
  // The file clock's epoch is up to the implementation, so the time is converted to the system
  // clock before seconds are counted.
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(written).time_since_epoch());
  if (seconds.count() < 0) return std::nullopt;
  // Padding makes text order match number order: unpadded, "999" would sort above "1000".
  return fmt::format("{:020}", seconds.count());
}

}  // namespace

nlohmann::ordered_json to_json(const BacklogCandidate& c) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = c.id;
  out["title"] = c.title;
  out["source"] = c.source;
  // Unset fields are left out rather than written as null, so a task candidate yields just id,
  // title and source.
  if (c.item_type) out["itemType"] = *c.item_type;
  if (c.epic) out["epic"] = *c.epic;
  if (c.module) out["module"] = *c.module;
  if (!c.labels.empty()) out["labels"] = c.labels;
  return out;
}

nlohmann::ordered_json to_json(const BacklogCandidatesResponse& response) {
  auto list = [](const std::vector<BacklogCandidate>& candidates) {
    // Starting from an array makes an empty list serialize as [] and not null.
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const BacklogCandidate& c : candidates) out.push_back(to_json(c));
    return out;
  };
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["backlogItems"] = list(response.backlog_items);
  out["recentTasks"] = list(response.recent_tasks);
  return out;
}

std::vector<BacklogCandidate> collect_backlog_candidates(const std::vector<BacklogItem>& items,
                                                         const std::optional<std::string>& exclude_id,
                                                         const std::optional<std::string>& query) {
  std::vector<BacklogCandidate> out;
  for (const BacklogItem& item : items) {
    if (out.size() == kMaxCandidates) break;
    // Skipped before anything is added, so the excluded item takes none of the 50 places.
    if (exclude_id && item.id == *exclude_id) continue;
    if (!matches_query(item.title, query)) continue;
    out.push_back({item.id, item.title, "backlog", item.type, item.epic, item.module, item.labels});
  }
  return out;
}

std::vector<BacklogCandidate> collect_recent_task_candidates(const fs::path& tasks_folder,
                                                             const std::optional<std::string>& query) {
  // Every match is collected before the cut to 50, since directory iteration has no set order and
  // stopping early could lose the newest tasks.
  std::vector<std::pair<std::string, BacklogCandidate>> keyed;
  std::error_code ec;
  fs::directory_iterator it(tasks_folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    // A separate error code, so an entry whose type cannot be read is skipped without ending the
    // loop through `ec`.
    std::error_code type_error;
    if (!it->is_directory(type_error)) continue;
    const fs::path dir = it->path();
    const std::string id = dir.filename().string();
    if (!util::is_valid_utf8(id)) continue;
    auto text = util::read_text_file(dir / "task.md");
    if (!text) continue;
    std::string title = tasks::title_from_body(*text);
    if (title.empty() || !matches_query(title, query)) continue;
    keyed.emplace_back(modified_key(dir).value_or(id), BacklogCandidate{id, std::move(title), "task", {}, {}, {}, {}});
  }
  // A task whose time cannot be read has its id as key and so comes first (a letter sorts after a digit).
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<BacklogCandidate> out;
  for (auto& [key, candidate] : keyed) {
    if (out.size() == kMaxCandidates) break;
    out.push_back(std::move(candidate));
  }
  return out;
}

}  // namespace quorvel::backlog
