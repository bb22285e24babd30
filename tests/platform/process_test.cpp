#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "support/fixtures.hpp"
#include "support/fake_http_remote.hpp"
#include "support/scoped_env.hpp"
#include "support/watch_limit.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quorvel::platform::ProcessOutput;
using quorvel::platform::ProcessSpec;
using quorvel::platform::run_git;
using quorvel::platform::run_process;
using quorvel::platform::spawn_detached;
using quorvel::platform::terminate_process_group;

namespace {

ProcessSpec sh(std::string script) {
  ProcessSpec spec;
  spec.program = "sh";
  spec.args = {"-c", std::move(script)};
  return spec;
}

ProcessOutput run_ok(const ProcessSpec& spec) {
  auto r = run_process(spec);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
  return r ? *r : ProcessOutput{};
}

// Running means present in /proc and not a zombie; a zombie is dead, whoever reaps it.
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  auto close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] != 'Z' && line[close + 2] != 'X';
}

bool gone_from_proc(pid_t pid) { return !fs::exists("/proc/" + std::to_string(pid)); }

// Waits for a condition with a generous bound; the bound only matters when the code is broken.
template <class F>
bool eventually(F&& f, std::chrono::seconds bound = 20s) {
  auto end = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return f();
}

using quorvel::testing::TempDir;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

TEST(RunProcess, DrainsSeveralMegabytesOnBothStreams) {
  // Standard error is filled first, so reading only standard output would block both sides.
  auto out = run_ok(sh("head -c 6000000 /dev/zero | tr '\\0' e >&2; head -c 8000000 /dev/zero | tr '\\0' o"));
  EXPECT_TRUE(out.success());
  ASSERT_EQ(out.out.size(), 8000000u);
  ASSERT_EQ(out.err.size(), 6000000u);
  EXPECT_EQ(out.out.find_first_not_of('o'), std::string::npos);
  EXPECT_EQ(out.err.find_first_not_of('e'), std::string::npos);
}

TEST(RunProcess, StandardInputRoundTripsThroughCat) {
  std::string data;
  for (int i = 0; i < 5'000'000; ++i) data.push_back(static_cast<char>(i * 7 % 256));  // binary, with NULs
  ProcessSpec spec;
  spec.program = "cat";
  spec.stdin_data = data;
  auto out = run_ok(spec);
  EXPECT_TRUE(out.success());
  EXPECT_TRUE(out.out == data) << "round trip changed the bytes (" << out.out.size() << " bytes back)";

  spec.stdin_data = std::string();
  EXPECT_EQ(run_ok(spec).out, "");
}

TEST(RunProcess, ChildThatIgnoresItsInputDoesNotBlockOrKillUs) {
  // Input closed at once and output held open for a while: our writes meet a pipe without a
  // reader, the case that raises SIGPIPE.
  auto spec = sh("exec 0<&-; sleep 0.5; echo done");
  spec.stdin_data = std::string(10'000'000, 'x');
  auto out = run_ok(spec);
  EXPECT_TRUE(out.success());
  EXPECT_EQ(out.out, "done\n");
}

TEST(RunProcess, WithoutInputTheChildReadsEndOfFile) {
  auto out = run_ok(sh("cat; echo end"));
  EXPECT_EQ(out.out, "end\n");
}

TEST(RunProcess, ReportsExitCodesAndSignals) {
  struct Case {
    const char* script;
    int exit_code;
    int term_signal;
    bool success;
  };
  const Case cases[] = {
      {"exit 0", 0, 0, true},
      {"exit 7", 7, 0, false},
      {"exit 255", 255, 0, false},
      {"kill -TERM $$", -1, SIGTERM, false},
      {"kill -KILL $$", -1, SIGKILL, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto out = run_ok(sh(c.script));
    EXPECT_EQ(out.exit_code, c.exit_code);
    EXPECT_EQ(out.term_signal, c.term_signal);
    EXPECT_FALSE(out.timed_out);
    EXPECT_EQ(out.success(), c.success);
  }
}

TEST(RunProcess, ChildGetsTheDefaultSigpipeEvenWhenWeIgnoreIt) {
  auto previous = ::signal(SIGPIPE, SIG_IGN);
  auto out = run_ok(sh("kill -PIPE $$; echo survived"));
  ::signal(SIGPIPE, previous);
  EXPECT_EQ(out.term_signal, SIGPIPE);
  EXPECT_EQ(out.out, "");
}

TEST(RunProcess, FailureToStartIsAnErrorWithTheSystemText) {
  TempDir dir;
  auto not_executable = dir.path() / "data.txt";
  std::ofstream(not_executable) << "text";

  struct Case {
    std::string program;
    std::optional<fs::path> cwd;
    const char* error;
  };
  const Case cases[] = {
      {"quorvel-no-such-program", std::nullopt, "No such file or directory"},
      {(dir.path() / "missing").string(), std::nullopt, "No such file or directory"},
      {not_executable.string(), std::nullopt, "Permission denied"},
      {"true", dir.path() / "no-such-dir", "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    ProcessSpec spec;
    spec.program = c.program;
    spec.cwd = c.cwd;
    auto r = run_process(spec);
    ASSERT_FALSE(r.has_value()) << "started with exit code " << r->exit_code;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(RunProcess, TextHoldingANulByteIsRefusedInsteadOfCutShort) {
  // A C string ends at its first NUL: the child would get the text up to it, or the folder up to it.
  TempDir dir;
  const std::string nul("\0", 1);
  struct Case {
    const char* where;
    void (*place)(ProcessSpec&, const fs::path&, const std::string&);
    const char* error;
  };
  const Case cases[] = {
      {"argument", [](ProcessSpec& s, const fs::path&, const std::string& n) { s.args.push_back("brief" + n + "rest"); },
       "argument 3 holds a NUL byte"},
      {"environment",
       [](ProcessSpec& s, const fs::path&, const std::string& n) { s.env_set = {{"QUORVEL_TEST_TEXT", "a" + n + "b"}}; },
       "the environment variable QUORVEL_TEST_TEXT holds a NUL byte"},
      {"folder", [](ProcessSpec& s, const fs::path& d, const std::string& n) { s.cwd = d.string() + n + "/elsewhere"; },
       "the working directory holds a NUL byte"},
      {"program", [](ProcessSpec& s, const fs::path&, const std::string& n) { s.program = "sh" + n + "x"; },
       "the program name holds a NUL byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    const fs::path marker = dir.path() / "ran";
    ProcessSpec spec = sh("echo ran > '" + marker.string() + "'");
    c.place(spec, dir.path(), nul);
    auto r = run_process(spec);
    EXPECT_FALSE(r.has_value()) << "started with exit code " << r->exit_code;
    if (!r) {
      EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_FALSE(fs::exists(marker));
    fs::remove(marker);
  }
}

TEST(RunProcess, TimeLimitEndsTheWholeProcessGroup) {
  // The grandchild holds the output pipe; both must be gone when the call returns.
  auto spec = sh("sleep 300 & echo $!; sleep 300");
  spec.timeout = 2s;
  auto start = std::chrono::steady_clock::now();
  auto out = run_ok(spec);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
  EXPECT_TRUE(out.timed_out);
  EXPECT_FALSE(out.success());
  EXPECT_EQ(out.term_signal, SIGTERM);
  pid_t grandchild = std::atoi(out.out.c_str());
  ASSERT_GT(grandchild, 1) << "the script did not report its grandchild: " << out.out;
  EXPECT_FALSE(running(grandchild));
}

TEST(RunProcess, TimeLimitEscalatesToSigkillWhenSigtermIsIgnored) {
  // The child inherits SIGTERM ignored, so it ignores it from its first instruction on (a trap
  // in the script would race with the time limit when the machine is slow to start the shell).
  auto spec = sh("sleep 300 & echo $!; wait");
  spec.timeout = 1s;
  auto previous = ::signal(SIGTERM, SIG_IGN);
  auto out = run_ok(spec);
  ::signal(SIGTERM, previous);
  EXPECT_TRUE(out.timed_out);
  EXPECT_EQ(out.term_signal, SIGKILL);
  pid_t grandchild = std::atoi(out.out.c_str());
  ASSERT_GT(grandchild, 1) << out.out;
  EXPECT_FALSE(running(grandchild));
}

TEST(RunProcess, ProcessThatEndsInTimeIsNotMarkedTimedOut) {
  auto spec = sh("echo quick");
  spec.timeout = 60s;
  auto out = run_ok(spec);
  EXPECT_FALSE(out.timed_out);
  EXPECT_TRUE(out.success());
  EXPECT_EQ(out.out, "quick\n");
}

// A process the child leaves running with its outputs (a job a git hook sends to the background)
// is not waited for once the child has ended: the call returns with what the child wrote, and the
// process it left keeps running. With or without a time limit.
TEST(RunProcess, OutputsHeldByWhatTheChildLeftRunningAreNotWaitedFor) {
  for (const bool limited : {false, true}) {
    SCOPED_TRACE(limited ? "with a time limit" : "without one");
    auto spec = sh("sleep 60 & echo $!; echo done >&2");
    if (limited) spec.timeout = 120s;
    auto start = std::chrono::steady_clock::now();
    auto out = run_ok(spec);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_TRUE(out.success());
    EXPECT_FALSE(out.timed_out);
    EXPECT_EQ(out.err, "done\n");
    pid_t left = std::atoi(out.out.c_str());
    ASSERT_GT(left, 1) << out.out;
    EXPECT_TRUE(running(left));
    ::kill(left, SIGKILL);
  }
}

TEST(RunProcess, RunsInItsOwnProcessGroupUnlessAskedNotTo) {
  auto own = run_ok(sh("ps -o pgid= -p $$"));
  EXPECT_NE(std::atoi(own.out.c_str()), static_cast<int>(::getpgrp()));

  auto spec = sh("ps -o pgid= -p $$");
  spec.new_process_group = false;
  auto shared = run_ok(spec);
  EXPECT_EQ(std::atoi(shared.out.c_str()), static_cast<int>(::getpgrp()));
}

TEST(RunProcess, NewSessionLeavesTheChildWithoutATerminalAndStillEndsItsGroup) {
  // Fields 6 and 7 of /proc/<pid>/stat are the session id and the controlling terminal.
  auto spec = sh("set -- $(cat /proc/$$/stat); echo \"$$ $6 $7\"");
  spec.new_session = true;
  auto out = run_ok(spec);
  std::istringstream fields(out.out);
  long pid = 0, session = 0, terminal = -1;
  fields >> pid >> session >> terminal;
  EXPECT_EQ(session, pid) << out.out;
  EXPECT_EQ(terminal, 0) << out.out;

  auto slow = sh("sleep 300 & echo $!; sleep 300");
  slow.new_session = true;
  slow.timeout = 300ms;
  auto ended = run_ok(slow);
  EXPECT_TRUE(ended.timed_out);
  pid_t grandchild = std::atoi(ended.out.c_str());
  ASSERT_GT(grandchild, 1) << ended.out;
  EXPECT_FALSE(running(grandchild));
}

TEST(RunProcess, AddsReplacesAndRemovesEnvironmentVariables) {
  ::setenv("QUORVEL_TEST_KEEP", "kept", 1);
  ::setenv("QUORVEL_TEST_REPLACE", "old", 1);
  ::setenv("QUORVEL_TEST_DROP", "dropped", 1);
  ProcessSpec spec;
  spec.program = "env";
  spec.env_set = {{"QUORVEL_TEST_REPLACE", "new=value"}, {"QUORVEL_TEST_ADD", "added"}};
  spec.env_unset = {"QUORVEL_TEST_DROP", "QUORVEL_TEST_NEVER_SET"};
  auto out = run_ok(spec).out;
  EXPECT_NE(out.find("\nQUORVEL_TEST_KEEP=kept\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nQUORVEL_TEST_REPLACE=new=value\n"), std::string::npos);
  EXPECT_EQ(out.find("QUORVEL_TEST_REPLACE=old"), std::string::npos);
  EXPECT_NE(out.find("\nQUORVEL_TEST_ADD=added\n"), std::string::npos);
  EXPECT_EQ(out.find("QUORVEL_TEST_DROP"), std::string::npos);
}

TEST(RunProcess, ChildrenInheritNoGitVariableThatFindsARepository) {
  // As a hook of another repository hands them on, with the builder's own git settings beside.
  const std::vector<std::pair<std::string, std::string>> inherited = {
      {"GIT_DIR", "/elsewhere/.git"},
      {"GIT_WORK_TREE", "/elsewhere"},
      {"GIT_INDEX_FILE", ".git/index"},
      {"GIT_COMMON_DIR", "/elsewhere/.git"},
      {"GIT_OBJECT_DIRECTORY", "/elsewhere/.git/objects"},
      {"GIT_ALTERNATE_OBJECT_DIRECTORIES", "/elsewhere/.git/objects"},
      {"GIT_PREFIX", "sub/"},
      {"GIT_CONFIG", "/elsewhere/.git/config"},
  };
  for (const auto& [name, value] : inherited) ::setenv(name.c_str(), value.c_str(), 1);
  ::setenv("GIT_AUTHOR_NAME", "Builder", 1);
  ::setenv("GIT_CONFIG_PARAMETERS", "'user.signingkey'='K'", 1);
  ProcessSpec spec;
  spec.program = "env";
  spec.env_set = {{"GIT_INDEX_FILE", "/tmp/own-index"}};  // one the caller sets itself
  auto out = "\n" + run_ok(spec).out;
  for (const auto& [name, value] : inherited) {
    ::unsetenv(name.c_str());
    if (name != "GIT_INDEX_FILE") EXPECT_EQ(out.find("\n" + name + "="), std::string::npos) << name << " in\n" << out;
  }
  ::unsetenv("GIT_AUTHOR_NAME");
  ::unsetenv("GIT_CONFIG_PARAMETERS");
  EXPECT_NE(out.find("\nGIT_INDEX_FILE=/tmp/own-index\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("GIT_INDEX_FILE=.git/index"), std::string::npos) << out;
  EXPECT_NE(out.find("\nGIT_AUTHOR_NAME=Builder\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nGIT_CONFIG_PARAMETERS='user.signingkey'='K'\n"), std::string::npos) << out;
}

TEST(RunProcess, LooksTheProgramUpOnTheChildsPath) {
  TempDir dir;
  auto tool = dir.path() / "quorvel-test-tool";
  std::ofstream(tool) << "#!/bin/sh\necho \"tool $1\"\n";
  fs::permissions(tool, fs::perms::owner_all);

  ProcessSpec spec;
  spec.program = "quorvel-test-tool";
  spec.args = {"ran"};
  spec.env_set = {{"PATH", dir.path().string() + ":/usr/bin:/bin"}};
  EXPECT_EQ(run_ok(spec).out, "tool ran\n");
}

TEST(RunProcess, RunsInTheGivenWorkingDirectory) {
  TempDir dir;
  ProcessSpec spec;
  spec.program = "pwd";
  spec.args = {"-P"};
  spec.cwd = dir.path();
  EXPECT_EQ(run_ok(spec).out, fs::canonical(dir.path()).string() + "\n");
}

TEST(RunProcess, DescriptorsWithoutCloseOnExecDoNotReachTheChild) {
  int fd = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(fd, 3);
  auto out = run_ok(sh("test -e /proc/self/fd/" + std::to_string(fd) + " && echo leaked || echo closed"));
  ::close(fd);
  EXPECT_EQ(out.out, "closed\n");
}

TEST(RunProcess, ManyCallsAtOnceKeepTheirOutputsApart) {
  auto count_fds = [] {
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
  };
  auto fds_before = count_fds();
  constexpr int kThreads = 32;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([i, &good] {
      for (int round = 0; round < 3; ++round) {
        auto spec = sh("cat; head -c 200000 /dev/zero >&2; exit " + std::to_string(i));
        spec.stdin_data = "thread " + std::to_string(i) + "\n";
        auto r = run_process(spec);
        if (r && r->exit_code == i && r->out == *spec.stdin_data && r->err.size() == 200000) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), kThreads * 3);
  EXPECT_EQ(count_fds(), fds_before);
}

TEST(SpawnDetached, ReturnsAtOnceAndLeavesNoZombie) {
  TempDir dir;
  auto target = dir.path() / "written";
  auto spec = sh("cat > '" + target.string() + "'");
  spec.stdin_data = "from the parent";
  auto pid = spawn_detached(spec);
  ASSERT_TRUE(pid.has_value()) << pid.error();
  EXPECT_TRUE(eventually([&] { return gone_from_proc(*pid); })) << "the detached child was not reaped";
  EXPECT_EQ(read_file(target), "from the parent");
}

TEST(SpawnDetached, MissingProgramIsAnError) {
  ProcessSpec spec;
  spec.program = "quorvel-no-such-program";
  auto pid = spawn_detached(spec);
  ASSERT_FALSE(pid.has_value());
  EXPECT_EQ(pid.error(), "No such file or directory");
}

TEST(TerminateProcessGroup, EndsAGroupThatHonoursSigtermWithoutWaitingTheGrace) {
  TempDir dir;
  auto pidfile = dir.path() / "pid";
  auto pid = spawn_detached(sh("sleep 300 & echo $! > '" + pidfile.string() + "'; wait"));
  ASSERT_TRUE(pid.has_value()) << pid.error();
  ASSERT_TRUE(eventually([&] { return !read_file(pidfile).empty(); }));
  pid_t grandchild = std::atoi(read_file(pidfile).c_str());

  auto start = std::chrono::steady_clock::now();
  terminate_process_group(*pid, 30s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  EXPECT_FALSE(running(*pid));
  EXPECT_FALSE(running(grandchild));
}

TEST(TerminateProcessGroup, SendsSigkillAfterTheGraceWhenSigtermIsIgnored) {
  TempDir dir;
  auto pidfile = dir.path() / "pid";
  auto pid = spawn_detached(sh("trap '' TERM; sleep 300 & echo $! > '" + pidfile.string() + "'; wait"));
  ASSERT_TRUE(pid.has_value()) << pid.error();
  ASSERT_TRUE(eventually([&] { return !read_file(pidfile).empty(); }));
  pid_t grandchild = std::atoi(read_file(pidfile).c_str());

  terminate_process_group(*pid, 300ms);
  // SIGKILL has been sent when the call returns; delivery is immediate but reaping is not.
  EXPECT_TRUE(eventually([&] { return !running(*pid) && !running(grandchild); }));
}

// At exit, what background tasks still wait for under a time limit is ended with everything it
// started, also when it ignores SIGTERM. A child without a limit (a local git) is left to finish,
// and a program started to outlive us (a terminal window) is left alone.
TEST(EndRunningProcesses, EndsTimedChildrenAndNothingElse) {
  TempDir dir;
  auto detached_pidfile = dir.path() / "detached";
  auto detached = spawn_detached(sh("echo $$ > '" + detached_pidfile.string() + "'; exec sleep 300"));
  ASSERT_TRUE(detached.has_value()) << detached.error();
  const fs::path finish = dir.path() / "finish";
  std::optional<quorvel::Result<ProcessOutput>> untimed;
  std::thread untimed_waiter([&] { untimed = run_process(sh("while [ ! -e '" + finish.string() + "' ]; do sleep 0.02; done")); });
  for (const char* trap : {"", "trap '' TERM; "}) {
    auto pidfile = dir.path() / "pid";
    fs::remove(pidfile);
    std::optional<quorvel::Result<ProcessOutput>> result;
    std::thread waiter([&] {
      ProcessSpec spec = sh(std::string(trap) + "sleep 300 & echo $! > '" + pidfile.string() + "'; wait");
      spec.timeout = std::chrono::hours(1);
      result = run_process(spec);
    });
    ASSERT_TRUE(eventually([&] { return !read_file(pidfile).empty(); })) << trap;
    const pid_t grandchild = std::atoi(read_file(pidfile).c_str());

    quorvel::platform::end_running_processes(300ms);
    waiter.join();
    ASSERT_TRUE(result && *result) << trap;
    EXPECT_FALSE((*result)->success()) << trap;
    EXPECT_NE((*result)->term_signal, 0) << trap;
    EXPECT_TRUE(eventually([&] { return !running(grandchild); })) << trap;
  }
  EXPECT_TRUE(running(*detached)) << "a detached program was ended";
  ::kill(*detached, SIGKILL);
  quorvel::testing::write_file(finish, "");
  untimed_waiter.join();
  ASSERT_TRUE(untimed && *untimed);
  EXPECT_TRUE((*untimed)->success()) << "a child without a time limit was ended";
}

TEST(RunGit, RunsGitInTheDirectoryAndMarksRemoteCalls) {
  TempDir dir;
  ::unsetenv("GIT_TERMINAL_PROMPT");
  ASSERT_TRUE(run_git(dir.path(), {"init", "-q"})->success());
  auto top = run_git(dir.path(), {"rev-parse", "--show-toplevel"});
  ASSERT_TRUE(top.has_value()) << top.error();
  EXPECT_EQ(top->out, fs::canonical(dir.path()).string() + "\n");

  std::vector<std::string> show_prompt = {"-c", "alias.prompt=!printenv GIT_TERMINAL_PROMPT || echo unset", "prompt"};
  EXPECT_EQ(run_git(dir.path(), show_prompt)->out, "unset\n");
  EXPECT_EQ(run_git(dir.path(), show_prompt, quorvel::platform::GitReach::Remote)->out, "0\n");
}

// A remote that wants a password must make the call fail, never ask: not on a terminal, and not
// through an asking program either (the desktop's SSH_ASKPASS, GIT_ASKPASS or core.askPass),
// which would put a password dialog in front of the builder at every background sync.
TEST(RunGit, RemoteCallsNeverAskForCredentials) {
  quorvel::testing::FakeHttpRemote server(quorvel::testing::FakeHttpRemote::Behaviour::WantsCredentials);
  TempDir dir;
  const fs::path asked = dir.path() / "asked";
  const fs::path askpass = dir.path() / "askpass";
  quorvel::testing::write_file(askpass, "#!/bin/sh\necho \"$1\" >> '" + asked.string() + "'\necho secret\n");
  fs::permissions(askpass, fs::perms::owner_all);
  const fs::path repo = dir.path() / "repo";
  fs::create_directories(repo);
  ASSERT_TRUE(run_git(repo, {"init", "-q"})->success());
  ASSERT_TRUE(run_git(repo, {"remote", "add", "origin", server.url("/r.git")})->success());

  struct Source {
    const char* name;
    const char* env;  // the variable naming the program, or none for git's configuration
  };
  for (const Source& source : {Source{"SSH_ASKPASS", "SSH_ASKPASS"}, Source{"GIT_ASKPASS", "GIT_ASKPASS"},
                               Source{"core.askPass", nullptr}}) {
    quorvel::testing::ScopedEnv ssh("SSH_ASKPASS", std::nullopt);
    quorvel::testing::ScopedEnv git("GIT_ASKPASS", std::nullopt);
    quorvel::testing::ScopedEnv set(source.env ? source.env : "QUORVEL_UNUSED", askpass.string());
    std::vector<std::string> args = {"ls-remote", "origin"};
    if (!source.env) args.insert(args.begin(), {"-c", "core.askPass=" + askpass.string()});
    auto r = run_git(repo, args, quorvel::platform::GitReach::Remote, 20s);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_FALSE(r->success()) << source.name;
    EXPECT_FALSE(r->timed_out) << source.name;
    EXPECT_NE(r->err.find("terminal prompts disabled"), std::string::npos) << source.name << ": " << r->err;
    EXPECT_FALSE(fs::exists(asked)) << source.name << " was asked: " << read_file(asked);
    fs::remove(asked);
  }
}

// A stand-in ssh, `dir/ssh`, that runs `asks` (how a real ssh would ask) and then refuses the key,
// and a repository, `dir/repo`, whose origin it serves. No ssh server runs here.
void stand_in_ssh_remote(const fs::path& dir, const std::string& asks) {
  quorvel::testing::write_file(dir / "ssh", "#!/bin/sh\n" + asks +
                                                "echo 'git@example.invalid: Permission denied (publickey).' >&2\n"
                                                "exit 255\n");
  fs::permissions(dir / "ssh", fs::perms::owner_all);
  fs::create_directories(dir / "repo");
  ASSERT_TRUE(run_git(dir / "repo", {"init", "-q"})->success());
  ASSERT_TRUE(run_git(dir / "repo", {"remote", "add", "origin", "ssh://git@example.invalid/r.git"})->success());
}

// An ssh remote is asked for by ssh, not git: GIT_ASKPASS and terminal prompts do not reach it.
// Without a terminal and with a display, ssh runs the desktop's SSH_ASKPASS for a key's passphrase
// or an unknown host key unless SSH_ASKPASS_REQUIRE is "never" (ssh(1)); the stand-in below does
// exactly that, as no ssh server runs here. The call must fail with ssh's refusal, no dialog shown.
TEST(RunGit, AnSshRemoteNeverOpensTheDesktopsPasswordDialog) {
  TempDir dir;
  const fs::path asked = dir.path() / "asked";
  const fs::path askpass = dir.path() / "askpass";
  quorvel::testing::write_file(askpass, "#!/bin/sh\necho \"$1\" >> '" + asked.string() + "'\necho secret\n");
  fs::permissions(askpass, fs::perms::owner_all);
  stand_in_ssh_remote(dir.path(),
                      "if [ -n \"$DISPLAY\" ] && [ \"$SSH_ASKPASS_REQUIRE\" != never ]; then\n"
                      "  \"${SSH_ASKPASS:-/usr/bin/ssh-askpass}\" \"Enter passphrase for key:\" >/dev/null\n"
                      "fi\n");
  const fs::path ssh = dir.path() / "ssh";
  const fs::path repo = dir.path() / "repo";

  quorvel::testing::ScopedEnv display("DISPLAY", ":0");
  quorvel::testing::ScopedEnv program("SSH_ASKPASS", askpass.string());
  quorvel::testing::ScopedEnv require("SSH_ASKPASS_REQUIRE", std::nullopt);
  auto r = run_git(repo, {"-c", "core.sshCommand=" + ssh.string(), "ls-remote", "origin"},
                   quorvel::platform::GitReach::Remote, 20s);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_FALSE(r->success());
  EXPECT_NE(r->err.find("Permission denied (publickey)"), std::string::npos) << r->err;
  EXPECT_FALSE(fs::exists(asked)) << "asked: " << read_file(asked);
}

// Started from a terminal, the program has it as its controlling terminal, and ssh asks there
// (ssh(1): it reads a passphrase or a host key's confirmation from /dev/tty when it can open
// it): a background fetch would print ssh's question into the builder's shell and wait for an
// answer until its time limit. The stand-in ssh below opens /dev/tty as ssh does; a remote call
// must leave it nothing to open. Run in a child that leads a session with a terminal of its own.
TEST(RunGit, AnSshRemoteNeverAsksOnTheTerminalTheProgramWasStartedFrom) {
  TempDir dir;
  const fs::path asked = dir.path() / "asked";
  stand_in_ssh_remote(dir.path(), "if (exec 3</dev/tty) 2>/dev/null; then echo 'Enter passphrase for key:' >> '" +
                                      asked.string() + "'; fi\n");
  const fs::path ssh = dir.path() / "ssh";
  const fs::path repo = dir.path() / "repo";

  auto failure = quorvel::testing::run_in_child(
      [] {
        // A session leader opening a terminal makes it its controlling terminal.
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (::setsid() < 0 || master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return false;
        const char* name = ::ptsname(master);
        return name && ::open(name, O_RDWR) >= 0 && ::open("/dev/tty", O_RDONLY) >= 0;
      },
      [&]() -> std::string {
        auto r = run_git(repo, {"-c", "core.sshCommand=" + ssh.string(), "ls-remote", "origin"},
                         quorvel::platform::GitReach::Remote, 20s);
        if (!r) return "no git: " + r.error();
        if (r->success()) return "the call succeeded";
        if (r->err.find("Permission denied (publickey)") == std::string::npos) return "not ssh's refusal: " + r->err;
        return fs::exists(asked) ? "asked on the terminal: " + read_file(asked) : "";
      });
  ASSERT_TRUE(failure) << "no terminal could be had";
  EXPECT_EQ(*failure, "");
}

TEST(RunGit, AnswersInEnglishWhateverLanguageTheBuilderAsksFor) {
  TempDir dir;
  quorvel::testing::ScopedEnv lang("LANG", "C.UTF-8");
  quorvel::testing::ScopedEnv language("LANGUAGE", "de");
  ProcessSpec plain;
  plain.program = "git";
  plain.args = {"rev-parse", "--git-dir"};
  plain.cwd = dir.path();
  const bool german = run_process(plain)->err.find("Git-Repository") != std::string::npos;
  auto out = run_git(dir.path(), {"rev-parse", "--git-dir"});
  if (!german) GTEST_SKIP() << "git has no German messages here";
  ASSERT_TRUE(out);
  EXPECT_NE(out->err.find("fatal: not a git repository"), std::string::npos) << out->err;
}

TEST(RunGit, KeepsTheSettingsTheBuildersEnvironmentGivesGit) {
  TempDir dir;
  quorvel::testing::ScopedEnv count("GIT_CONFIG_COUNT", "1");
  quorvel::testing::ScopedEnv key("GIT_CONFIG_KEY_0", "user.name");
  quorvel::testing::ScopedEnv value("GIT_CONFIG_VALUE_0", "Builder From Env");
  auto name = run_git(dir.path(), {"config", "user.name"});
  ASSERT_TRUE(name);
  EXPECT_EQ(name->out, "Builder From Env\n") << name->err;
  auto encoding = run_git(dir.path(), {"config", "i18n.logOutputEncoding"});
  ASSERT_TRUE(encoding);
  EXPECT_EQ(encoding->out, "UTF-8\n") << encoding->err;
}

TEST(RunGit, RemoteCallsStopAtTheTimeLimit) {
  TempDir dir;
  auto r = run_git(dir.path(), {"-c", "alias.hang=!sleep 300", "hang"}, quorvel::platform::GitReach::Remote, 500ms);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(r->timed_out);
  EXPECT_FALSE(r->success());
}
