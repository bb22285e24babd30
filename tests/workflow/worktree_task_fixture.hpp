/*
 * Sets up a committed repository, a saved task and a git worktree for it, with helpers that run
 * git and read the task's record back. SetUp commits the project files first, so that a worktree
 * made from main later checks them out. A test then calls make_task, which fills task_dir and wt;
 * until that call both paths are empty.
 */
#pragma once

// A project open in a headless app whose task "task-1" has a real worktree on feature/task-1
// made from main.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tasks/state_json.hpp"
#include "tasks/task_commands_fixture.hpp"
#include "worktree/create_worktree.hpp"
#include "worktree/git.hpp"

namespace quorvel::testing {

class WorktreeTaskFixture : public ProjectFixture {
 protected:
  void SetUp() override {
    ProjectFixture::SetUp();
    // Written before the add below, so the ignore rule is committed too and a .sync.lock under
    // this folder never shows in git status.
    write_file(quorvel() / ".gitignore", ".sync.lock\n");
    write_file(repo() / "a.txt", "a\n");
    git_ok(repo(), {"add", "-A"});
    git_ok(repo(), {"commit", "-q", "-m", "project"});
  }

  // Writes the task (stage and events as given), creates its worktree and records it.
  void make_task(const std::string& stage = "implementation", nlohmann::json events = nlohmann::json::array(),
                 bool with_worktree = true) {
    FixtureTask t{.id = "task-1", .stage = stage, .events = std::move(events)};
    task_dir = write_fixture_task(tasks(), t);
    // wt is left as it was, so in a fresh test it stays an empty path.
    if (!with_worktree) return;
    wt = record_worktree("task-1", task_dir);
  }

  // Creates the task's worktree on main and records it in the task's state; its path.
  std::filesystem::path record_worktree(const std::string& id, const std::filesystem::path& dir) {
    auto info = worktree::create_worktree(repo(), id, "main");
    EXPECT_TRUE(info) << info.error();
    if (!info) return {};
    auto record = tasks::read_state_json(dir);
    EXPECT_TRUE(record) << record.error();
    if (!record) return {};
    record->worktree_path = info->path.string();
    record->worktree_base_branch = "main";
    EXPECT_TRUE(tasks::write_state_json(dir, *record));
    return info->path;
  }

  // Reads the file again on each call, so a test sees what a command has just saved; a failed read
  // fails the test and gives a default record.
  tasks::StateJson record_now() {
    auto record = tasks::read_state_json(task_dir);
    EXPECT_TRUE(record) << record.error();
    return record.value_or(tasks::StateJson{});
  }

  std::vector<std::string> event_types() {
    std::vector<std::string> types;
    for (const auto& e : record_now().events) types.push_back(e.value("type", ""));
    return types;
  }

  // A non-zero exit fails the test but still returns what git printed; only a git that could not
  // be run gives an empty string.
  std::string git_ok(const std::filesystem::path& dir, std::vector<std::string> args) {
    std::string shown;
    for (const auto& a : args) shown += " " + a;
    auto out = worktree::git(dir, std::move(args));
    EXPECT_TRUE(out && out->success()) << "git" << shown << ": " << (out ? out->err : out.error());
    return out ? worktree::git_text(out->out) : std::string();
  }

  void commit_file(const std::filesystem::path& dir, const std::string& rel, const std::string& text,
                   const std::string& message) {
    write_file(dir / rel, text);
    git_ok(dir, {"add", "--", rel});
    // Commits the whole index, so anything staged earlier goes in along with rel.
    git_ok(dir, {"commit", "-q", "-m", message});
  }

  // A bare origin with main pushed.
  std::filesystem::path add_origin() {
    const auto origin = root_.path() / "origin.git";
    // With -b main the bare repository's HEAD names the branch pushed below, whatever
    // init.defaultBranch says.
    git_ok(root_.path(), {"init", "-q", "--bare", "-b", "main", origin.string()});
    git_ok(repo(), {"remote", "add", "origin", origin.string()});
    git_ok(repo(), {"push", "-q", "-u", "origin", "main"});
    return origin;
  }

  std::filesystem::path task_dir;
  std::filesystem::path wt;
};

}  // namespace quorvel::testing
