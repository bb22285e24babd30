/*
 * Pins the exact JSON text of a listed session, key order included, because whole strings are
 * compared.
 */
#include "state/pty_manager.hpp"

#include <gtest/gtest.h>

namespace quorvel::state {
namespace {

TEST(PtyManager, ListsSessionInfoWithCommandOrNull) {
  PtySession agent{.id = "a", .task_id = "t", .stage = "scope"};
  PtySession run{.id = "r", .task_id = "t", .stage = "run", .mode = "run", .command = "npm run dev"};
  run.status = PtySessionStatus::Failed;
  // A session without a command keeps the key and shows null, so readers can rely on it being
  // there.
  EXPECT_EQ(to_json(info_of(agent)).dump(),
            R"({"sessionId":"a","taskId":"t","status":"running","stage":"scope","command":null})");
  EXPECT_EQ(to_json(info_of(run)).dump(),
            R"({"sessionId":"r","taskId":"t","status":"failed","stage":"run","command":"npm run dev"})");
}

}  // namespace
}  // namespace quorvel::state
