// Files of the memory folder committed as links out of the project (to another project's memory,
// say): never read as this project's, never written through, never replaced by what they point at.

#include <gtest/gtest.h>

#include <map>

#include "memory/external_edit.hpp"
#include "memory/health.hpp"
#include "memory/meta.hpp"
#include "memory/store.hpp"
#include "memory/usage.hpp"
#include "memory_fixture.hpp"

namespace quorvel::memory {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::read_file;
using quorvel::testing::write_file;
using testing::MemoryTest;

class LinkedMemoryFiles : public MemoryTest {
 protected:
  void SetUp() override {
    // Another project on the same disk, with memory of its own.
    fs::create_directories(other() / ".quorvel");
    auto made = store::insert({}, other(), "decision", 0.9f, "Other project's secret", "c", "t");
    ASSERT_TRUE(made) << made.error();
    other_id_ = made->entry.id;
    meta::ProjectMemoryMeta m;
    m.tasks_since_consolidation = 7;
    ASSERT_TRUE(meta::write_project_json(other(), m));
    write_file(other_mem("usage.log.jsonl"), "");
    for (const char* name : {"entries.jsonl", "project.json", "usage.log.jsonl", "decisions.md"}) before_[name] = read_file(other_mem(name));
    fs::create_directories(mem(""));
  }
  fs::path other() const { return elsewhere_.path() / "other-project"; }
  fs::path other_mem(const std::string& name) const { return other() / ".quorvel/memory" / name; }
  void expect_other_untouched() {
    for (const auto& [name, bytes] : before_) EXPECT_EQ(read_file(other_mem(name)), bytes) << name;
  }
  std::string refusal(const std::string& name) const {
    return "Refusing to read " + mem(name).string() + ": it leads outside the project (" +
           fs::canonical(other_mem(name)).string() + ")";
  }

  quorvel::testing::TempDir elsewhere_;
  std::map<std::string, std::string> before_;
  std::string other_id_;
};

TEST_F(LinkedMemoryFiles, EntriesLinkedToAnotherProjectAreRefusedAndKeptALink) {
  fs::create_symlink(other_mem("entries.jsonl"), mem("entries.jsonl"));
  const std::string refused = "Failed to read entries.jsonl: " + refusal("entries.jsonl");
  EXPECT_EQ(store::list_all(repo(), true).error(), refused);
  EXPECT_EQ(health::get_memory_health(repo()).error(), refused);
  // What an agent's remember and the page's edits do: refused before anything is written.
  EXPECT_EQ(store::insert(recorded_.sink(), repo(), "decision", 0.5f, "S", "C", "t").error(), refused);
  EXPECT_EQ(store::update(recorded_.sink(), repo(), other_id_, 0.1f, std::nullopt, std::nullopt).error(),
            refused);
  EXPECT_TRUE(recorded_.events.empty());
  EXPECT_TRUE(fs::is_symlink(mem("entries.jsonl")));
  expect_other_untouched();
}

TEST_F(LinkedMemoryFiles, LogsRenderedFilesAndMetadataLinkedOutAreNeitherReadNorWrittenThrough) {
  fs::create_symlink(other_mem("usage.log.jsonl"), mem("usage.log.jsonl"));
  fs::create_symlink(other_mem("decisions.md"), mem("decisions.md"));

  // The usage log is neither read nor appended to.
  EXPECT_EQ(usage::read_all_records(repo()).error(),
            "Failed to read " + mem("usage.log.jsonl").string() + ": " + refusal("usage.log.jsonl"));
  EXPECT_FALSE(usage::record_reads(repo(), {{other_id_, "t", "implementation", "2026-01-01T00:00:00Z"}}));

  // A rendered file that leads out is no outside edit of ours; a change renders ours in its place.
  auto pending = external_edit::detect_pending(repo());
  ASSERT_TRUE(pending) << pending.error();
  EXPECT_TRUE(pending->empty());
  ASSERT_TRUE(store::insert(recorded_.sink(), repo(), "decision", 0.5f, "Ours", "C", "t"));
  EXPECT_FALSE(fs::is_symlink(mem("decisions.md")));
  EXPECT_EQ(read("decisions.md").find("Other project's secret"), std::string::npos);

  // The metadata reads as none of the other project's, and is not rewritten in the link's place.
  fs::remove(mem("project.json"));
  fs::create_symlink(fs::relative(other_mem("project.json"), mem("")), mem("project.json"));
  EXPECT_EQ(meta::read_project_json(repo()).tasks_since_consolidation, 0u);
  meta::ProjectMemoryMeta m;
  m.tasks_since_consolidation = 1;
  auto written = meta::write_project_json(repo(), m);
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().find(refusal("project.json")), std::string::npos) << written.error();
  EXPECT_TRUE(fs::is_symlink(mem("project.json")));
  expect_other_untouched();
}

}  // namespace
}  // namespace quorvel::memory
