/*
 * Builds lock file names and maps a path below the project folder to the names that guard it.
 * Names with an id come from one helper, and guarding goes through the same public functions, so a
 * mapped path yields the same name as a direct call. It works on text alone: nothing here touches
 * the disk or takes a lock.
 */
#include "util/state_locks.hpp"

#include "util/task_id.hpp"

namespace quorvel::util::state_locks {

namespace {

constexpr std::string_view kLockExtension = ".lock";

// The record folders whose files are each guarded by their own lock.
constexpr std::string_view kRecordDirs[] = {"chats", "builds"};

std::string named(std::string_view kind, std::string_view id) {
  std::string name(kind);
  name += '-';
  name += id;
  name += kLockExtension;
  return name;
}

}  // namespace

std::string task(std::string_view id) { return named("tasks", id); }

std::string record(std::string_view dir_name, std::string_view id) { return named(dir_name, id); }

std::string grooming_claim(std::string_view item_id) { return named("groom", item_id); }

std::vector<std::string> guarding(std::string_view path) {
  const std::size_t slash = path.find('/');
  if (slash == std::string_view::npos) {  // a file at the top of `.quorvel/`
    if (path == "config.yaml") return {std::string(kConfig), std::string(kScaffold)};
    if (path == "README.md") return {std::string(kReadme)};
    if (path == ".gitignore") return {std::string(kScaffold)};
    return {};
  }
  const std::string_view folder = path.substr(0, slash);
  const std::string_view rest = path.substr(slash + 1);
  if (folder == "tasks") {
    const std::size_t end = rest.find('/');
    if (end == std::string_view::npos) return {};  // a file beside the task folders
    const std::string_view id = rest.substr(0, end);
    // The folder name becomes part of a lock name, so one that is no valid task id maps to no
    // lock.
    if (!validate_task_id(id)) return {};
    return {task(id)};
  }
  if (folder == "backlog") return {std::string(kBacklogItems), std::string(kBacklogPromotions)};
  if (folder == "memory") return {std::string(kMemory), std::string(kScaffold)};
  if (folder == "design-system") return {std::string(kScaffold)};
  for (std::string_view dir : kRecordDirs) {
    if (folder != dir) continue;
    constexpr std::string_view kJson = ".json";
    // A record sits directly in its folder and has a non-empty id: "chats/c1.json" gives
    // "chats-c1.lock", while "chats/a/b.json" and "chats/.json" give none.
    if (rest.find('/') != std::string_view::npos || !rest.ends_with(kJson) || rest.size() == kJson.size()) return {};
    return {record(dir, rest.substr(0, rest.size() - kJson.size()))};
  }
  return {};
}

}  // namespace quorvel::util::state_locks
