// Quick-open scoring by its rules, and the search over a fixture tree: ignored folders left out,
// the best 20 kept, equal scores in walk order.

#include "insight/file_search.hpp"

#include <gtest/gtest.h>

#include "support/fixtures.hpp"

namespace quorvel::insight {
namespace {

namespace fs = std::filesystem;
using testing::write_file;
using Indices = std::vector<std::uint64_t>;

// Each row fixes one rule, and the order of the rules decides where several would hold: whole name
// 1000, start of the name 800, inside the name 600, inside the path 400, then scattered
// characters. "abc" against the name "abc" satisfies all of them and still gets 1000. Letter case
// is ignored in matching, and the indices point into the path even when the name matched, hence 10
// to 12 for "deep/down/abc".
TEST(ScoreFile, TheFirstRuleThatHoldsDecides) {
  struct Case {
    const char* query;
    const char* name;
    const char* path;
    std::optional<std::uint32_t> score;
    Indices indices;
  };
  // The scattered rows fit 200 less 2 for each byte skipped between matches: "ace" in "abcde"
  // skips two and gets 196. Here 150 bytes are skipped, which would go far below zero in an
  // unsigned score, so the row expects the floor of 1.
  const std::string far = "a" + std::string(150, 'x') + "c";
  for (const Case& c : std::vector<Case>{
           {"abc", "abc", "deep/down/abc", 1000, {10, 11, 12}},
           {"ABC", "abc", "abc", 1000, {0, 1, 2}},
           {"readme", "README.md", "README.md", 800, {0, 1, 2, 3, 4, 5}},
           {"me", "README.md", "docs/README.md", 600, {9, 10}},
           {"docs/r", "README.md", "docs/README.md", 400, {0, 1, 2, 3, 4, 5}},
           {"ace", "abcde", "abcde", 196, {0, 2, 4}},
           {"ac", far.c_str(), far.c_str(), 1, {0, 151}},
           {"zz", "abc", "abc", std::nullopt, {}},
           // Offsets count UTF-8 bytes (the page turns them into its own character positions).
           {"\xC3\xAFve", "na\xC3\xAFve.md", "caf\xC3\xA9/na\xC3\xAFve.md", 600, {8, 9, 10, 11}},
           {"wt", "wave.txt", "\xF0\x9F\x8C\x8A/wave.txt", 192, {5, 10}},
           {"\xF0\x9F\x8C\x8A", "wave.txt", "\xF0\x9F\x8C\x8A/wave.txt", 400, {0, 1, 2, 3}},
       }) {
    auto m = score_file(c.query, c.name, c.path);
    ASSERT_EQ(m.has_value(), c.score.has_value()) << c.query << " vs " << c.path;
    if (!m) continue;
    EXPECT_EQ(m->score, *c.score) << c.query << " vs " << c.path;
    EXPECT_EQ(m->match_indices, c.indices) << c.query << " vs " << c.path;
  }
}

// The match ignores case but the JSON must carry the original spelling. "rd" hits bytes 5 and 8 of
// the path, two bytes apart, so 200 - 4 = 196.
TEST(ScoreFile, JsonKeepsTheNameAndPathAsOnDisk) {
  EXPECT_EQ(score_file("rd", "ReadMe.md", "docs/ReadMe.md")->to_json().dump(),
            R"({"name":"ReadMe.md","path":"docs/ReadMe.md","matchIndices":[5,8],"score":196})");
}

TEST(SearchFiles, WalksEverythingShownAndKeepsTheBest20) {
  testing::TempDir dir;
  write_file(dir / ".gitignore", "vendor/\n");
  write_file(dir / "README.md", "");
  write_file(dir / "docs/readme-old.md", "");
  write_file(dir / "vendor/readme.md", "");
  write_file(dir / ".git/readme", "");
  // The hyphens keep these names from containing "readme" in one piece, so they match only as
  // scattered characters and rank below the two prefix matches. With 32 candidates in all, the
  // limit of 20 has to cut.
  for (int i = 0; i < 30; ++i) write_file(dir / "many" / ("r-e-a-d-m-e-" + std::to_string(i)), "");
  auto found = search_files(dir.path(), "readme");
  ASSERT_EQ(found.size(), 20u);
  // Both leaders score 800, so their order depends on the folder walk; sorting the pair keeps the
  // test independent of it.
  std::vector<std::string> top = {found[0].path, found[1].path};
  std::sort(top.begin(), top.end());
  EXPECT_EQ(top, (std::vector<std::string>{"README.md", "docs/readme-old.md"}));
  EXPECT_EQ(found[0].score, 800u);
  EXPECT_EQ(found[1].score, 800u);
  for (const auto& m : found) EXPECT_FALSE(m.path.starts_with("vendor/") || m.path.starts_with(".git/")) << m.path;
  // An empty query gives no results rather than every file.
  EXPECT_TRUE(search_files(dir.path(), "").empty());
  EXPECT_EQ(search_files(dir.path(), " ").size(), 0u) << "a blank is searched as typed, and no path holds one";
}

}  // namespace
}  // namespace quorvel::insight
