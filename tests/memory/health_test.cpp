// The memory health report.

#include <gtest/gtest.h>

#include "memory/health.hpp"
#include "memory/meta.hpp"
#include "memory_fixture.hpp"

namespace quorvel::memory {
namespace {

using testing::entry;
using testing::MemoryTest;

// Each test writes metadata, and the second one entries too, into a temporary project, then asks
// for the health report and compares it with exact values. Counts per category and the totals come
// from the entries, while the number of tasks since the last consolidation and the consolidation
// itself come from the metadata. The metadata has to be on disk before the report is asked for,
// because the report is given only the project folder.
TEST_F(MemoryTest, HealthOfAnEmptyProjectListsTheNineCategories) {
  meta::ProjectMemoryMeta m;
  m.tasks_since_consolidation = 2;
  ASSERT_TRUE(meta::write_project_json(repo(), m));
  auto h = health::get_memory_health(repo());
  ASSERT_TRUE(h) << h.error();
  // The whole text is compared, so the order of keys and of categories is fixed too. With no
  // consolidation recorded, the lastConsolidation key is left out rather than written as null.
  const auto j = health::to_json(*h);
  EXPECT_EQ(j.dump(),
            R"({"categories":[)"
            R"({"category":"tech-stack","categoryLabel":"Tech Stack","file":"project-facts.md","countActive":0,"countArchived":0,"softTarget":20},)"
            R"({"category":"convention","categoryLabel":"Conventions","file":"project-facts.md","countActive":0,"countArchived":0,"softTarget":40},)"
            R"({"category":"pattern","categoryLabel":"Patterns","file":"project-facts.md","countActive":0,"countArchived":0,"softTarget":60},)"
            R"({"category":"preference","categoryLabel":"Preferences","file":"builder-preferences.md","countActive":0,"countArchived":0,"softTarget":30},)"
            R"({"category":"correction","categoryLabel":"Corrections","file":"builder-preferences.md","countActive":0,"countArchived":0,"softTarget":20},)"
            R"({"category":"workflow","categoryLabel":"Workflows","file":"workflows.md","countActive":0,"countArchived":0,"softTarget":20},)"
            R"({"category":"decision","categoryLabel":"Decisions","file":"decisions.md","countActive":0,"countArchived":0,"softTarget":40},)"
            R"({"category":"mistake","categoryLabel":"Mistakes","file":"mistakes.md","countActive":0,"countArchived":0,"softTarget":30},)"
            R"({"category":"anti-pattern","categoryLabel":"Anti-Patterns","file":"mistakes.md","countActive":0,"countArchived":0,"softTarget":20}],)"
            R"("tasksSinceConsolidation":2,"totalActive":0,"totalArchived":0,"unreadableLines":0})");
}

TEST_F(MemoryTest, HealthCountsAndTheLastReadableConsolidation) {
  auto archived = entry("A2", "decision", "s", "c", 0.5f);
  archived.archived = true;
  // "Decision" with a capital matches none of the nine categories. A1 and ODD make the active
  // total 2, while the decision row counts only A1.
  seed({entry("A1", "decision", "s", "c", 0.5f), archived, entry("ODD", "Decision", "s", "c", 0.5f)});
  meta::ProjectMemoryMeta m;
  // The later row has only a taskId, so it can't be read as a summary and the report falls back to
  // the row before it.
  m.consolidation_history = {meta::summary_row({"task-a", "2026-01-01T00:00:00Z", 1, 2, 3}),
                             nlohmann::json{{"taskId", "task-b"}}};
  ASSERT_TRUE(meta::write_project_json(repo(), m));
  auto h = health::get_memory_health(repo());
  ASSERT_TRUE(h);
  EXPECT_EQ(h->total_active, 2u);  // the hand-edited category counts only in the totals
  EXPECT_EQ(h->total_archived, 1u);
  // Index 6 is the place of "decision" in the fixed order that the empty report lists.
  EXPECT_EQ(h->categories[6].category, "decision");
  EXPECT_EQ(h->categories[6].count_active, 1u);
  EXPECT_EQ(h->categories[6].count_archived, 1u);
  ASSERT_TRUE(h->last_consolidation);
  EXPECT_EQ(h->last_consolidation->task_id, "task-a");
  EXPECT_EQ(health::to_json(*h)["lastConsolidation"].dump(),
            R"({"taskId":"task-a","timestamp":"2026-01-01T00:00:00Z","entriesCreated":1,"entriesUpdated":2,"entriesArchived":3})");
}

}  // namespace
}  // namespace quorvel::memory
