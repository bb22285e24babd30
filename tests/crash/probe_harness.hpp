#pragma once

// The crash probe: runs one multi-step git operation (worktree creation, base sync, phase
// commit, task completion, the working-tree diff with its temporary index) in a program of its own, kills that program part-way, runs the
// operation again in a fresh process, and then looks at what is left: a repository `git fsck`
// accepts, no git lock or operation journal left, every working tree equal to its HEAD, the
// builder's own uncommitted edit intact, no commit made twice, and a task record that tells the
// truth.
//
// Two ways to kill. At a named step: a `git` stand-in first on PATH counts the program's git
// calls and, at the chosen one, either kills the program right after git finished (the program
// alone dies) or kills program and git before git could finish, leaving the lock a killed git
// leaves (program and git die together). At a moment: the program, or its whole session with
// every git it started, is killed after a delay (the randomised probe).

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::testing::crash {

enum class Operation { Create, Sync, Phase, Complete, Diff };

// "create", "sync", "phase", "complete", "diff": the driver's names.
std::string_view operation_name(Operation operation);

enum class Victims {
  Program,          // the program dies; the git it runs finishes
  ProgramWithGit,   // the program and its gits die at once
};

struct DriverRun {
  int exit_code = -1;  // when it exited
  int signal = 0;      // the signal that ended it, else 0
  std::string out;
  std::string err;
  std::string describe() const;
};

class Probe {
 public:
  // `scratch` holds the stand-in, the template and the repository; `driver` is the program.
  Probe(std::filesystem::path scratch, std::filesystem::path driver);

  // Builds the repository for `operation` once (as a template) and restores it before each run.
  void prepare(Operation operation);
  void restore();
  const std::filesystem::path& repo() const { return repo_; }

  // Runs the operation; with `kill_at`, the stand-in kills at that git call (counted from 1).
  DriverRun run(std::optional<int> kill_at = std::nullopt, Victims victims = Victims::Program);
  // The git calls of the last run(), in order: "<args>", with " (killed)" on a call whose git
  // was killed before it could finish.
  std::vector<std::string> steps() const;
  // Whether the stand-in would leave a lock when killed at this call: the calls that write an
  // index or a ref. Killing program and git elsewhere is the same as killing the program alone.
  static bool takes_a_lock(std::string_view step);

  // Starts the program and lets it end without running the operation: how long start-up takes.
  DriverRun start_up_only();
  // Runs the operation without the stand-in; with `kill_after`, kills it at that moment unless it
  // has ended by then.
  DriverRun run_plain(std::optional<std::chrono::microseconds> kill_after = std::nullopt,
                      Victims victims = Victims::Program);

  // What is wrong with the repository and the task's record after a successful retry.
  std::vector<std::string> problems() const;
  // Whether a retry's answer is the operation succeeding.
  bool retry_succeeded(const DriverRun& run) const;

 private:
  DriverRun spawn(const std::vector<std::string>& args, bool stand_in, std::optional<int> kill_at, Victims victims,
                  std::optional<std::chrono::microseconds> kill_after);
  void problems_of_main_checkout(std::vector<std::string>& out) const;
  void problems_of_worktrees(std::vector<std::string>& out) const;
  void problems_of_operation(std::vector<std::string>& out) const;

  std::filesystem::path scratch_;
  std::filesystem::path driver_;
  std::filesystem::path repo_;
  std::filesystem::path template_;
  std::filesystem::path probe_dir_;
  std::filesystem::path bin_;
  std::filesystem::path home_;
  Operation operation_ = Operation::Create;
};

}  // namespace quorvel::testing::crash
