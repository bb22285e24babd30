#include "worktree/metadata_fold.hpp"

#include "worktree/not_available.hpp"

namespace quorvel::worktree {

namespace {

// The newest "worktree_merged" or "pull_request_opened" event, when it is a merge that made a
// squash commit.
const nlohmann::json* squash_merge_event(const std::vector<nlohmann::json>& events) {
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    if (!it->is_object()) continue;
    auto type = it->find("type");
    if (type == it->end() || !type->is_string()) continue;
    const auto& text = type->get_ref<const std::string&>();
    if (text == "pull_request_opened") return nullptr;
    if (text != "worktree_merged") continue;
    auto note = it->find("note");
    if (note != it->end() && note->is_string() && note->get_ref<const std::string&>() == "nothing_to_merge")
      return nullptr;
    return &*it;
  }
  return nullptr;
}

std::optional<std::string> string_key(const nlohmann::json* event, const char* key) {
  if (!event) return std::nullopt;
  auto value = event->find(key);
  if (value == event->end() || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

}  // namespace

std::optional<std::string> squash_base_branch_for_fold(const std::vector<nlohmann::json>& events) {
  return string_key(squash_merge_event(events), "base_branch");
}

std::optional<std::string> squash_commit_for_fold(const std::vector<nlohmann::json>& events) {
  return string_key(squash_merge_event(events), "commit");
}

Status fold_task_metadata_into_commit(const std::filesystem::path&, std::string_view, std::string_view,
                                      std::string_view) {
  return detail::not_available("fold_task_metadata_into_commit");
}

}  // namespace quorvel::worktree
