#include <gtest/gtest.h>

#include "tasks/slug.hpp"

namespace quorvel::tasks {
namespace {

struct SlugCase {
  const char* title;
  const char* slug;
};

TEST(Slugify, Table) {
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
    EXPECT_LE(slug.size(), 40u);
  }
}

// A title's slug is settled by its beginning: what follows a long enough start changes nothing,
// however long it is. A multi-megabyte non-Latin title is slugged at once (it used to be
// transliterated whole, under a process-wide lock, which took minutes).
TEST(Slugify, HugeTitlesAreSluggedFromTheirBeginning) {
  std::string han;
  for (int i = 0; i < 1'000'000; ++i) han += "\xE6\x9D\xB1\xE4\xBA\xAC ";  // "東京 ", 7 MB in all
  const std::string slug = slugify(han);
  EXPECT_EQ(slug, "dong-jing-dong-jing-dong-jing-dong-jing");
  EXPECT_EQ(slugify("Implement the new billing dashboard for enterprise admins" + han),
            "implement-the-new-billing-dashboard-for");
  EXPECT_EQ(slugify(std::string(20'000'000, '!') + "tail"), "item");
  // Below the settled length the whole (short) title still counts.
  EXPECT_EQ(slugify(std::string(60, '-') + "x y"), "x-y");
}

}  // namespace
}  // namespace quorvel::tasks
