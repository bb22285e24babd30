#include "util/state_locks.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace quorvel::util::state_locks {
namespace {

// Ids are free text of their kind's shape (a collaborator's commit may bring a task under any
// a-z0-9- name), so no id of one kind may name another kind's lock file: each id here is written
// to land on another record's name.
TEST(StateLocks, NoIdOfOneKindNamesAnotherRecordsLock) {
  const std::pair<std::string, std::string> locks[] = {
      {"backlog items", std::string(kBacklogItems)},
      {"promotions", std::string(kBacklogPromotions)},
      {"memory", std::string(kMemory)},
      {"settings", std::string(kConfig)},
      {"task config", task("config")},
      {"readme", std::string(kReadme)},
      {"task readme", task("readme")},
      {"scaffold", std::string(kScaffold)},
      {"task scaffold", task("scaffold")},
      {"task memory", task("memory")},
      {"task backlog", task("backlog")},
      {"task promotion", task("promotion")},
      {"task chats-c1", task("chats-c1")},
      {"task builds-b1", task("builds-b1")},
      {"task groom-bli-a-1", task("groom-bli-a-1")},
      {"task tasks-x", task("tasks-x")},
      {"task x", task("x")},
      {"chat c1", record("chats", "c1")},
      {"chat memory", record("chats", "memory")},
      {"chat builds-b1", record("chats", "builds-b1")},
      {"build b1", record("builds", "b1")},
      {"build chats-c1", record("builds", "chats-c1")},
      {"groom bli-a-1", grooming_claim("bli-a-1")},
  };
  std::map<std::string, std::string> owner;
  for (const auto& [what, name] : locks) {
    auto [it, added] = owner.emplace(name, what);
    EXPECT_TRUE(added) << what << " and " << it->second << " share " << name;
  }
}

}  // namespace
}  // namespace quorvel::util::state_locks
