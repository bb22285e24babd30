// What agents' memory calls do: remembering (insert, update, supersede, archive) and rating the
// entries of a prompt.

#include <gtest/gtest.h>

#include "memory/feedback.hpp"
#include "memory/remember.hpp"
#include "memory_fixture.hpp"
#include "support/builder_locale.hpp"

namespace quorvel::memory {
namespace {

using testing::entry;
using testing::MemoryTest;

// A leading title between double asterisks becomes the summary, and a dash separator after it is
// dropped from the body. Without a closed title, the summary is the text up to the first period or
// line feed and the body keeps the full content, less a leading line feed.
TEST(MemoryRemember, SummaryAndBody) {
  const std::string em = "\xE2\x80\x94";
  const std::string hundred(100, 'a');
  // Shortened summaries keep at most 77 bytes and add three dots, 80 in all. Here byte 77 is the
  // first half of a two-byte character, so the cut moves back to 76 instead of leaving broken
  // UTF-8.
  const std::string cut = std::string(76, 'b') + "\xC3\xA9" + "tail";  // é covers bytes 77 and 78
  struct Case {
    std::string content, summary, body;
  };
  // The first period ends the summary even inside a number, so "Use version 1.2 of it" gives "Use
  // version 1". Spaces inside the asterisks are kept, and four asterisks in a row are a closed but
  // empty title.
  const std::vector<Case> cases = {
      {"**Title** " + em + " The sentence.", "Title", "The sentence."},
      {"**Title** -- The sentence.", "Title", "The sentence."},
      {"**Title**: colon stays", "Title", ": colon stays"},
      {"** spaced **", " spaced ", ""},
      {"****word", "", "word"},
      {"Use version 1.2 of it", "Use version 1", "Use version 1.2 of it"},
      {"\nStarts with a line feed", "", "Starts with a line feed"},
      {"**never closed. Body", "**never closed", "**never closed. Body"},
      {hundred, std::string(77, 'a') + "...", hundred},
      {cut, std::string(76, 'b') + "...", cut},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    auto [summary, body] = remember::summary_and_body(c.content);
    EXPECT_EQ(summary, c.summary) << c.content;
    EXPECT_EQ(body, c.body) << c.content;
  }
}

TEST_F(MemoryTest, RememberPathsAndReplies) {
  remember::RememberRequest insert{.task_id = "task-a", .importance = 7.0f, .content = "**Use flock** -- Locks survive.",
                                   .category = "decision"};
  auto stored = remember::apply({}, repo(), insert);
  ASSERT_TRUE(stored) << stored.error();
  auto all = entries();
  ASSERT_EQ(all.size(), 1u);
  // The reply repeats the importance as the agent gave it, 7.0, while the stored value is limited
  // to 1.0.
  EXPECT_EQ(*stored, "Memory stored in decisions.md (" + all[0].id + "): \"Use flock\" [importance: 7.0]");
  EXPECT_EQ(all[0].importance, 1.0f);
  EXPECT_EQ(all[0].source_task_id, "task-a");

  // Leaves the importance out and names another category, to show what an update takes from the
  // request: the importance falls to 0.5, but the entry stays a decision.
  remember::RememberRequest update{.task_id = "task-b", .update_id = all[0].id, .content = "Rewritten. Fully",
                                   .category = "mistake"};
  auto updated = remember::apply({}, repo(), update);
  ASSERT_TRUE(updated);
  EXPECT_EQ(*updated, "Memory entry updated (" + all[0].id + "); decisions.md regenerated.");
  all = entries();
  EXPECT_EQ(all[0].importance, 0.5f);  // an update always replaces the importance
  EXPECT_EQ(all[0].summary, "Rewritten");
  EXPECT_EQ(all[0].category, "decision");

  // No category is given; the new entry goes to decisions.md like the one it replaces.
  remember::RememberRequest supersede{.task_id = "task-c", .importance = 0.8f, .supersedes = all[0].id, .content = "Newer"};
  auto superseded = remember::apply({}, repo(), supersede);
  ASSERT_TRUE(superseded);
  all = entries();
  // The old entry is still returned first, with its successor after it: superseding adds an entry
  // and does not delete one.
  EXPECT_EQ(*superseded, "Memory entry " + all[1].id + " supersedes " + all[0].id + "; decisions.md regenerated.");
  EXPECT_EQ(all[1].source_task_id, "task-c");

  // Archiving needs neither content nor a category, and an empty task id is accepted.
  remember::RememberRequest archive{.task_id = "", .archive_id = all[1].id};
  auto archived = remember::apply({}, repo(), archive);
  ASSERT_TRUE(archived);
  EXPECT_EQ(*archived, "Memory entry archived (" + all[1].id + "); decisions.md regenerated.");
}

// The reply reaches the agent with the number as it reads everywhere else, whatever the locale.
TEST_F(MemoryTest, RememberReplyUnderABuildersLocale) {
  // German number formatting would write 0,7 with a comma. Where the locale is not installed the
  // test is skipped, since it could prove nothing.
  auto locale = quorvel::testing::BuilderLocale::enter("de_DE.UTF-8");
  if (!locale) GTEST_SKIP() << locale.error();
  remember::RememberRequest insert{.task_id = "task-a", .importance = 0.7f, .content = "**Use flock** -- Locks survive.",
                                   .category = "decision"};
  auto stored = remember::apply({}, repo(), insert);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_TRUE(stored->ends_with("\"Use flock\" [importance: 0.7]")) << *stored;
}

TEST_F(MemoryTest, RememberErrors) {
  struct Case {
    std::string name;
    remember::RememberRequest request;
    std::string error;
  };
  // Content and category are both required for an insert; an update needs no category, so its
  // error is about the id. Categories are not trimmed: the leading space makes the name unknown
  // and shows as a double space in the message.
  const std::vector<Case> cases = {
      {"no content", {.task_id = "t", .category = "decision"}, "Missing required argument: content"},
      {"no category", {.task_id = "t", .content = "x"}, "Missing required argument: category"},
      {"category with a space", {.task_id = "t", .content = "x", .category = " decision"}, "Unknown memory category:  decision"},
      {"unknown id", {.task_id = "t", .update_id = "NOPE", .content = "x"}, "Memory entry not found: NOPE"},
  };
  for (const Case& c : cases) {
    auto r = remember::apply({}, repo(), c.request);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
  // A refused request must leave nothing behind, not even an empty entries file.
  EXPECT_FALSE(std::filesystem::exists(mem("entries.jsonl")));
  remember::RememberRequest both{.task_id = "t", .update_id = "A", .archive_id = "B"};
  // Tested on its own, apart from apply: two of the three ids together are refused, a single one
  // passes.
  EXPECT_EQ(remember::check_exclusive(both).error(),
            "update_id, supersedes, and archive_id are mutually exclusive \xE2\x80\x94 pass at most one.");
  EXPECT_TRUE(remember::check_exclusive({.task_id = "t", .supersedes = "A"}));
}

TEST_F(MemoryTest, RatingEntries) {
  seed({entry("E1", "decision", "s", "c", 0.5f)});
  auto archived = entry("OLD", "decision", "s", "c", 0.5f);
  archived.archived = true;
  seed({entry("E1", "decision", "s", "c", 0.5f), archived});
  using Item = feedback::FeedbackItem;
  // Two of the six items count: E1, whose outcome is trimmed, and OLD, since archived entries can
  // still be rated. The blank id, the missing outcome, the missing id and E1x are skipped. The
  // reply calls these four unknown IDs, although one of them names a known entry without an
  // outcome.
  auto reply = feedback::rate_entries(repo(), "task-a", "review",
                                      {Item{"E1", " helpful "}, Item{"OLD", "noise"}, Item{"  ", "noise"},
                                       Item{"E1", std::nullopt}, Item{std::nullopt, "helpful"}, Item{"E1x", "noise"}});
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, "Recorded 2 feedback items (4 unknown IDs skipped)");
  auto logged = feedback::read_all_records(repo());
  ASSERT_EQ(logged->size(), 2u);
  EXPECT_EQ((*logged)[0].outcome, "helpful");
  // 24 characters is the length of a time such as 2026-01-01T00:00:00.000Z. Records of the same
  // call share one time.
  EXPECT_EQ((*logged)[0].timestamp.size(), 24u);
  EXPECT_EQ((*logged)[0].timestamp, (*logged)[1].timestamp);

  // The first item is valid, yet nothing is logged: a wrong outcome refuses the whole call, so
  // outcomes must be checked before the first record is written. Case matters, so "Helpful" is not
  // "helpful".
  auto wrong = feedback::rate_entries(repo(), "task-a", "review", {Item{"E1", "noise"}, Item{"E1", "Helpful"}});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "Unknown outcome: Helpful. Must be one of: helpful, noise, misleading");
  EXPECT_EQ(feedback::read_all_records(repo())->size(), 2u);

  // Unknown ids are no error, even when nothing is left to record.
  EXPECT_EQ(*feedback::rate_entries(repo(), "t", "review", {Item{"X", "noise"}, Item{"Y", "noise"}, Item{"Z", "noise"}}),
            "Recorded 0 feedback items (3 unknown IDs skipped)");
  EXPECT_TRUE(feedback::check_stage("release"));
  // Stage names are matched exactly, including case.
  EXPECT_EQ(feedback::check_stage("Review").error(),
            "Unknown stage: Review. Must be one of: scope, design, architecture, implementation, review, release");
}

}  // namespace
}  // namespace quorvel::memory
