// The file tree and viewer over a fixture repository with ignored folders, links that leave it,
// absolute and climbing paths, binary files and files at the size limit.

#include "insight/files.hpp"

#include <gtest/gtest.h>

#include "support/fixtures.hpp"

namespace quorvel::insight {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// The repository and the folder outside it are siblings under one temporary folder, so
// "../outside" from the root is a real place and a refusal can't be mistaken for a missing file.
class RepoFiles : public ::testing::Test {
 protected:
  // Builds the tree every test starts from: entries hidden by .gitignore, entries hidden by name,
  // and one link of each kind. Tests that list the top folder depend on exactly this set, so a new
  // entry here changes their expected names.
  void SetUp() override {
    fs::create_directories(root());
    write_file(root() / ".gitignore", "ignored/\n*.log\n");
    write_file(root() / "ignored/hidden.txt", "x");
    write_file(root() / "app.log", "x");
    write_file(root() / "src/main.cpp", "int main() {}\n");
    write_file(root() / ".git/HEAD", "ref: refs/heads/main\n");
    write_file(root() / ".DS_Store", "x");
    write_file(outside() / "secret.txt", "secret\n");
    fs::create_directories(outside() / "dir");
    fs::create_symlink(outside() / "secret.txt", root() / "leak.txt");
    fs::create_symlink(outside() / "dir", root() / "leakdir");
    // Creating a link doesn't need its target to exist, which is how this one comes to dangle
    // inside the repository.
    fs::create_symlink(root() / "nowhere", root() / "broken");
    fs::create_symlink(root() / "src/main.cpp", root() / "main-link.cpp");
    fs::create_symlink(root() / "src", root() / "src-link");
  }
  fs::path root() const { return dir_.path() / "repo"; }
  fs::path outside() const { return dir_.path() / "outside"; }

  testing::TempDir dir_;
};

// The check is on the text of the path: "docs/a..b.txt" has two dots inside a plain file name and
// is refused too. That path doesn't exist in the fixture, so getting the traversal error instead
// of a "not found" shows that the refusal comes before any lookup.
TEST_F(RepoFiles, PathsThatClimbOrAreAbsoluteAreRefusedFirst) {
  for (const std::string p : {"docs/a..b.txt", "../outside/secret.txt", ".."}) {
    EXPECT_EQ(path_exists(root(), p).error(), kTraversalRefused) << p;
    EXPECT_EQ(list_directory(root(), p).error(), kTraversalRefused) << p;
    EXPECT_EQ(read_file_content(root(), p).error(), kTraversalRefused) << p;
  }
  // The absolute paths name things that do exist, so the error can only come from the form of the
  // path.
  const std::string absolute = (outside() / "secret.txt").string();
  EXPECT_EQ(path_exists(root(), absolute).error(), kAbsoluteRefused);
  EXPECT_EQ(list_directory(root(), outside().string()).error(), kAbsoluteRefused);
  EXPECT_EQ(read_file_content(root(), absolute).error(), kAbsoluteRefused);
}

// What counts is where a link ends, not that it is a link: targets outside the root are refused by
// all three functions, while links that stay inside are followed. Listing "src-link" gives the
// single entry main.cpp of the real folder.
TEST_F(RepoFiles, LinksMayNotLeadOutOfTheRepository) {
  EXPECT_EQ(read_file_content(root(), "leak.txt").error(), kOutsideRefused);
  EXPECT_EQ(list_directory(root(), "leakdir").error(), kOutsideRefused);
  EXPECT_EQ(path_exists(root(), "leakdir").error(), kOutsideRefused);
  EXPECT_EQ(*read_file_content(root(), "main-link.cpp"), "int main() {}\n");
  EXPECT_EQ(list_directory(root(), "src-link")->size(), 1u);
}

// A blank or missing path is an ordinary "no", not an error, so every row must return a value. The
// dangling link counts as existing but not as a folder, whereas reading the same path reports that
// the file isn't found.
TEST_F(RepoFiles, PathExistsTrimsAndFollowsLinks) {
  struct Case {
    const char* path;
    bool exists;
    bool is_dir;
  };
  for (const Case& c : std::vector<Case>{{"", false, false},
                                         {"   ", false, false},
                                         {"  src  ", true, true},
                                         {"src/main.cpp", true, false},
                                         {"missing", false, false},
                                         {"broken", true, false},
                                         {"src-link", true, true}}) {
    auto r = path_exists(root(), c.path);
    ASSERT_TRUE(r) << c.path << ": " << r.error();
    // Comparing the JSON texts checks both flags at once and shows them together when a row fails.
    EXPECT_EQ(r->to_json().dump(), (PathTest{c.exists, c.is_dir}.to_json().dump())) << c.path;
  }
}

TEST_F(RepoFiles, ListingHidesWhatGitHidesAndSortsFoldersFirst) {
  write_file(root() / "sorted/c", "");
  write_file(root() / "sorted/D", "");
  fs::create_directories(root() / "sorted/b");
  fs::create_directories(root() / "sorted/A");
  auto sorted = list_directory(root(), "sorted");
  ASSERT_TRUE(sorted);
  std::vector<std::string> names;
  for (const auto& e : *sorted) names.push_back(e.name);
  // Folders come first, and each group is sorted without regard to case. Byte order would put "D"
  // before "c", so the mixed case is what tells the two orders apart.
  EXPECT_EQ(names, (std::vector<std::string>{"A", "b", "c", "D"}));
  EXPECT_EQ((*sorted)[0].to_json().dump(), R"({"name":"A","isDir":true,"path":"sorted/A"})");

  auto top = list_directory(root(), "");
  ASSERT_TRUE(top);
  names.clear();
  for (const auto& e : *top) names.push_back(e.name + (e.is_dir ? "/" : ""));
  // Besides the ignored entries, .git and .DS_Store are left out although .gitignore doesn't name
  // them. Links to files are listed, even leak.txt, whose content can't be read; links to folders
  // and the dangling link are not. "sorted/" appears because this test made it above.
  EXPECT_EQ(names, (std::vector<std::string>{"sorted/", "src/", ".gitignore", "leak.txt", "main-link.cpp"}));

  EXPECT_EQ(list_directory(root(), "missing").error(), "Directory not found: missing");
  EXPECT_EQ(list_directory(root(), "src/main.cpp").error(), "Not a directory: src/main.cpp");
}

// Covers both sides of each limit. A file of exactly the maximum size is shown and one byte more
// is refused. A zero byte marks a file as binary only within the first 8192 bytes: at index 8191
// it is refused, at index 8192 the file is returned whole.
TEST_F(RepoFiles, ReadingRefusesWhatCannotBeShown) {
  std::string exact(kMaxViewedFileBytes, 'a');
  write_file(root() / "exact.txt", exact);
  write_file(root() / "over.txt", exact + "a");
  std::string zero_at_8191(8192, 'a');
  zero_at_8191[8191] = '\0';
  write_file(root() / "zero-in.txt", zero_at_8191);
  std::string zero_at_8192(8193, 'a');
  zero_at_8192[8192] = '\0';
  write_file(root() / "zero-after.txt", zero_at_8192);
  // A lone 0xE9 followed by a line feed isn't valid UTF-8, so the file is refused as binary
  // although it holds no zero byte.
  write_file(root() / "latin1.txt", "caf\xE9\n");
  write_file(root() / "empty.txt", "");
  // An ordinary open of a pipe for reading waits until a writer appears. If the reader stopped
  // checking for regular files first, this test would hang instead of failing.
  ASSERT_EQ(testing::sh("mkfifo " + testing::quote(root() / "pipe")), 0);

  EXPECT_EQ(read_file_content(root(), "exact.txt")->size(), kMaxViewedFileBytes);
  EXPECT_EQ(*read_file_content(root(), "empty.txt"), "");
  EXPECT_EQ(read_file_content(root(), "zero-after.txt")->size(), 8193u);
  struct Case {
    const char* path;
    const char* error;
  };
  // The empty path stands for the root itself, which is why it is reported as a directory and not
  // as missing. Messages repeat the path as the caller gave it.
  for (const Case& c : std::vector<Case>{{"over.txt", "File too large to display (exceeds 1 MB limit)"},
                                         {"zero-in.txt", "Binary file — cannot display"},
                                         {"latin1.txt", "Binary file — cannot display"},
                                         {"missing.txt", "File not found: missing.txt"},
                                         {"broken", "File not found: broken"},
                                         {"src", "Path is a directory: src"},
                                         {"", "Path is a directory: "},
                                         {"pipe", "Failed to read file: not a regular file"}})
    EXPECT_EQ(read_file_content(root(), c.path).error(), c.error) << c.path;
}

// Only the last path component is searched, so the dot in "a.b/Makefile" doesn't count. A leading
// dot starts a hidden name rather than an extension, a trailing dot leaves nothing to return, and
// letter case is kept as written.
TEST(UsageExtension, LastComponentAfterItsLastDot) {
  EXPECT_EQ(usage_extension("src/App.TSX"), "TSX");
  EXPECT_EQ(usage_extension("a.b/Makefile"), std::nullopt);
  EXPECT_EQ(usage_extension(".gitignore"), std::nullopt);
  EXPECT_EQ(usage_extension("x/archive.tar.gz"), "gz");
  EXPECT_EQ(usage_extension("trailing."), std::nullopt);
}

}  // namespace
}  // namespace quorvel::insight
