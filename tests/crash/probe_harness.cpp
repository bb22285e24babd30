#include "crash/probe_harness.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace quorvel::testing::crash {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTask = "task-1";
constexpr const char* kBuilderEdit = "seed\nthe builder's own edit\n";
constexpr const char* kBuilderNotes = "the builder's notes\n";
// The agent's uncommitted work in the worktree the diff is taken of (see the driver's setup).
constexpr const char* kAgentWorkStatus =
    " M a.txt\nA  staged.txt\n?? \"caf\\303\\251 \\\"draft\\\".md\"\n?? \"new file.txt\"\n?? sub/deep.txt\n";

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void spill(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// The processes of session `sid` (the driver leads its own session, so this is the driver and
// every git it started, wherever they are in their own process groups).
std::vector<pid_t> session_members(pid_t sid) {
  std::vector<pid_t> members;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string stat = slurp(it->path() / "stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string state;
    long ppid = 0, pgrp = 0, session = 0;
    fields >> state >> ppid >> pgrp >> session;
    if (session == sid && state != "Z") members.push_back(static_cast<pid_t>(std::stol(it->path().filename())));
  }
  return members;
}

void kill_session(pid_t sid) {
  for (int round = 0; round < 50; ++round) {
    auto members = session_members(sid);
    if (members.empty()) return;
    for (pid_t p : members) ::kill(p, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Orphans of a killed program finish what they were doing before the next run starts.
void wait_for_session_to_end(pid_t sid) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!session_members(sid).empty() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

struct Spawned {
  pid_t pid = -1;
};

// Starts `args` in `cwd` with `env`, standard output and error into files, optionally as the
// leader of a new session.
Spawned start(const std::vector<std::string>& args, const fs::path& cwd, const std::vector<std::string>& env,
              const fs::path& out, const fs::path& err, bool new_session) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (new_session) posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
  return {pid};
}

// Whether the process has ended (it is then a zombie until finish() reaps it) by `deadline`.
bool ended_by(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
      return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

DriverRun finish(pid_t pid, const fs::path& out, const fs::path& err) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  DriverRun run;
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  run.out = slurp(out);
  run.err = slurp(err);
  return run;
}

// The environment of every child: ours, with a private HOME and git configuration.
std::vector<std::string> base_env(const fs::path& home, const std::string& path) {
  static const std::vector<std::string> kDropped = {"HOME=", "PATH=", "GIT_DIR=", "GIT_WORK_TREE=", "GIT_INDEX_FILE=",
                                                    "QV_PROBE_"};
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (std::none_of(kDropped.begin(), kDropped.end(), [&](const std::string& d) { return entry.starts_with(d); }))
      env.push_back(entry);
  }
  env.push_back("HOME=" + home.string());
  env.push_back("PATH=" + path);
  env.push_back("GIT_CONFIG_NOSYSTEM=1");
  return env;
}

// A copy of the repository, links kept as links, made in this process: it runs before every kill,
// and starting a copying program each time cost more than the copy.
void copy_tree(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) throw std::runtime_error("cannot copy " + from.string() + " to " + to.string() + ": " + ec.message());
}

struct Captured {
  int exit_code = -1;
  std::string out;
};

Captured git(const fs::path& dir, const std::vector<std::string>& args, const fs::path& scratch, const fs::path& home) {
  std::vector<std::string> argv = {"git"};
  argv.insert(argv.end(), args.begin(), args.end());
  const fs::path out = scratch / "check.out";
  const fs::path err = scratch / "check.err";
  const char* path = std::getenv("PATH");
  Spawned s = start(argv, dir, base_env(home, path ? path : "/usr/bin:/bin"), out, err, false);
  DriverRun r = finish(s.pid, out, err);
  return {r.exit_code, r.out + (r.exit_code == 0 ? "" : r.err)};
}

std::string real_git() {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path candidate = fs::path(dir) / "git";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  throw std::runtime_error("git is not on PATH");
}

// Counts the program's git calls; at call QV_PROBE_KILL_AT kills the program after git finished
// or, with QV_PROBE_VICTIMS=with-git, kills program and call at once, leaving the lock the
// killed git would have held. Calls made by others (the checks, git's own children) pass through.
// Every call but the chosen one becomes git itself (exec, no extra process): a probe starts
// thousands of gits, and on a slow machine each extra program started costs more than git's work.
std::string stand_in_script(const std::string& real) {
  return "#!/bin/sh\n"
         "real='" + real + "'\n"
         "if [ -z \"$QV_PROBE_DIR\" ] || [ \"$PPID\" != \"$QV_PROBE_VICTIM\" ]; then exec \"$real\" \"$@\"; fi\n"
         // The call's number: the first slot file this call creates, claimed atomically by an
         // exclusive create (noclobber), so calls made at once from several threads get distinct
         // numbers with the shell's own commands only.
         "set -C\n"
         "n=1\n"
         "until { true > \"$QV_PROBE_DIR/call.$n\"; } 2>/dev/null; do n=$((n + 1)); done\n"
         "set +C\n"
         "if [ \"$n\" != \"${QV_PROBE_KILL_AT:-0}\" ]; then\n"
         "  printf '%s\\t%s\\n' \"$n\" \"$*\" >> \"$QV_PROBE_DIR/steps\"\n"
         "  exec \"$real\" \"$@\"\n"
         "fi\n"
         "if [ \"$QV_PROBE_VICTIMS\" = with-git ]; then\n"
         // The command is the first argument past any "-c <name>=<value>" settings.
         "  cmd= skip=\n"
         "  for a in \"$@\"; do\n"
         "    if [ -n \"$skip\" ]; then skip=; continue; fi\n"
         "    if [ \"$a\" = -c ]; then skip=1; continue; fi\n"
         "    cmd=$a; break\n"
         "  done\n"
         "  case \"$cmd\" in\n"
         "    update-ref) lock=\"$(\"$real\" rev-parse --git-path \"$2\").lock\" ;;\n"
         "    add|commit|read-tree|update-index|checkout-index|stash|reset|checkout|rm|status)\n"
         "      lock=\"$(\"$real\" rev-parse --git-path index).lock\" ;;\n"
         "    *) lock= ;;\n"
         "  esac\n"
         "  [ -n \"$lock\" ] && : > \"$lock\"\n"
         "  printf '%s\\t%s (killed)\\n' \"$n\" \"$*\" >> \"$QV_PROBE_DIR/steps\"\n"
         "  kill -KILL \"$QV_PROBE_VICTIM\" $$\n"
         "fi\n"
         "\"$real\" \"$@\"\n"
         "rc=$?\n"
         "printf '%s\\t%s\\n' \"$n\" \"$*\" >> \"$QV_PROBE_DIR/steps\"\n"
         "kill -KILL \"$QV_PROBE_VICTIM\"\n"
         "exit $rc\n";
}

}  // namespace

std::string_view operation_name(Operation operation) {
  switch (operation) {
    case Operation::Create: return "create";
    case Operation::Sync: return "sync";
    case Operation::Phase: return "phase";
    case Operation::Complete: return "complete";
    case Operation::Diff: return "diff";
  }
  return "?";
}

std::string DriverRun::describe() const {
  std::string what = signal ? "killed by signal " + std::to_string(signal) : "exit " + std::to_string(exit_code);
  return what + "; out: " + trimmed(out) + "; err: " + trimmed(err);
}

Probe::Probe(fs::path scratch, fs::path driver)
    : scratch_(std::move(scratch)),
      driver_(std::move(driver)),
      repo_(scratch_ / "repo"),
      template_(scratch_ / "template"),
      probe_dir_(scratch_ / "probe"),
      bin_(scratch_ / "bin"),
      home_(scratch_ / "home") {
  fs::create_directories(bin_);
  fs::create_directories(home_);
  spill(bin_ / "git", stand_in_script(real_git()));
  fs::permissions(bin_ / "git", fs::perms::owner_all);
}

void Probe::prepare(Operation operation) {
  operation_ = operation;
  fs::remove_all(repo_);
  fs::remove_all(template_);
  DriverRun made = spawn({driver_.string(), "setup", std::string(operation_name(operation)), repo_.string()}, false,
                         std::nullopt, Victims::Program, std::nullopt);
  if (made.exit_code != 0) throw std::runtime_error("setup failed: " + made.describe());
  // Worktrees name their paths absolutely: the template is copied back to the same place.
  copy_tree(repo_, template_);
}

void Probe::restore() {
  fs::remove_all(repo_);
  copy_tree(template_, repo_);
  // The copies have new inodes; git's view of the files is refreshed so it sees them unchanged.
  git(repo_, {"update-index", "-q", "--refresh"}, scratch_, home_);
  const fs::path wt = repo_ / ".quorvel-worktrees" / kTask;
  if (fs::exists(wt)) git(wt, {"update-index", "-q", "--refresh"}, scratch_, home_);
}

DriverRun Probe::spawn(const std::vector<std::string>& args, bool stand_in, std::optional<int> kill_at,
                       Victims victims, std::optional<std::chrono::microseconds> kill_after) {
  const char* inherited = std::getenv("PATH");
  std::string path = inherited ? inherited : "/usr/bin:/bin";
  if (stand_in) path = bin_.string() + ":" + path;
  std::vector<std::string> env = base_env(home_, path);
  if (stand_in) {
    fs::remove_all(probe_dir_);
    fs::create_directories(probe_dir_);
    env.push_back("QV_PROBE_DIR=" + probe_dir_.string());
    env.push_back("QV_PROBE_KILL_AT=" + std::to_string(kill_at.value_or(0)));
    env.push_back(std::string("QV_PROBE_VICTIMS=") + (victims == Victims::ProgramWithGit ? "with-git" : "program"));
  }
  const fs::path out = scratch_ / "driver.out";
  const fs::path err = scratch_ / "driver.err";
  const auto started = std::chrono::steady_clock::now();
  Spawned s = start(args, scratch_, env, out, err, true);
  if (kill_after && !ended_by(s.pid, started + *kill_after)) {
    if (victims == Victims::ProgramWithGit)
      kill_session(s.pid);
    else
      ::kill(s.pid, SIGKILL);
  }
  DriverRun run = finish(s.pid, out, err);
  wait_for_session_to_end(s.pid);
  return run;
}

DriverRun Probe::run(std::optional<int> kill_at, Victims victims) {
  return spawn({driver_.string(), "run", std::string(operation_name(operation_)), repo_.string()}, true, kill_at,
               victims, std::nullopt);
}

DriverRun Probe::start_up_only() {
  return spawn({driver_.string(), "run", "noop", repo_.string()}, false, std::nullopt, Victims::Program, std::nullopt);
}

DriverRun Probe::run_plain(std::optional<std::chrono::microseconds> kill_after, Victims victims) {
  return spawn({driver_.string(), "run", std::string(operation_name(operation_)), repo_.string()}, false, std::nullopt,
               victims, kill_after);
}

std::vector<std::string> Probe::steps() const {
  std::map<int, std::string> ordered;
  for (const auto& line : lines_of(slurp(probe_dir_ / "steps"))) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    ordered[std::stoi(line.substr(0, tab))] = line.substr(tab + 1);
  }
  std::vector<std::string> steps;
  for (auto& [n, step] : ordered) steps.push_back(step);
  return steps;
}

bool Probe::takes_a_lock(std::string_view step) {
  // The command is the first word past any "-c <name>=<value>" settings.
  while (step.starts_with("-c ")) {
    const std::size_t setting_end = step.find(' ', 3);
    step = setting_end == std::string_view::npos ? std::string_view() : step.substr(setting_end + 1);
  }
  const std::string_view command = step.substr(0, step.find(' '));
  for (std::string_view writer : {"update-ref", "add", "commit", "read-tree", "update-index", "checkout-index", "stash",
                                  "reset", "checkout", "rm", "status"})
    if (command == writer) return true;
  return false;
}

bool Probe::retry_succeeded(const DriverRun& run) const {
  if (run.exit_code == 0) return true;
  // A completion that the recovery finished is answered as one already made.
  return operation_ == Operation::Complete && run.exit_code == 1 && trimmed(run.out) == "Task is already completed";
}

std::vector<std::string> Probe::problems() const {
  std::vector<std::string> out;
  if (auto fsck = git(repo_, {"fsck", "--no-progress", "--no-dangling"}, scratch_, home_); fsck.exit_code != 0)
    out.push_back("git fsck: " + trimmed(fsck.out));
  std::error_code ec;
  for (fs::recursive_directory_iterator it(repo_ / ".git", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.ends_with(".lock")) out.push_back("lock left: " + it->path().string());
    if (it->path().parent_path().filename() == "quorvel-journal" && name.ends_with(".json"))
      out.push_back("journal left: " + it->path().string());
  }
  problems_of_main_checkout(out);
  problems_of_worktrees(out);
  problems_of_operation(out);
  return out;
}

void Probe::problems_of_main_checkout(std::vector<std::string>& out) const {
  const std::string status =
      git(repo_, {"status", "--porcelain", "--untracked-files=all", "--", ".", ":(exclude).quorvel"}, scratch_, home_)
          .out;
  if (lines_of(status) != std::vector<std::string>{" M README", "?? notes.txt"})
    out.push_back("main checkout differs from its HEAD beyond the builder's edit:\n" + status);
  if (slurp(repo_ / "README") != kBuilderEdit) out.push_back("the builder's edit of README is gone");
  if (slurp(repo_ / "notes.txt") != kBuilderNotes) out.push_back("the builder's notes.txt is gone");
  if (auto stashes = trimmed(git(repo_, {"stash", "list"}, scratch_, home_).out); !stashes.empty())
    out.push_back("stash entries left: " + stashes);
}

void Probe::problems_of_worktrees(std::vector<std::string>& out) const {
  const fs::path wt = repo_ / ".quorvel-worktrees" / kTask;
  const std::string listed = git(repo_, {"worktree", "list", "--porcelain"}, scratch_, home_).out;
  std::vector<std::string> registered;
  for (const auto& line : lines_of(listed)) {
    if (line.starts_with("worktree ") && fs::path(line.substr(9)) != repo_) registered.push_back(line.substr(9));
    if (line.starts_with("locked") || line.starts_with("prunable")) out.push_back("worktree record: " + line);
  }
  const bool exists = fs::exists(fs::symlink_status(wt));
  if (exists != (registered.size() == 1) || registered.size() > 1)
    out.push_back("worktrees on disk and in git's records disagree:\n" + listed);
  if (!exists) return;
  // The diff only reads: the agent's uncommitted work it shows stays exactly as it was, staged or not.
  const std::string expected = operation_ == Operation::Diff ? kAgentWorkStatus : "";
  if (auto status = git(wt, {"status", "--porcelain", "--untracked-files=all"}, scratch_, home_); status.out != expected)
    out.push_back("the task's worktree differs from its HEAD" + std::string(expected.empty() ? "" : " and the agent's work") +
                  ":\n" + status.out);
  if (!fs::is_symlink(wt / ".quorvel") || fs::read_symlink(wt / ".quorvel") != repo_ / ".quorvel")
    out.push_back("the worktree's .quorvel is not the link to the project's");
  for (const auto& line : lines_of(git(wt, {"ls-files", "-v", "--", ".quorvel"}, scratch_, home_).out))
    if (!line.starts_with("S ")) out.push_back("not skip-worktree in the worktree's index: " + line);
}

void Probe::problems_of_operation(std::vector<std::string>& out) const {
  nlohmann::json state;
  try {
    state = nlohmann::json::parse(slurp(repo_ / ".quorvel/tasks" / kTask / "state.json"));
  } catch (const std::exception& e) {
    out.push_back(std::string("state.json: ") + e.what());
    return;
  }
  auto count = [&](const std::string& type) {
    return std::count_if(state["events"].begin(), state["events"].end(),
                         [&](const nlohmann::json& e) { return e.value("type", "") == type; });
  };
  auto newest_of = [&](std::initializer_list<std::string> types) -> std::string {
    const auto& events = state["events"];
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      for (const auto& t : types)
        if (it->value("type", "") == t) return t;
    return "";
  };
  auto commits_with = [&](const std::string& branch, const std::string& text) {
    return lines_of(git(repo_, {"log", "--format=%H", "-F", "--grep=" + text, branch}, scratch_, home_).out).size();
  };
  auto show = [&](const std::string& spec) { return git(repo_, {"show", spec}, scratch_, home_); };
  const fs::path wt = repo_ / ".quorvel-worktrees" / kTask;
  const std::string feature = "feature/task-1";

  switch (operation_) {
    case Operation::Create:
      if (state.value("worktreePath", "") != wt.string() || state.value("worktreeBaseBranch", "") != "main")
        out.push_back("the record does not name the worktree: " + state.dump());
      if (count("worktree_created") != 1) out.push_back("worktree_created recorded " + std::to_string(count("worktree_created")) + " times");
      if (slurp(wt / "a.txt") != "a\n") out.push_back("the worktree's files are not checked out");
      if (git(wt, {"rev-parse", "HEAD"}, scratch_, home_).out != git(repo_, {"rev-parse", "main"}, scratch_, home_).out)
        out.push_back("the worktree does not start at main");
      break;
    case Operation::Sync:
      if (git(repo_, {"merge-base", "--is-ancestor", "main", feature}, scratch_, home_).exit_code != 0)
        out.push_back("the task branch does not hold the base");
      if (commits_with(feature, "sync(task-1): pull in main") != 1) out.push_back("not exactly one sync commit");
      if (slurp(wt / "base.txt") != "the base moved on\n") out.push_back("the base's file is not in the worktree");
      if (auto newest = newest_of({"worktree_synced", "worktree_sync_skipped", "worktree_sync_conflict",
                                   "worktree_sync_invocation_failed"});
          newest != "worktree_synced" && newest != "worktree_sync_skipped")
        out.push_back("the newest sync record is \"" + newest + "\"");
      break;
    case Operation::Phase:
      if (commits_with(feature, "feat(task-1): phase 1") != 1) out.push_back("not exactly one phase commit");
      if (trimmed(show(feature + ":feature.txt").out) != "feature") out.push_back("the phase's work is not committed");
      if (count("phase_approved") != 1) out.push_back("phase_approved recorded " + std::to_string(count("phase_approved")) + " times");
      if (state.value("phase", -1) != 1) out.push_back("the record's phase is not 1");
      break;
    case Operation::Complete:
      if (commits_with("main", "Squashed merge of feature/task-1 into main.") != 1)
        out.push_back("not exactly one squash commit on main");
      if (trimmed(show("main:src/app.txt").out) != "app, changed by the task") out.push_back("main lacks the task's work");
      if (state.value("status", "") != "completed") out.push_back("the record is not completed");
      if (count("task_completed") != 1) out.push_back("task_completed recorded " + std::to_string(count("task_completed")) + " times");
      if (newest_of({"worktree_merged", "worktree_merge_failed", "worktree_merge_conflict"}) != "worktree_merged" ||
          count("worktree_merged") != 1)
        out.push_back("the record does not say merged once: " + state["events"].dump());
      if (state.contains("worktreePath") || fs::exists(wt)) out.push_back("the worktree is still there or recorded");
      if (git(repo_, {"rev-parse", "--verify", "--quiet", "refs/heads/" + feature}, scratch_, home_).exit_code == 0)
        out.push_back("the task branch is still there");
      if (auto left = git(repo_, {"status", "--porcelain", "--", ".quorvel/tasks/task-1"}, scratch_, home_).out;
          !left.empty())
        out.push_back("the task's final record is not committed:\n" + left);
      break;
    case Operation::Diff:
      // What the diff indexed lives in a file of its own, gone once a diff has finished.
      if (fs::exists(repo_ / ".git/worktrees" / kTask / "quorvel-untracked-index"))
        out.push_back("the diff's temporary index is left behind");
      break;
  }
}

}  // namespace quorvel::testing::crash
