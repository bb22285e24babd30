/*
 * These tests drive real shells on pseudo-terminals and check what the child sees, what it prints
 * and how it ends. Most cases open a terminal pair, spawn `/bin/sh -c` on it, read the master side
 * and then wait for the exit code. Others give the process wrapper process ids it must refuse to
 * signal, or time how a stubborn process group is ended.
 */
#include "platform/pty.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <sstream>
#include <string>

#include "platform/child_process.hpp"

namespace quorvel::platform {
namespace {

using namespace std::chrono_literals;

struct TerminalRun {
  std::string output;
  std::uint32_t exit_code = 0;
};

// Runs a shell command line on a fresh terminal and collects everything it prints.
TerminalRun run_on_terminal(const std::string& script, TerminalSize size = {24, 80}) {
  // Output is read to its end before `wait()`: a child that prints more than the terminal buffers
  // would block on its write, and waiting first would then never return.
  auto pair = PtyPair::open(size);
  EXPECT_TRUE(pair) << pair.error();
  ProcessSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", script};
  auto child = pair->spawn(spec);
  EXPECT_TRUE(child) << child.error();
  auto reader = pair->clone_reader();
  EXPECT_TRUE(reader);
  TerminalRun run;
  char buf[4096];
  for (;;) {
    auto n = reader->read(buf);
    EXPECT_TRUE(n) << n.error();
    if (!n || *n == 0) break;
    run.output.append(buf, *n);
  }
  auto code = (*child)->wait();
  EXPECT_TRUE(code);
  // 99 stands for a failed wait and differs from the codes 0, 1 and 3 that the callers expect.
  run.exit_code = code ? *code : 99;
  return run;
}

TEST(Pty, ChildLeadsItsOwnSessionWithTheTerminalAsControllingTerminal) {
  // pid, process group, session and the terminal's foreground group all agree.
  TerminalRun run = run_on_terminal("cat /proc/$$/stat; echo; tty; stty size");
  // "pid (comm) state ppid pgrp session tty_nr tpgid ..."
  auto close = run.output.find(") ");
  ASSERT_NE(close, std::string::npos) << run.output;
  // `stol` stops at the first non-digit, so it yields the leading pid. For "4242 (sh) S 4200 4242
  // 4242 34816 4242" the stream then starts at "S", with ppid 4200 and the other ids 4242.
  long pid = std::stol(run.output);
  std::istringstream fields(run.output.substr(close + 2));
  std::string state;
  long ppid = 0, pgrp = 0, session = 0, tty_nr = 0, tpgid = 0;
  fields >> state >> ppid >> pgrp >> session >> tty_nr >> tpgid;
  EXPECT_GT(pid, 1);
  EXPECT_EQ(pgrp, pid);
  EXPECT_EQ(session, pid);
  EXPECT_NE(tty_nr, 0);
  EXPECT_EQ(tpgid, pid);
  EXPECT_NE(run.output.find("/dev/pts/"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("24 80"), std::string::npos) << run.output;
}

TEST(Pty, ExitCodeIsTheStatusOrOneWhenASignalEndedIt) {
  EXPECT_EQ(run_on_terminal("exit 3").exit_code, 3u);
  EXPECT_EQ(run_on_terminal("exit 0").exit_code, 0u);
  // The shell kills itself, and the result is a plain 1, not the 137 (128 + 9) a shell would
  // report.
  EXPECT_EQ(run_on_terminal("kill -KILL $$").exit_code, 1u);
}

TEST(Pty, ResizeReachesTheChild) {
  auto pair = PtyPair::open({24, 80});
  ASSERT_TRUE(pair);
  auto master = pair->master();
  ASSERT_TRUE(master.resize({50, 132}));
  EXPECT_EQ(master.size()->rows, 50);
  EXPECT_EQ(master.size()->cols, 132);
  ASSERT_TRUE(master.resize({0, 0}));  // passed on as given
  EXPECT_EQ(master.size()->rows, 0);
}

TEST(Pty, WriterFeedsTheTerminalInput) {
  auto pair = PtyPair::open({24, 80});
  ASSERT_TRUE(pair);
  ProcessSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", "stty -echo; read line; echo \"got:$line\""};
  auto child = pair->spawn(spec);
  ASSERT_TRUE(child);
  auto reader = pair->clone_reader();
  auto writer = pair->take_writer();
  ASSERT_TRUE(reader && writer);
  // The newline matters: the terminal hands input over by the line, and `read` returns only at a
  // line's end. Should the text be echoed before `stty` runs, the check still holds, since an echo
  // lacks "got:".
  ASSERT_TRUE(writer->write_all("hello\n"));
  std::string out;
  char buf[256];
  while (auto n = reader->read(buf)) {
    if (*n == 0) break;
    out.append(buf, *n);
  }
  EXPECT_NE(out.find("got:hello"), std::string::npos) << out;
  EXPECT_EQ((*child)->wait(), 0u);
}

TEST(ChildProcess, NoSignalAfterReapOrToLowPids) {
  auto pair = PtyPair::open({24, 80});
  ASSERT_TRUE(pair);
  ProcessSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", "exit 0"};
  auto child = pair->spawn(spec);
  ASSERT_TRUE(child);
  ASSERT_EQ((*child)->wait(), 0u);
  EXPECT_TRUE((*child)->reaped());
  // Once a child is reaped, the system may give its pid to an unrelated process.
  EXPECT_FALSE((*child)->signal_group(GroupSignal::Kill)) << "a signal went to a reaped child's pid";
  EXPECT_TRUE((*child)->wait_reaped_until(std::chrono::steady_clock::now()));

  // To POSIX `kill`, 0 means the caller's own group and -1 every process it may signal; group 1,
  // negated, becomes that same -1.
  for (int pid : {-1, 0, 1}) {
    ChildProcess bogus(pid);
    EXPECT_FALSE(bogus.signal_group(GroupSignal::Terminate)) << pid;
  }
  // A signal to this group would end the test run itself.
  ChildProcess own_group(::getpgrp());
  EXPECT_FALSE(own_group.signal_group(GroupSignal::Terminate));
}

TEST(ChildProcess, TerminateGroupsNowKillsWhatIgnoresSigterm) {
  auto pair = PtyPair::open({24, 80});
  ASSERT_TRUE(pair);
  ProcessSpec spec;
  spec.program = "/bin/sh";
  // An ignored signal stays ignored across exec, so `sleep` resists SIGTERM as well. "ready" is
  // printed after the trap is set, so seeing it means SIGTERM can no longer end the shell.
  spec.args = {"-c", "trap '' TERM; sleep 60 & echo ready; wait"};
  auto child = pair->spawn(spec);
  ASSERT_TRUE(child);
  auto reader = pair->clone_reader();
  ASSERT_TRUE(reader);
  std::string seen;
  char buf[64];
  while (seen.find("ready") == std::string::npos) {
    auto n = reader->read(buf);
    ASSERT_TRUE(n && *n > 0);
    seen.append(buf, *n);
  }
  auto started = std::chrono::steady_clock::now();
  terminate_groups_now({*child}, 100ms);
  // The lower bound shows that the full grace period passed before the kill, the upper one that
  // nobody waited for the 60-second sleep.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms) << "SIGTERM should have been ignored";
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ((*child)->wait(), 1u);
  EXPECT_TRUE((*child)->wait_gone_until(std::chrono::steady_clock::now()));
}

}  // namespace
}  // namespace quorvel::platform
