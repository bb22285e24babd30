#pragma once

// Shared pieces of the memory tests: a project folder, a recorded event sink, entries with
// fixed fields.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "memory/entry.hpp"
#include "memory/events.hpp"
#include "memory/store.hpp"
#include "support/fixtures.hpp"

namespace quorvel::memory::testing {

struct RecordedEvents {
  std::vector<std::pair<std::string, nlohmann::json>> events;
  EventSink sink() {
    return [this](std::string_view name, const nlohmann::json& payload) { events.emplace_back(std::string(name), payload); };
  }
};

// An entry with every field set to something recognisable.
inline store::MemoryEntry entry(std::string id, std::string category, std::string summary, std::string content,
                                float importance, std::string created_at = "2026-01-01T00:00:00Z") {
  store::MemoryEntry e;
  e.id = std::move(id);
  e.category = std::move(category);
  e.summary = std::move(summary);
  e.content = std::move(content);
  e.importance = importance;
  e.source_task_id = "task-fixture-01";
  e.created_at = created_at;
  e.updated_at = std::move(created_at);
  return e;
}

// A set-up project: its `.quorvel/` is there (the store never makes it).
class MemoryTest : public ::testing::Test {
 protected:
  MemoryTest() { std::filesystem::create_directories(dir_.path() / ".quorvel"); }
  std::filesystem::path repo() const { return dir_.path(); }
  std::filesystem::path mem(const std::string& name) const { return dir_.path() / ".quorvel" / "memory" / name; }
  std::string read(const std::string& name) const { return quorvel::testing::read_file(mem(name)); }
  void write(const std::string& name, const std::string& text) const { quorvel::testing::write_file(mem(name), text); }
  std::vector<store::MemoryEntry> entries() const {
    auto all = store::read_all_raw(repo());
    EXPECT_TRUE(all) << all.error();
    return all ? *all : std::vector<store::MemoryEntry>{};
  }
  void seed(const std::vector<store::MemoryEntry>& list) const { ASSERT_TRUE(store::write_all_atomic(repo(), list)); }

  quorvel::testing::TempDir dir_;
  RecordedEvents recorded_;
};

}  // namespace quorvel::memory::testing
