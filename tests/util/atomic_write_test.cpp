/*
 * Exercises atomic_write and atomic_write_text on real files in temporary directories. A write
 * puts the content in a temporary next to the target, flushes it, renames it over the target and
 * flushes the directory; a failure carries the stage, the cause and the temporary's path. The
 * tests follow these steps from outside, through directory listings, permission bits, the reported
 * errors and an observer that is told of each flush. Several make the rename fail on purpose, by
 * putting a non-empty directory at the target.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/fixtures.hpp"
#include "util/atomic_write.hpp"

namespace fs = std::filesystem;
using namespace quorvel::util;
using quorvel::testing::TempDir;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  return names;
}

unsigned perms_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  // The mask drops the file type bits, so a regular file with mode 0600 gives 0600 and not
  // 0100600.
  return st.st_mode & 0777;
}

}  // namespace

TEST(AtomicWrite, CreatesAndReplacesWithoutLeavingTemporaries) {
  TempDir dir;
  const fs::path target = dir / "state.json";
  ASSERT_TRUE(atomic_write(target, "first"));
  EXPECT_EQ(slurp(target), "first");
  // The sizes go from 5 bytes to 100000 and then to 0, so leftovers of longer earlier content
  // would show up in the comparison.
  ASSERT_TRUE(atomic_write(target, std::string(100000, 'x')));
  EXPECT_EQ(slurp(target), std::string(100000, 'x'));
  ASSERT_TRUE(atomic_write_text(target, ""));
  EXPECT_EQ(slurp(target), "");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.json"});
}

TEST(AtomicWrite, KeepsTheReplacedFilesPermissionsUnlessAskedForAPrivateFile) {
  TempDir dir;
  const fs::path target = dir / "config.yaml";
  ASSERT_TRUE(atomic_write_text(target, "a", 0600));
  EXPECT_EQ(perms_of(target), 0600u);
  ASSERT_TRUE(atomic_write_text(target, "b"));  // default mode: the file stays private
  EXPECT_EQ(perms_of(target), 0600u);

  ::chmod(target.c_str(), 0664);
  ASSERT_TRUE(atomic_write_text(target, "c"));
  EXPECT_EQ(perms_of(target), 0664u);
  ASSERT_TRUE(atomic_write_text(target, "d", 0600));  // a private file is made private
  EXPECT_EQ(perms_of(target), 0600u);
}

TEST(AtomicWrite, AMissingDirectoryFailsAtTheTemporaryStageAndCreatesNothing) {
  TempDir dir;
  auto r = atomic_write(dir / "gone" / "state.json", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().stage, AtomicWriteStage::Temp);
  EXPECT_EQ(r.error().cause, "No such file or directory (os error 2)");
  EXPECT_EQ(r.error().temp.parent_path(), dir / "gone");
  EXPECT_TRUE(names_in(dir.path()).empty());
  auto text = atomic_write_text(dir / "gone" / "x", "x");
  ASSERT_FALSE(text);
  // The text variant's error is the bare cause as a string, without the stage or the temporary's
  // path.
  EXPECT_EQ(text.error(), "No such file or directory (os error 2)");
}

TEST(AtomicWrite, ARenameFailureRemovesTheTemporaryUnlessToldToKeepIt) {
  TempDir dir;
  const fs::path target = dir / "busy";
  fs::create_directories(target / "child");  // a non-empty directory cannot be replaced by a file

  auto r = atomic_write(target, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().stage, AtomicWriteStage::Rename);
  EXPECT_FALSE(r.error().cause.empty());
  // The listing shows both that the directory is still there and that the temporary is gone.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"busy"});

  AtomicWriteOptions keep;
  // A fixed name lets the test find the kept temporary and read its content back.
  keep.temp_name = "busy.tmp";
  keep.keep_temp_on_rename_failure = true;
  r = atomic_write(target, "kept", keep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().temp, dir / "busy.tmp");
  EXPECT_EQ(slurp(dir / "busy.tmp"), "kept");
}

TEST(AtomicWrite, DefaultTemporaryNameIsUniqueAndHidden) {
  TempDir dir;
  // A non-empty directory at the target makes both writes fail, and the error then gives away the
  // temporary's name, which a successful write would not show.
  fs::create_directories(dir / "state.json" / "child");
  auto a = atomic_write(dir / "state.json", "x");
  auto b = atomic_write(dir / "state.json", "x");
  ASSERT_FALSE(a);
  ASSERT_FALSE(b);
  const std::string name = a.error().temp.filename().string();
  EXPECT_TRUE(name.starts_with(".state.json.")) << name;
  EXPECT_TRUE(name.ends_with(".tmp")) << name;
  // For this target that is 12 + 26 + 4 = 42 characters: the dotted prefix, the unique part and
  // ".tmp".
  EXPECT_EQ(name.size(), std::string(".state.json.").size() + 26 + 4);
  EXPECT_NE(a.error().temp, b.error().temp);
}

TEST(AtomicWrite, ALinkPlantedAtTheTemporaryNameIsNotFollowed) {
  TempDir dir;
  quorvel::testing::write_file(dir / "victim", "untouched");
  // The link can be placed in advance only because the options below fix the temporary's name.
  fs::create_symlink(dir / "victim", dir / "t.tmp");
  AtomicWriteOptions options;
  options.temp_name = "t.tmp";
  auto r = atomic_write(dir / "target", "payload", options);
  ASSERT_FALSE(r);
  // The write stops before anything reaches the link's target, and with no rename no file appears
  // at the destination either.
  EXPECT_EQ(r.error().stage, AtomicWriteStage::Temp);
  EXPECT_EQ(slurp(dir / "victim"), "untouched");
  EXPECT_FALSE(fs::exists(dir / "target"));
}

namespace {

// Every write flushes the new file before the rename and its directory after it: without the
// first a crash can leave an empty file in place of the old one, without the second the rename
// itself can be lost. A file asked for as short-lived is only renamed into place.
TEST(AtomicWrite, EveryWriteFlushesTheFileThenTheDirectory) {
  TempDir dir;
  std::vector<fs::path> flushed;
  set_atomic_write_flush_observer([&](const fs::path& p) { flushed.push_back(p); });
  ASSERT_TRUE(atomic_write_text(dir / "config.yaml", "a: 1\n"));
  ASSERT_TRUE(atomic_write(dir / "state.json", "{}"));
  ASSERT_TRUE(atomic_write(dir / "patterns", "/*\n", AtomicWriteOptions{.durable = false}));
  // The observer holds a reference to the local vector, so it has to be removed before the vector
  // goes away.
  set_atomic_write_flush_observer(nullptr);
  EXPECT_EQ(slurp(dir / "patterns"), "/*\n");
  // Two entries for each of the two durable writes and none for the third: 2 + 2 + 0 = 4.
  ASSERT_EQ(flushed.size(), 4u);
  EXPECT_EQ(flushed[0].parent_path(), dir.path());
  // The path flushed is the temporary's, not the target's, which places this flush before the
  // rename.
  EXPECT_TRUE(is_atomic_write_temp_name(flushed[0].filename().string())) << flushed[0];
  EXPECT_TRUE(flushed[0].filename().string().starts_with(".config.yaml."));
  EXPECT_EQ(flushed[1], dir.path());
  EXPECT_TRUE(flushed[2].filename().string().starts_with(".state.json."));
  EXPECT_EQ(flushed[3], dir.path());
}

TEST(AtomicWrite, TemporaryNamesAreRecognised) {
  EXPECT_TRUE(is_atomic_write_temp_name(".state.json.01HX2K3M9ABCDEFGHJKMNPQRST.tmp"));
  // The unique part is accepted in lower case as well.
  EXPECT_TRUE(is_atomic_write_temp_name(".a.01hx2k3m9abcdefghjkmnpqrst.tmp"));
  // In order: no leading dot, no unique part, nothing between the first two dots, 27 characters
  // where 26 are needed, a character that is not allowed, an ordinary hidden .tmp file, and an
  // empty name.
  for (const char* name : {"state.json.01HX2K3M9ABCDEFGHJKMNPQRST.tmp", ".state.json.tmp", "..01HX2K3M9ABCDEFGHJKMNPQRST.tmp",
                           ".x.01HX2K3M9ABCDEFGHJKMNPQRSTU.tmp", ".x.01HX2K3M9ABCDEFGHJKMNPQRS!.tmp", ".notes.tmp", ""})
    EXPECT_FALSE(is_atomic_write_temp_name(name)) << name;
}

}  // namespace
