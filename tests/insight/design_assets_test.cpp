// A task's design assets and mockups: the allow-lists, the listing, the two readers' refusals
// and limits, and links that would lead out of the task folder.

#include "insight/design_assets.hpp"

#include <gtest/gtest.h>

#include "support/fixtures.hpp"

namespace quorvel::insight {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

TEST(DesignAssetNames, AllowListsForIdsAndFileNames) {
  // An id may have 255 characters but not 256, and a dot passes inside an id but not as "." or
  // ".." alone.
  for (const std::string& id : std::vector<std::string>{"task-a", "Task_1.x", std::string(255, 'a')}) EXPECT_TRUE(is_safe_task_id(id)) << id;
  for (const std::string& id : std::vector<std::string>{"", ".", "..", "a/b", "a b", "caf\xC3\xA9", std::string(256, 'a')})
    EXPECT_FALSE(is_safe_task_id(id)) << id;
  for (const char* name : {"a.png", "A.PNG", "x.Png"}) EXPECT_TRUE(is_safe_design_asset_filename(name)) << name;
  // The last extension decides, so "a.png.txt" fails, and a bare ".png" lacks a name in front of
  // it.
  for (const char* name : {".png", "../a.png", "a b.png", "a.png.txt", "a.html", ""})
    EXPECT_FALSE(is_safe_design_asset_filename(name)) << name;
  EXPECT_TRUE(is_safe_mockup_filename("x.HTML"));
  EXPECT_FALSE(is_safe_mockup_filename("x.htm"));
  EXPECT_FALSE(is_safe_mockup_filename("a.png"));
}

// repo() sits one level below dir_, so a file written straight into dir_ lies outside the task
// folder and can serve as the target of a link leading out.
class DesignAssets : public ::testing::Test {
 protected:
  fs::path repo() const { return dir_.path() / "repo"; }
  fs::path task() const { return repo() / ".quorvel/tasks/task-a"; }
  testing::TempDir dir_;
};

TEST_F(DesignAssets, ListingKeepsRegularFilesWithSafeNamesSortedByBytes) {
  for (const char* name : {"mockup-beta.html", "mockup-alpha.html", "Legacy.png", "notes.md", "img.jpg"})
    write_file(task() / name, "x");
  fs::create_directories(task() / "x.png");
  write_file(dir_ / "outside.png", "secret");
  // The link's name is allowed and its target is a regular file, so only its being a link that
  // leads outside keeps it off the list.
  fs::create_symlink(dir_ / "outside.png", task() / "leak.png");
  // Byte order puts "Legacy.png" first, as 'L' (0x4C) is below 'm' (0x6D).
  EXPECT_EQ(*list_design_assets(repo(), "task-a"),
            (std::vector<std::string>{"Legacy.png", "mockup-alpha.html", "mockup-beta.html"}));
  // A well-formed id without a folder gives an empty list, not an error; only a malformed id is
  // refused.
  EXPECT_TRUE(list_design_assets(repo(), "no-such-task")->empty());
  EXPECT_EQ(list_design_assets(repo(), "..").error(), "Invalid task id");
}

TEST_F(DesignAssets, ReadersAnswerTheBytesOrTheirRefusal) {
  write_file(task() / "abc.png", "abc");
  write_file(task() / "m.html", "<p>hi</p>");
  // A file of exactly the limit is read and one byte more is refused, so the limit itself is
  // inclusive.
  write_file(task() / "exact.png", std::string(kMaxDesignAssetBytes, 'x'));
  write_file(task() / "over.png", std::string(kMaxDesignAssetBytes + 1, 'x'));
  write_file(task() / "over.html", std::string(kMaxMockupBytes + 1, 'x'));
  // 0xE9 opens a three-byte UTF-8 sequence, and with nothing after it the text is invalid.
  write_file(task() / "latin1.html", "caf\xE9");
  fs::create_directories(task() / "x.png");
  write_file(dir_ / "outside.png", "secret");
  fs::create_symlink(dir_ / "outside.png", task() / "leak.png");

  // The three bytes of "abc" become exactly four base64 characters, so no padding follows.
  EXPECT_EQ(*read_design_asset(repo(), "task-a", "abc.png"), "data:image/png;base64,YWJj");
  EXPECT_EQ(*read_design_mockup(repo(), "task-a", "m.html"), "<p>hi</p>");
  EXPECT_TRUE(read_design_asset(repo(), "task-a", "exact.png"));
  struct Case {
    bool mockup;
    const char* task;
    const char* file;
    const char* error;
  };
  // m.html and abc.png both exist in task-a, so "Invalid filename" comes from each reader's own
  // allow-list and not from a failed lookup. The link leading outside gets the same answer as a
  // missing file, so the message does not tell that it is there.
  for (const Case& c : std::vector<Case>{
           {false, "..", "abc.png", "Invalid task id"},
           {false, "task-a", "m.html", "Invalid filename"},
           {true, "task-a", "abc.png", "Invalid filename"},
           {false, "task-a", "missing.png", "Asset not found: missing.png"},
           {true, "no-task", "m.html", "Mockup not found: m.html"},
           {false, "task-a", "x.png", "Path is a directory"},
           {false, "task-a", "over.png", "Asset too large (exceeds 5 MB limit)"},
           {true, "task-a", "over.html", "Mockup too large (exceeds 2 MB limit)"},
           {true, "task-a", "latin1.html", "Failed to read mockup: stream did not contain valid UTF-8"},
           {false, "task-a", "leak.png", "Asset not found: leak.png"},
       }) {
    auto r = c.mockup ? read_design_mockup(repo(), c.task, c.file) : read_design_asset(repo(), c.task, c.file);
    ASSERT_FALSE(r) << c.file;
    EXPECT_EQ(r.error(), c.error) << c.file;
  }
}

}  // namespace
}  // namespace quorvel::insight
