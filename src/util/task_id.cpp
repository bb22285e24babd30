/*
 * Refuses an empty id, then any byte outside the allowed set, so dots, slashes, upper case and
 * non-ASCII text all fail.
 */
#include "util/task_id.hpp"

#include <string>

namespace quorvel::util {

Status validate_task_id(std::string_view id) {
  if (id.empty()) return fail("Task ID must not be empty");
  for (char c : id) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!allowed) return fail("Invalid task ID: " + std::string(id));
  }
  return ok();
}

}  // namespace quorvel::util
