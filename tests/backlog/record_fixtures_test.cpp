// Backlog item files as stored: each fixture read and written again (or written as the named
// canonical file), or rejected with the reader's exact message; and the item's JSON for the page.

#include <gtest/gtest.h>

#include "backlog/item.hpp"
#include "support/record_fixtures.hpp"

namespace quorvel::backlog {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::check_record_fixtures;
using quorvel::testing::fixture_text;

const fs::path kItems = fs::path(QUORVEL_SOURCE_DIR) / "tests/backlog/fixtures/items";

TEST(StoredBacklogItems, ReadAndWriteAsStored) {
  const std::string prefix = "Failed to parse backlog frontmatter: ";
  check_record_fixtures(kItems,
                        {
                            {"full.md", ""},
                            {"new.md", ""},
                            {"hand-edited.md", "=new.md"},
                            {"labels-null.md", prefix + "invalid type: null, expected a sequence at line 4 column 9"},
                            {"event-missing-timestamp.md", prefix + "missing field `timestamp` at line 7 column 3"},
                            {"duplicate-title.md", prefix + "duplicate field `title` at line 4 column 1"},
                            {"missing-created.md", prefix + "missing field `createdAt` at line 1 column 1"},
                        },
                        parse_item, serialize_item);
}

TEST(StoredBacklogItems, ThePageGetsTheItemWithItsRawText) {
  auto item = parse_item(fixture_text(kItems / "full.md"));
  ASSERT_TRUE(item) << item.error();
  EXPECT_EQ(to_json(*item).dump(2), fixture_text(kItems / "full.json"));
}

}  // namespace
}  // namespace quorvel::backlog
