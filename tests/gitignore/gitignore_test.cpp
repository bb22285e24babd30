/*
 * Checks the .gitignore matcher against a table of expected answers and, except for probes marked
 * as deliberately different, against the installed git as well. For each table case a fresh
 * repository is filled with the .gitignore and the probe paths before the matcher is built and
 * asked. Fixture tests then cover what the table can't express: a missing or malformed file, the
 * built-in .git rule, and relative or outside paths. The last tests parse patterns from strings
 * and bound the time and stack that long runs of stars may use.
 */
#include "gitignore/gitignore.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.hpp"

#include "support/cpu_time.hpp"
#include "support/fixtures.hpp"

namespace fs = std::filesystem;
using quorvel::gitignore::build_gitignore;
using quorvel::gitignore::lies_under;
using quorvel::gitignore::should_ignore_path;

namespace {

using quorvel::testing::TempDir;

// Creates the parent directories, so a probe such as a/x/y/b needs no setup of its own. Binary
// mode keeps the bytes exact, which the byte order mark and \r\n cases depend on, and the stream
// is closed on return, before anything reads the file.
void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// One path and the answer expected for it. Only the last member has a default, so a normal row
// gives three values and a row that departs from git gives a fourth.
struct Probe {
  std::string path;  // relative to the repository root
  // should_ignore_path is given no such flag, so a pattern like build/ has to be judged by what is
  // on disk. The probes of a case share one tree, so a path can't be a file in one probe and a
  // directory in another.
  bool dir;          // created as a directory (else a file)
  bool ignored;      // our answer
  bool differs_from_git = false;  // deliberate; see the rows at the end of the table
};

struct Case {
  std::string name;
  std::string gitignore;
  std::vector<Probe> probes;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name where it would
// otherwise dump the bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// git's own answer for a path, in a repository holding only the .gitignore under test.
bool git_ignores(const fs::path& repo, const std::string& rel) {
  quorvel::platform::ProcessSpec spec;
  spec.program = "git";
  // With -q the exit status is the whole answer. --no-index judges by the patterns alone, without
  // looking at what is tracked, and the empty excludes file keeps personal ignore rules out.
  spec.args = {"-c", "core.excludesFile=/dev/null", "check-ignore", "-q", "--no-index", rel};
  spec.cwd = repo;
  // HOME points into the test repository and the system configuration is switched off, so settings
  // on the machine can't change git's answer.
  spec.env_set = {{"GIT_CONFIG_NOSYSTEM", "1"}, {"HOME", repo.string()}};
  auto out = quorvel::platform::run_process(spec);
  EXPECT_TRUE(out.has_value()) << (out ? "" : out.error());
  // EXPECT_TRUE records the failure but carries on, so this return is what keeps the lines below
  // from reading an absent result. ASSERT_TRUE can't be used in a function that returns a value.
  if (!out) return false;
  // check-ignore exits with 0 for ignored, 1 for not ignored and another status for a real error.
  // Without this check an error would pass for "not ignored".
  EXPECT_TRUE(out->exit_code == 0 || out->exit_code == 1) << rel << ": " << out->err;
  return out->exit_code == 0;
}

// Built on the first call, so the suite registration below can use the table during static
// initialisation.
const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"DirOnly", "build/\n",
       {{"build", true, true}, {"build/out.o", false, true}, {"build/x/y.o", false, true},
        {"sub/build", false, false}, {"sub/build2/build", true, true}}},
      {"NegationAfterGlob", "*.log\n!keep.log\n",
       {{"a.log", false, true}, {"keep.log", false, false}, {"d/b.log", false, true}, {"d/keep.log", false, false}}},
      {"AncestorDecides", "logs\n",
       {{"logs/x/y.txt", false, true}, {"logs", true, true}, {"other/logs", false, true}, {"logsx", false, false}}},
      {"LeadingSlashAnchors", "/root.txt\n", {{"root.txt", false, true}, {"sub/root.txt", false, false}}},
      {"MiddleSlashAnchors", "doc/*.txt\n",
       {{"doc/a.txt", false, true}, {"doc/sub/b.txt", false, false}, {"x/doc/a.txt", false, false}}},
      {"LeadingStarStar", "**/foo\n", {{"foo", false, true}, {"a/foo", false, true}, {"a/b/foo", false, true}}},
      {"MiddleStarStar", "a/**/b\n",
       {{"a/b", false, true}, {"a/x/b", false, true}, {"a/x/y/b", false, true}, {"a/xb", false, false}}},
      {"TrailingStarStar", "abc/**\n", {{"abc/x", false, true}, {"abc/x2/y", false, true}, {"abcd", false, false}}},
      {"TrailingStarStarNotTheDirItself", "abc/**\n", {{"abc", true, false}}},
      {"QuestionMark", "?.c\n", {{"a.c", false, true}, {"ab.c", false, false}}},
      {"QuestionMarkNotSeparator", "a?b\n", {{"a/b", false, false}, {"axb", false, true}}},
      {"ClassRange", "[a-c]*.txt\n", {{"a1.txt", false, true}, {"b.txt", false, true}, {"d1.txt", false, false}}},
      {"ClassNegation", "[!a]x\n[^a]y\n",
       {{"bx", false, true}, {"ax", false, false}, {"by", false, true}, {"ay", false, false}}},
      {"ClassCloseBracketFirst", "a[]]b\n", {{"a]b", false, true}, {"axb", false, false}}},
      {"ClassNamed", "[[:digit:]]x\n", {{"1x", false, true}, {"ax", false, false}}},
      {"ClassReversedRangeKeepsOnlyItsStart", "[c-a]\n", {{"b", false, false}, {"c", false, true}}},
      {"EscapedSpecials", "\\#hash\n\\!bang\n\\*.txt\n",
       {{"#hash", false, true}, {"!bang", false, true}, {"*.txt", false, true}, {"a.txt", false, false}}},
      {"TrailingSpaces", "trail   \nspace\\ \n",
       {{"trail", false, true}, {"space ", false, true}, {"space", false, false}}},
      {"CommentsAndBlanks", "# build\n\n   \n", {{"build", false, false}, {"# build", false, false}}},
      {"ByteOrderMark", "\xEF\xBB\xBF" "bom.txt\n", {{"bom.txt", false, true}}},
      {"CaseSensitive", "*.BAK\n", {{"x.bak", false, false}, {"x.BAK", false, true}}},
      {"IgnoreAllButSources", "*\n!*/\n!*.c\n",
       {{"a.c", false, false}, {"a.h", false, true}, {"dir/x.c", false, false}, {"dir/x.h", false, true}}},
      {"ReincludedSubdirectory", "foo/*\n!foo/bar\n",
       {{"foo/bar/baz", false, false}, {"foo/qux", false, true}}},
      {"DirOnlyStar", "*/\n", {{"f", false, false}, {"d/f", false, true}}},
      {"AnchoredStar", "/*.md\n", {{"README.md", false, true}, {"docs/x.md", false, false}}},
      {"AnchoredDirOnly", "a/b/\n", {{"a/b", true, true}, {"x/a/b", true, false}}},
      {"DoubleStarInsideName", "x**y\n", {{"xzzy", false, true}, {"xy", false, true}, {"x/y", false, false}}},
      {"StarStarDirOnly", "foo/**/\n", {{"foo/a", true, true}, {"foo/a.txt", false, false}}},
      {"EverythingStarStar", "**\n", {{"a", false, true}, {"b/c", false, true}}},
      {"LastPatternWins", "!x.txt\n*.txt\n", {{"x.txt", false, true}}},
      {"StarStarRuns", "**/**/x\na/**/**/**/b\nc/**/**/\n",
       {{"x", false, true}, {"d/x", false, true}, {"d/e/x", false, true}, {"a/b", false, true}, {"a/d/b", false, true},
        {"a/d/e/b", false, true}, {"ab", false, false}, {"c/d", true, true}, {"c", true, false}}},
      {"WindowsLineEndings", "crlf.txt\r\nother.txt\r\n", {{"crlf.txt", false, true}, {"other.txt", false, true}}},
      // Deliberately unlike git: the path's own decision comes before its ancestors', so a file
      // can be re-included under an ignored directory.
      {"ReincludeUnderIgnoredDir", "build/\n!build/keep.txt\n",
       {{"build/keep.txt", false, false, true}, {"build/other.txt", false, true}}},
      // Stars after a literal are ordinary stars, as the format describes; git itself strips the
      // literal prefix first and then treats what follows as a leading "**".
      {"StarsAfterLiteral", "x**/**\n", {{"x.c", false, false, true}, {"xy/z", false, true}}},
  };
  return all;
}

class GitignoreTable : public ::testing::TestWithParam<Case> {};

TEST_P(GitignoreTable, MatchesLikeGit) {
  const Case& c = GetParam();
  TempDir tmp;
  fs::path repo = tmp.path() / "repo";
  fs::create_directories(repo);
  // check-ignore works only inside a repository, so one is made even though nothing is ever added
  // to it.
  quorvel::platform::ProcessSpec init{.program = "git", .args = {"init", "-q", repo.string()}};
  ASSERT_TRUE(quorvel::platform::run_process(init).has_value());
  write_file(repo / ".gitignore", c.gitignore);
  // The whole tree is created before the first question, because directory-only patterns depend on
  // what exists. The content "x" plays no part.
  for (const auto& p : c.probes) {
    if (p.dir)
      fs::create_directories(repo / p.path);
    else
      write_file(repo / p.path, "x");
  }
  auto matcher = build_gitignore(repo);
  ASSERT_TRUE(matcher.has_value());
  for (const auto& p : c.probes) {
    EXPECT_EQ(should_ignore_path(repo / p.path, repo, matcher), p.ignored) << c.name << ": " << p.path;
    // A marked row skips only the comparison with git; our own answer has already been checked
    // above.
    if (!p.differs_from_git) {
      EXPECT_EQ(git_ignores(repo, p.path), p.ignored) << "git disagrees on " << c.name << ": " << p.path;
    }
  }
}

// The case name becomes part of the test name, so it must be unique in the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Patterns, GitignoreTable, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

// No git init is run here, so there is no .git directory on disk and the answers about .git come
// from the path alone.
class GitignoreEdges : public ::testing::Test {
 protected:
  // Must stay above repo, whose initialiser reads it; members are initialised in the order they
  // are declared.
  TempDir tmp;
  fs::path repo = tmp.path();
};

TEST_F(GitignoreEdges, WithoutMatcherOnlyDotGitIsIgnored) {
  EXPECT_TRUE(should_ignore_path(repo / ".git/index", repo, std::nullopt));
  EXPECT_TRUE(should_ignore_path(repo / ".git", repo, std::nullopt));
  EXPECT_FALSE(should_ignore_path(repo / "src/main.c", repo, std::nullopt));
  EXPECT_FALSE(should_ignore_path(repo / ".gitignore", repo, std::nullopt));
  EXPECT_FALSE(should_ignore_path(repo / ".github/workflows/ci.yml", repo, std::nullopt));
  // Relative paths never fall under the .git rule.
  EXPECT_FALSE(should_ignore_path(".git/index", repo, std::nullopt));
}

TEST_F(GitignoreEdges, MissingFileWarnsAndGivesNoMatcher) {
  testing::internal::CaptureStderr();
  auto m = build_gitignore(repo);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(m.has_value());
  // rfind with position 0 can only match at the start, so this is a prefix test. The reason that
  // follows the colon is left open.
  EXPECT_EQ(err.rfind("Warning: Failed to read .gitignore at " + (repo / ".gitignore").string() + ": ", 0), 0u)
      << err;
}

TEST_F(GitignoreEdges, OneBadLineDisablesTheWholeFile) {
  // The warning quotes the line: one that someone committed with control characters is shown, not
  // acted on by the terminal.
  for (std::string bad : {"[abc", "foo\\", "\x1b]0;owned\x07\\"}) {
    // The malformed line stands between two good ones, to show that patterns before it are dropped
    // as well as those after it. The third bad line is malformed through its final backslash, not
    // through its control characters.
    write_file(repo / ".gitignore", "*.log\n" + bad + "\nbuild/\n");
    // The directory has to exist, or "build/" would fail to match for that reason alone and the
    // check below would prove nothing.
    fs::create_directories(repo / "build");
    testing::internal::CaptureStderr();
    auto m = build_gitignore(repo);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(m.has_value()) << bad;
    EXPECT_NE(err.find("Warning: Failed to read .gitignore at "), std::string::npos) << err;
    // The cast matters where char is signed: a byte of 0x80 or more would be negative there and
    // fail the comparison although it is no control character.
    for (char c : err) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << err;
    EXPECT_FALSE(should_ignore_path(repo / "a.log", repo, m));
    EXPECT_FALSE(should_ignore_path(repo / "build", repo, m));
    EXPECT_TRUE(should_ignore_path(repo / ".git/HEAD", repo, m));
  }
}

// A file without patterns still gives a matcher, an empty one, unlike a missing or malformed file,
// which gives none.
TEST_F(GitignoreEdges, CommentsOnlyGivesAMatcherThatIgnoresNothing) {
  write_file(repo / ".gitignore", "# nothing here\n\n#*\n");
  auto m = build_gitignore(repo);
  ASSERT_TRUE(m.has_value());
  EXPECT_TRUE(m->empty());
  EXPECT_FALSE(should_ignore_path(repo / "anything", repo, m));
  EXPECT_TRUE(should_ignore_path(repo / ".git/config", repo, m));
}

// Only the root file counts. Its "*.tmp" has no slash and so reaches into sub, while the "*.txt"
// in sub/.gitignore is not read.
TEST_F(GitignoreEdges, NestedGitignoreHasNoEffect) {
  write_file(repo / ".gitignore", "*.tmp\n");
  write_file(repo / "sub/.gitignore", "*.txt\n");
  auto m = build_gitignore(repo);
  EXPECT_FALSE(should_ignore_path(repo / "sub/a.txt", repo, m));
  EXPECT_TRUE(should_ignore_path(repo / "sub/a.tmp", repo, m));
}

TEST_F(GitignoreEdges, RelativePathsAndPathsOutsideTheRoot) {
  write_file(repo / ".gitignore", "build/\n*.log\n");
  fs::create_directories(repo / "build");
  auto m = build_gitignore(repo);
  // A relative path is taken as relative to the root. None of these files exist, so the pattern
  // text decides.
  EXPECT_TRUE(should_ignore_path("x.log", repo, m));
  EXPECT_TRUE(should_ignore_path("deep/x.log", repo, m));
  EXPECT_FALSE(should_ignore_path("x.txt", repo, m));
  // Outside the matcher's root: answered, not fatal.
  EXPECT_FALSE(should_ignore_path("/elsewhere/x.txt", repo, m));
  EXPECT_FALSE(should_ignore_path(repo, repo, m));
}

// Comparison goes by component, not by text. A path lies under itself, and a trailing slash, a
// doubled slash or a "." component makes no difference; /r/.quorvelx shares the text of
// /r/.quorvel but not the component. A relative path is never under an absolute one here, nor a
// parent under its child.
TEST(GitignoreLiesUnder, ComparesWholeComponents) {
  EXPECT_TRUE(lies_under("/r/.quorvel/sessions/a.json", "/r/.quorvel/sessions"));
  EXPECT_TRUE(lies_under("/r/.quorvel", "/r/.quorvel/"));
  EXPECT_TRUE(lies_under("/r//.quorvel/./x", "/r/.quorvel"));
  EXPECT_FALSE(lies_under("/r/.quorvelx/a", "/r/.quorvel"));
  EXPECT_FALSE(lies_under("r/.quorvel/a", "/r/.quorvel"));
  EXPECT_FALSE(lies_under("/r", "/r/.quorvel"));
}

}  // namespace

namespace {

std::string repeated(std::string_view part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

}  // namespace

// A committed line of many stars must not hold the file watcher or a listing: the answers come at
// once, and are the ones git gives.
TEST(GitignoreStars, ManyStarsOnADeepPathAnswerAtOnce) {
  // Forty components ending in a slash, so that a final name can be appended directly.
  const std::string deep = repeated("a/", 40);
  struct Row {
    std::string pattern;
    std::string path;
    bool ignored;
  };
  // The rows that don't match are the costly ones: plain backtracking would try every way to share
  // 40 directories among 30 stars before giving up. In the last row the text has 300 times "a" and
  // no "b", so none of the ways to place the 60 stars can succeed.
  const Row rows[] = {
      {repeated("**/", 30) + "x", deep + "y", false},
      {repeated("**/", 30) + "x", deep + "x", true},
      {repeated("**/a/", 15) + "b", deep + "c", false},
      {repeated("**/a/", 15) + "b", deep + "b", true},
      {repeated("**/a", 15) + "**/b", deep + "c", false},
      {repeated("a*", 60) + "b", std::string(300, 'a'), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pattern + " on " + row.path);
    auto matcher = quorvel::gitignore::parse_gitignore("/r", row.pattern + "\n");
    ASSERT_TRUE(matcher);
    // CPU time is measured rather than elapsed time, so a busy machine doesn't fail the test.
    EXPECT_LT(quorvel::testing::cpu_time_of([&] {
                EXPECT_EQ(quorvel::gitignore::ignores_relative(*matcher, row.path, false), row.ignored);
              }),
              std::chrono::seconds(2));
  }
}

// Nor may a long committed line overflow the stack, however many folder stars it repeats.
TEST(GitignoreStars, ALineOfThousandsOfFolderStarsIsMatchedWithoutRecursingPerStar) {
  const std::string path = repeated("a/", 100) + "x";
  for (const std::string& line : {repeated("**/", 200000) + "x", repeated("a/**/", 20000) + "x"}) {
    // Only the length is traced; the line itself would flood a failure message.
    SCOPED_TRACE(line.size());
    auto matcher = quorvel::gitignore::parse_gitignore("/r", line + "\n");
    ASSERT_TRUE(matcher);
    // Only the first line begins with "**", so this test of the pattern yields the expected answer
    // for both.
    EXPECT_EQ(quorvel::gitignore::ignores_relative(*matcher, path, false), line.starts_with("**"));
  }
}
