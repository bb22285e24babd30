#pragma once

// What a groomer looks at before it decides an item's fields: the existing backlog items and the
// recent tasks, compact, so it can spot duplicates and reuse the project's epics, modules and
// labels.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "backlog/item.hpp"

namespace quorvel::backlog {

struct BacklogCandidate {
  std::string id;
  std::string title;
  std::string source;  // "backlog" or "task"
  std::optional<std::string> item_type;
  std::optional<std::string> epic;
  std::optional<std::string> module;
  std::vector<std::string> labels;
};

struct BacklogCandidatesResponse {
  std::vector<BacklogCandidate> backlog_items;
  std::vector<BacklogCandidate> recent_tasks;
};

inline constexpr std::size_t kMaxCandidates = 50;

// {"id", "title", "source", "itemType"?, "epic"?, "module"?, "labels" (when not empty)}.
nlohmann::ordered_json to_json(const BacklogCandidate& candidate);
// {"backlogItems": [...], "recentTasks": [...]}.
nlohmann::ordered_json to_json(const BacklogCandidatesResponse& response);

// The items (in the order given) other than `exclude_id` whose title matches the query; at most 50.
std::vector<BacklogCandidate> collect_backlog_candidates(const std::vector<BacklogItem>& items,
                                                         const std::optional<std::string>& exclude_id,
                                                         const std::optional<std::string>& query);

// The tasks whose title (the first "# " line of task.md) matches the query, most recently modified
// directory first; at most 50. What cannot be read is left out.
std::vector<BacklogCandidate> collect_recent_task_candidates(const std::filesystem::path& tasks_folder,
                                                             const std::optional<std::string>& query);

}  // namespace quorvel::backlog
