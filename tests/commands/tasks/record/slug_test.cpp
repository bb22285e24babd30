/*
 * Pins the exact slug for a table of titles: punctuation, empty input, accents, other scripts,
 * emoji, invalid bytes and overlong text.
 */
#include <gtest/gtest.h>

#include "commands/tasks/record/slug.hpp"

namespace quorvel::commands::tasks {
namespace {

struct SlugCase {
  const char* title;
  const char* slug;
};

TEST(Slugify, Table) {
  // The literal with the invalid byte is split in two because b is a hex digit and would extend
  // the \xFF escape. In the billing title the kept words take 39 bytes, so adding enterprise would
  // pass the limit.
  const SlugCase cases[] = {
      {"Hello, World!", "hello-world"},
      {"Fix bug #123 in API (urgent)", "fix-bug-123-in-api-urgent"},
      {"", "item"},
      {"!!!", "item"},
      {"   ---   ", "item"},
      {"Crème brûlée à la façon", "creme-brulee-a-la-facon"},
      {"Straße über Öl", "strasse-uber-ol"},
      {"Привет мир", "privet-mir"},
      {"東京 tower", "dong-jing-tower"},
      {"emoji \xF0\x9F\x9A\x80 launch", "emoji-launch"},
      {"\xF0\x9F\x9A\x80\xF0\x9F\x9A\x80", "item"},
      {"a\xFF" "b", "a-b"},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
      {"Implement the new billing dashboard for enterprise admins", "implement-the-new-billing-dashboard-for"},
      // 45 bytes whose first 40 end with a whole word: that word is still dropped.
      {"abcdefghij klmnopqrst uvwxyzabcd efghijk lmno", "abcdefghij-klmnopqrst-uvwxyzabcd"},
      // Exactly 40 bytes stay whole.
      {"abcdefghij klmnopqrst uvwxyzabcd efghijk", "abcdefghij-klmnopqrst-uvwxyzabcd-efghijk"},
      {"UPPER lower MiXeD 42", "upper-lower-mixed-42"},
  };
  for (const auto& c : cases) {
    const std::string slug = slugify(c.title);
    EXPECT_EQ(slug, c.slug) << c.title;
    // Checked for each row, so a new row with a wrong expected slug still can't hide an overlong
    // one.
    EXPECT_LE(slug.size(), 40u);
  }
}

}  // namespace
}  // namespace quorvel::commands::tasks
