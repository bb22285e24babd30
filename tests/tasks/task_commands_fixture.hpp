#pragma once

// Small task directories and a project open in a headless app, for the lifecycle command tests.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include "commands/dispatcher.hpp"
#include "commands/registry.hpp"
#include "platform/shell/headless/headless_app.hpp"
#include "state/app_state.hpp"
#include "support/fixtures.hpp"

namespace quorvel::testing {

// The fields of a fixture task; `state_extra` members are merged into state.json and
// `frontmatter_extra` lines are added inside the `quorvel:` block of task.md.
struct FixtureTask {
  std::string id;
  std::string title = "A task";
  std::string status = "active";
  std::string stage = "scope";
  std::string created_at = "2025-01-01T00:00:00Z";
  nlohmann::json events = nlohmann::json::array();
  nlohmann::json state_extra = nlohmann::json::object();
  std::string frontmatter_extra;
  std::string body_after_title = "## Story Brief\n\nSomething.\n";
};

inline std::filesystem::path write_fixture_task(const std::filesystem::path& tasks_dir, const FixtureTask& t) {
  const std::filesystem::path dir = tasks_dir / t.id;
  nlohmann::json state = {{"id", t.id},         {"status", t.status},          {"stage", t.stage},
                          {"phase", 0},         {"totalPhases", 1},            {"createdAt", t.created_at},
                          {"updatedAt", t.created_at}, {"events", t.events}};
  for (auto& [k, v] : t.state_extra.items()) state[k] = v;
  write_file(dir / "state.json", state.dump(2));
  write_file(dir / "task.md", "---\nquorvel:\n  id: " + t.id + "\n  type: task\n  status: " + t.status +
                                  "\n  stage: " + t.stage + "\n  phase: 0\n  total_phases: 1\n  priority: normal\n" +
                                  t.frontmatter_extra + "---\n\n# " + t.title + "\n\n" + t.body_after_title);
  return dir;
}

// A git repository with `.quorvel/tasks`, open in a headless app.
class ProjectFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    init_git_repo(repo());
    std::filesystem::create_directories(tasks());
    ASSERT_TRUE(app_->state().set_repo_path(repo()));
  }

  std::filesystem::path repo() const { return root_.path() / "repo"; }
  std::filesystem::path quorvel() const { return repo() / ".quorvel"; }
  std::filesystem::path tasks() const { return quorvel() / "tasks"; }
  state::AppState& state() { return app_->state(); }

  // Calls a command as the page does and waits for its one answer.
  commands::Answer call(const char* name, nlohmann::json body) {
    auto promise = std::make_shared<std::promise<commands::Answer>>();
    auto answered = promise->get_future();
    commands::Context ctx{app_, app_->state()};
    EXPECT_TRUE(commands::dispatch(commands::command_table(), name, &body, ctx,
                                   [promise](commands::Answer a) { promise->set_value(std::move(a)); }));
    EXPECT_EQ(answered.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return answered.get();
  }

  nlohmann::json read_json(const std::filesystem::path& p) { return nlohmann::json::parse(read_file(p)); }

  ScopedHome home_;
  TempDir root_;
  std::shared_ptr<platform::shell::headless::HeadlessApp> app_ = platform::shell::headless::HeadlessApp::create();
};

}  // namespace quorvel::testing
