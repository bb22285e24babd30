/*
 * Builds the files that prompt tests read. The free functions make the contents of state.json and
 * task.md, and PromptRepo writes them below .quorvel/tasks in a temporary directory. Nothing is
 * written during set-up, so a test can begin with a missing task and add just what it needs. The
 * orchestrator flag is shared by the whole process, so it is cleared before and after each test.
 */
#pragma once

// A repository with one task for the prompt tests: task.md and state.json written from the
// parts a test cares about.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "support/fixtures.hpp"
#include "sync/online_flag.hpp"

namespace quorvel::agents::prompt_testing {

inline constexpr const char* kPromptTaskId = "task-prompt-01";

// A state.json record with the required keys; `extra` members are added or replace them.
inline nlohmann::json state_record(const nlohmann::json& events = nlohmann::json::array(),
                                   const nlohmann::json& extra = nlohmann::json::object()) {
  nlohmann::json record{{"id", kPromptTaskId},     {"status", "active"},
                        {"stage", "implementation"}, {"phase", 0},
                        {"totalPhases", 1},          {"createdAt", "2026-11-01T00:00:00Z"},
                        {"updatedAt", "2026-11-01T00:00:00Z"}, {"events", events}};
  // Applied last, so a member of `extra` wins: {"stage": "review"} replaces "implementation", and
  // an "events" member replaces the `events` argument.
  for (const auto& [key, value] : extra.items()) record[key] = value;
  return record;
}

// The id here is fixed and must match kPromptTaskId; a task written under another id still carries
// this one in its front matter.
inline std::string task_md(const std::string& body) {
  return "---\nquorvel:\n  id: task-prompt-01\n  status: active\n  stage: implementation\n  phase: 0\n"
         "  total_phases: 1\n---\n\n" +
         body;
}

class PromptRepo : public ::testing::Test {
 protected:
  void SetUp() override { sync::SYNC_ORCHESTRATOR_ONLINE = false; }
  void TearDown() override { sync::SYNC_ORCHESTRATOR_ONLINE = false; }

  const std::filesystem::path& repo() const { return repo_.path(); }
  std::filesystem::path task_dir(const std::string& id = kPromptTaskId) const {
    return repo_.path() / ".quorvel" / "tasks" / id;
  }
  void write_task(const std::string& body, const std::string& id = kPromptTaskId) const {
    quorvel::testing::write_file(task_dir(id) / "task.md", task_md(body));
  }
  void write_state(const nlohmann::json& record, const std::string& id = kPromptTaskId) const {
    quorvel::testing::write_file(task_dir(id) / "state.json", record.dump(2));
  }
  void write_repo_file(const std::string& rel, const std::string& text) const {
    quorvel::testing::write_file(repo_.path() / rel, text);
  }

 private:
  quorvel::testing::TempDir repo_;
};

// Whether `needle` occurs in `text`, and where.
inline std::size_t position_of(const std::string& text, const std::string& needle) { return text.find(needle); }

}  // namespace quorvel::agents::prompt_testing
