// The program the crash probe kills and starts again: it prepares a repository for one of the
// multi-step git operations, or runs that operation once the way the page's command runs it.
//
//   quorvel_crash_driver setup <operation> <repo>   a repository where `run` has work to do
//   quorvel_crash_driver run <operation> <repo>     the operation on task "task-1"
//
// Operations: create (the task's worktree, as a stage start makes it), sync (the on-demand base
// sync), phase (approving phase 1), complete (completing the task), diff (the task's change with
// the working tree, untracked files included, checked for every file), open (opening the
// project), noop (only starting up, to time the start-up).
// Exit 0 with the answer on standard output, 1 with the error, 2 for a wrong call.

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>

#include "workflow/task_worktree.hpp"
#include "commands/dispatcher.hpp"
#include "commands/registry.hpp"
#include "tasks/state_json.hpp"
#include "platform/shell/headless/headless_app.hpp"
#include "state/app_state.hpp"
#include "worktree/create_worktree.hpp"
#include "worktree/git.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorvel;

constexpr const char* kTask = "task-1";
constexpr const char* kUntracked[] = {"new file.txt", "sub/deep.txt", "caf\u00e9 \"draft\".md"};

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

void git_or_die(const fs::path& dir, std::vector<std::string> args) {
  std::string shown;
  for (const auto& a : args) shown += " " + a;
  auto out = worktree::git(dir, std::move(args));
  if (!out || !out->success()) die("git" + shown + ": " + (out ? out->err : out.error()));
}

void commit_file(const fs::path& dir, const std::string& rel, const std::string& text, const std::string& message) {
  write(dir / rel, text);
  git_or_die(dir, {"add", "--", rel});
  git_or_die(dir, {"commit", "-q", "-m", message, "--", rel});
}

// The task's files as the task commands write them, at `stage`, with `events`.
void write_task(const fs::path& repo, const std::string& stage, nlohmann::json events, std::uint32_t total_phases) {
  const fs::path dir = repo / ".quorvel/tasks" / kTask;
  nlohmann::json state = {{"id", kTask},          {"status", "active"},          {"stage", stage},
                          {"phase", 0},           {"totalPhases", total_phases}, {"createdAt", "2025-01-01T00:00:00Z"},
                          {"updatedAt", "2025-01-01T00:00:00Z"}, {"events", std::move(events)}};
  write(dir / "state.json", state.dump(2));
  write(dir / "task.md", "---\nquorvel:\n  id: " + std::string(kTask) + "\n  type: task\n  status: active\n  stage: " +
                             stage + "\n  phase: 0\n  total_phases: " + std::to_string(total_phases) +
                             "\n  priority: normal\n---\n\n# A task\n\n## Story Brief\n\nSomething.\n\n"
                             "## Implementation Plan\n\n### Phase 1: Build it\n\n### Phase 2: Polish it\n");
}

void record_worktree(const fs::path& repo, const worktree::WorktreeInfo& info) {
  const fs::path dir = repo / ".quorvel/tasks" / kTask;
  auto state = tasks::read_state_json(dir);
  if (!state) die(state.error());
  state->worktree_path = info.path.string();
  state->worktree_base_branch = info.base_branch;
  if (auto written = tasks::write_state_json(dir, *state); !written) die(written.error());
}

// A project on main with the task committed, and the builder's own uncommitted edit and
// untracked file in the main checkout; then what each operation needs on top.
void setup(const std::string& operation, const fs::path& repo) {
  fs::create_directories(repo);
  git_or_die(repo, {"init", "-q", "-b", "main"});
  for (auto [key, value] : {std::pair{"user.email", "b@example.com"}, {"user.name", "Builder"}, {"commit.gpgsign", "false"}})
    git_or_die(repo, {"config", key, value});
  write(repo / "README", "seed\n");
  write(repo / ".gitignore", ".quorvel-worktrees\n");
  write(repo / "a.txt", "a\n");
  write(repo / "src/app.txt", "app\n");
  write(repo / ".quorvel/config.yaml", "quorvel:\n  version: 1\n");
  write(repo / ".quorvel/.gitignore", ".sync.lock\n.mcp-port\n.locks/\n");
  nlohmann::json events = nlohmann::json::array();
  if (operation == "phase")
    events.push_back({{"type", "phase_awaiting_approval"}, {"phase", 0}, {"phase_title", "Build it"},
                      {"timestamp", "2025-01-01T00:00:00Z"}});
  const std::string stage = operation == "complete" ? "release" : "implementation";
  write_task(repo, stage, std::move(events), 2);
  git_or_die(repo, {"add", "-A"});
  git_or_die(repo, {"commit", "-q", "-m", "project"});

  if (operation != "create" && operation != "open") {
    auto info = worktree::create_worktree(repo, kTask, "main");
    if (!info) die(info.error());
    record_worktree(repo, *info);
    const fs::path wt = info->path;
    if (operation == "sync") {
      commit_file(wt, "feature.txt", "feature\n", "task work");
      commit_file(repo, "base.txt", "the base moved on\n", "base work");
    } else if (operation == "phase") {
      write(wt / "feature.txt", "feature\n");
      write(wt / "a.txt", "a, changed by the agent\n");
    } else if (operation == "complete") {
      commit_file(wt, "feature.txt", "feature\n", "task work");
      commit_file(wt, "src/app.txt", "app, changed by the task\n", "more task work");
    } else if (operation == "diff") {
      // Committed work, then the agent's uncommitted work in every state: an edit, a staged new
      // file, and untracked files (one with a name git quotes).
      commit_file(wt, "feature.txt", "feature\n", "task work");
      write(wt / "a.txt", "a, changed by the agent\n");
      write(wt / "staged.txt", "staged\n");
      git_or_die(wt, {"add", "--", "staged.txt"});
      for (const char* name : kUntracked) write(wt / name, "untracked\n");
    }
  }
  write(repo / "README", "seed\nthe builder's own edit\n");
  write(repo / "notes.txt", "the builder's notes\n");
}

commands::Answer call(const std::shared_ptr<platform::shell::headless::HeadlessApp>& app, const char* name,
                      nlohmann::json body) {
  auto promise = std::make_shared<std::promise<commands::Answer>>();
  auto answered = promise->get_future();
  commands::Context ctx{app, app->state()};
  if (!commands::dispatch(commands::command_table(), name, &body, ctx,
                          [promise](commands::Answer a) { promise->set_value(std::move(a)); }))
    die(std::string("no command ") + name);
  return answered.get();
}

// The diff's answer when it shows every file of the task's change, each once; else the file it
// lacks or repeats as the error.
commands::Answer whole_diff(const nlohmann::json& answer) {
  const std::string text = answer.value("diffText", "");
  std::vector<std::string> headers = {"a/feature.txt b/feature.txt", "a/a.txt b/a.txt", "a/staged.txt b/staged.txt",
                                      "a/new file.txt b/new file.txt", "a/sub/deep.txt b/sub/deep.txt",
                                      "\"a/caf\u00e9 \\\"draft\\\".md\" \"b/caf\u00e9 \\\"draft\\\".md\""};
  std::size_t sections = 0;
  for (auto at = text.find("diff --git "); at != std::string::npos; at = text.find("\ndiff --git ", at + 1)) ++sections;
  for (const auto& h : headers)
    if (text.find("diff --git " + h + "\n") == std::string::npos) return std::unexpected("the diff lacks " + h);
  if (sections != headers.size()) return std::unexpected("the diff has " + std::to_string(sections) + " files");
  return nlohmann::json{{"files", sections}};
}

int run(const std::string& operation, const fs::path& repo) {
  auto app = platform::shell::headless::HeadlessApp::create();
  commands::Answer answer;
  if (operation == "open") {
    answer = call(app, "open_project", {{"path", repo.string()}});
  } else {
    if (auto set = app->state().set_repo_path(repo); !set) die(set.error());
    if (operation == "noop") {
      answer = nlohmann::json(nullptr);  // start-up only: the randomised probe's zero point
    } else if (operation == "create") {
      const fs::path task_dir = repo / ".quorvel/tasks" / kTask;
      auto state = tasks::read_state_json(task_dir);
      if (!state) die(state.error());
      auto made = workflow::ensure_task_worktree(repo, kTask, task_dir, *state, app.get());
      if (made) answer = nlohmann::json(made->string());
      else answer = std::unexpected(made.error());
    } else if (operation == "sync") {
      answer = call(app, "sync_worktree_now", {{"id", kTask}});
    } else if (operation == "phase") {
      answer = call(app, "approve_phase", {{"id", kTask}, {"phase", 0}});
    } else if (operation == "complete") {
      answer = call(app, "complete_task", {{"id", kTask}});
    } else if (operation == "diff") {
      answer = call(app, "get_task_diff", {{"id", kTask}, {"includeWorkingTree", true}});
      if (answer) answer = whole_diff(*answer);
    } else {
      std::fprintf(stderr, "unknown operation %s\n", operation.c_str());
      return 2;
    }
  }
  if (!answer) {
    std::printf("%s\n", answer.error().c_str());
    return 1;
  }
  std::printf("%s\n", answer->dump().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s setup|run <operation> <repo>\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  // The git stand-in kills the process that started it: this one.
  ::setenv("QV_PROBE_VICTIM", std::to_string(::getpid()).c_str(), 1);
  if (mode == "setup") {
    ::unsetenv("QV_PROBE_DIR");
    setup(argv[2], argv[3]);
    return 0;
  }
  if (mode == "run") return run(argv[2], argv[3]);
  std::fprintf(stderr, "usage: %s setup|run <operation> <repo>\n", argv[0]);
  return 2;
}
