/*
 * Pins the text rules behind a backlog item: how an idea becomes a slug and a title, which ids and
 * sizes are accepted, and how a search query matches. Each input goes straight to a function, with
 * no folder or file involved. Refused ids and sizes are compared with the whole error text.
 */
#include <gtest/gtest.h>

#include <regex>

#include "backlog/capture.hpp"
#include "backlog/rules.hpp"

namespace quorvel::backlog {
namespace {

// A slug takes at most three words and falls back to `item` when none is left. The first long case
// would be 14+1+14+1+11 = 41 bytes, one too many, so it drops back to the hyphen after 29; the run
// of x has no hyphen and is cut at 40.
TEST(BacklogRules, Slugs) {
  const std::pair<std::string, std::string> cases[] = {
      {"Fix the login page on mobile!", "fix-the-login"},
      {"  ...!?  ", "item"},
      {"", "item"},
      {"Caf\xC3\xA9 au lait", "caf-au-lait"},
      {"\n\nFix login button on mobile  ", "fix-login-button"},
      {"One", "one"},
      {"a--b", "a-b"},
      // Long words are cut like a task's slug, at the last hyphen within 40 bytes.
      {"implementation authentication middlewares refactor", "implementation-authentication"},
      {std::string(300, 'x') + " y", std::string(40, 'x')},
  };
  for (const auto& [text, slug] : cases) EXPECT_EQ(slug_from_text(text), slug) << text;
}

// The slug between prefix and number may be empty, but both hyphens must be there: `bli--12`
// passes and `bli-12` does not. The whole string has to match, because the store builds a file
// name from the id.
TEST(BacklogRules, ItemIds) {
  for (const char* ok : {"bli-fix-login-12", "bli--12", "bli-a-1", "bli-a-b-c-0"})
    EXPECT_TRUE(validate_item_id(ok)) << ok;
  for (const char* bad : {"bli-12", "BLI-fix-1", "bli-fix-1a", "bli-fix-", "task-fix-1", "bli-fix-1/../x", "bli-a-1 "})
    EXPECT_EQ(validate_item_id(bad).error(), std::string("Invalid backlog item ID: ") + bad);
  EXPECT_EQ(validate_item_id("").error(), "Backlog item ID must not be empty");
}

TEST(BacklogRules, Sizes) {
  EXPECT_EQ(validate_size("  XL ").value(), "xl");
  EXPECT_EQ(validate_size(" M ").value(), "m");
  EXPECT_EQ(validate_size("medium").error(), "Invalid backlog item size `medium`. Must be one of: xs, s, m, l, xl");
  EXPECT_EQ(validate_size("").error(), "Invalid backlog item size ``. Must be one of: xs, s, m, l, xl");
}

TEST(BacklogRules, TypesTitlesAndQueries) {
  EXPECT_EQ(normalise_type(std::string(" BUG ")), "bug");
  EXPECT_EQ(normalise_type(std::string("Improvement")), "improvement");
  EXPECT_EQ(normalise_type(std::string("feature")), "task");
  EXPECT_EQ(normalise_type(std::nullopt), "task");

  EXPECT_EQ(title_from_text("\n\n  Fix login button on mobile  \nmore"), "Fix login button on mobile");
  EXPECT_EQ(title_from_text("## Heading  \r\nbody"), "## Heading");
  EXPECT_EQ(title_from_text(std::string(100, 'a')), std::string(80, 'a'));
  std::string two_byte;
  // The 80 limit counts characters, not bytes: 81 of these take 162 bytes, and the title keeps the
  // first 160.
  for (int i = 0; i < 81; ++i) two_byte += "\xC3\xA9";
  EXPECT_EQ(title_from_text(two_byte), two_byte.substr(0, 160));

  EXPECT_TRUE(matches_query("anything", std::nullopt));
  EXPECT_TRUE(matches_query("anything", std::string("   ")));
  EXPECT_TRUE(matches_query("fix LOGIN page", std::string("Login")));
  EXPECT_TRUE(matches_query("fix login page", std::string("  login ")));
  EXPECT_TRUE(matches_query("\xC3\x89T\xC3\x89", std::string("\xC3\xA9t\xC3\xA9")));  // ÉTÉ ~ été
  EXPECT_FALSE(matches_query("fix login", std::string("logout")));

  EXPECT_TRUE(std::regex_match(now_iso8601(), std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)")));
}

}  // namespace
}  // namespace quorvel::backlog
