#pragma once

// A minimal item file written straight into a backlog folder, for tests that need items in given
// grooming states.

#include <filesystem>
#include <string>

#include "backlog/item.hpp"
#include "support/fixtures.hpp"

namespace quorvel::testing {

inline void write_item(const std::filesystem::path& folder, const std::string& id, const std::string& created_at,
                       const std::string& status, bool promoted = false) {
  backlog::BacklogItem item;
  item.id = id;
  item.title = id;
  item.type = "task";
  item.grooming_status = status;
  item.created_at = created_at;
  if (promoted) item.promoted_task_id = "task-done-1";
  write_file(folder / (id + ".md"), backlog::serialize_item(item).value());
}

}  // namespace quorvel::testing
