/*
 * Drives the terminal commands by name through the fixture's `call`, against real child processes
 * on real pseudo-terminals. For run terminals, SHELL points at a script written by the test, and
 * marker files in the temporary root let test and script wait for each other. The write, interject
 * and resize tests instead put a session into the registry by hand, holding just the handle that
 * the command needs, and empty the registry at the end. The last two tests run a start and a
 * project switch against each other on two threads, and check both the registry and the shell's
 * process.
 */
#include "agents/terminals.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "agents/reader.hpp"
#include "agents/session_fixture.hpp"
#include "agents/terminal_capture.hpp"
#include "project/project_session.hpp"
#include "tasks/create_task.hpp"
#include "util/utf8.hpp"

namespace quorvel::agents {
namespace {

using namespace std::chrono_literals;
using testing::FixtureTask;

class TerminalCommands : public testing::SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    // Starting a run terminal needs the task's directory on disk; an id without one is refused
    // with "Task directory not found".
    testing::write_fixture_task(tasks(), FixtureTask{.id = "task-run"});
  }

  // Waits (bounded) until the session's output contains `text`.
  bool wait_output(const std::string& session_id, const std::string& text) {
    // Each poll searches the whole output so far, so a text that arrived in two pieces is still
    // found. A timeout gives false instead of a failure, so callers assert on the result.
    return testing::eventually([&] { return output_of(session_id).find(text) != std::string::npos; });
  }

  // A registered session whose child records `bytes` bytes of raw input.
  std::string register_capture(testing::InputCapture& capture, platform::PtyWriter writer_copy) {
    state::PtySession s{.id = "cap", .task_id = "task-x", .stage = "implementation"};
    // The session takes the writer over: callers move it out of the capture, which must not write
    // through its own any more.
    s.writer = std::make_shared<platform::Guarded<platform::PtyWriter>>(std::move(writer_copy));
    // The id is fixed, and emplace leaves an existing entry alone, so a test can have one capture
    // registered at a time.
    state().pty_manager.lock()->sessions.emplace("cap", std::move(s));
    (void)capture;
    return "cap";
  }

  // Writes `body` as an executable script, to be used as SHELL. The path is the same on each call,
  // so a second script in one test would replace the first.
  std::string shell_script(const std::string& body) {
    auto path = root_.path() / "fake-shell";
    testing::write_file(path, "#!/bin/sh\n" + body);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
  }
};

TEST_F(TerminalCommands, RunTerminalStartsOnceTypesTheCommandAndIsReused) {
  // A "shell" that echoes its arguments and its first input line, then keeps running, through an
  // abort's SIGTERM too, until the test lets it end: the aborted session is seen while it is
  // still listed. The abort's SIGKILL comes too late to matter.
  auto release = root_.path() / "release";
  // The loop gives up after 3000 sleeps of 0.02 s, about a minute, so the shell ends even if a
  // failed test never creates the release file.
  testing::ScopedEnv shell("SHELL", shell_script("trap '' TERM; echo \"args:$*\"; read line; echo \"line:$line\"; "
                                                 "i=0; while [ ! -e '" + release.string() + "' ] && [ $i -lt 3000 ]; do "
                                                 "sleep 0.02; i=$((i+1)); done\n"));
  auto timing = *state::timing();
  // Five minutes is well beyond the script's own limit of about one minute, so the kill cannot be
  // what ends it.
  timing.abort_kill_delay = std::chrono::minutes(5);
  state::set_timing(timing);
  auto started = call("start_run_terminal", {{"taskId", "task-run"}, {"command", "npm run dev"}});
  ASSERT_TRUE(started) << started.error();
  std::string id = (*started)["sessionId"];
  EXPECT_EQ((*started)["taskId"], "task-run");
  // The shell is given just the flags for an interactive login shell. The command is not among its
  // arguments: it arrives as typed input, which the script's `read` picks up.
  EXPECT_TRUE(wait_output(id, "args:-il"));
  EXPECT_TRUE(wait_output(id, "line:npm run dev"));
  auto announced = app_->events_named("quorvel:run-terminal-started");
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0], (nlohmann::json{{"command", "npm run dev"}, {"sessionId", id}, {"taskId", "task-run"}}));

  // A second start for the same task answers with the running session and drops the new command:
  // no second event is sent, and the listing below still shows "npm run dev".
  auto again = call("start_run_terminal", {{"taskId", "task-run"}, {"command", "something else"}});
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["sessionId"], id);
  EXPECT_EQ(app_->events_named("quorvel:run-terminal-started").size(), 1u);

  auto listed = call("list_pty_sessions", nlohmann::json::object());
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, (commands::Json::array({{{"sessionId", id}, {"taskId", "task-run"}, {"status", "running"},
                                             {"stage", "run"}, {"command", "npm run dev"}}})));

  ASSERT_TRUE(call("abort_stage", {{"sessionId", id}}));
  // The entry can still be seen here because the script ignores SIGTERM; the status changes at the
  // abort, not at the exit.
  EXPECT_EQ((*call("list_pty_sessions", nlohmann::json::object()))[0]["status"], "failed");
  // Lets the script's loop end. The shell then exits by itself, yet the exit is still reported as
  // "aborted".
  testing::write_file(release, "");
  auto exit = wait_exit(id);
  ASSERT_TRUE(exit);
  EXPECT_EQ((*exit)["stage"], "run");
  EXPECT_EQ((*exit)["reason"], "aborted");
  ASSERT_TRUE(wait_registry_empty());
  // Once the session has left the registry, a replay is an empty text and not an error.
  EXPECT_EQ(*call("replay_run_terminal", {{"sessionId", id}}), "");
  // A run terminal never writes the task's record.
  EXPECT_EQ(state_json("task-run")["events"], nlohmann::json::array());
}

TEST_F(TerminalCommands, WithoutShellTheRunTerminalIsBinShAsLoginShell) {
  testing::ScopedEnv shell("SHELL", std::nullopt);
  // The terminal may echo the typed command, which contains "marker-$((6*7))". Only a shell that
  // evaluated it prints "marker-42", so the echo cannot satisfy the wait. The `exit` then ends the
  // session.
  auto started = call("start_run_terminal", {{"taskId", "task-run"}, {"command", "echo $0 marker-$((6*7)); exit"}});
  ASSERT_TRUE(started) << started.error();
  std::string id = (*started)["sessionId"];
  EXPECT_TRUE(wait_output(id, "marker-42"));
  ASSERT_TRUE(wait_exit(id));
}

TEST_F(TerminalCommands, ReplayHoldsExactlyTheNewestOutput) {
  // Prints 300000 times "x" and then END, 300003 bytes, which must be more than the scrollback
  // limit for the comparison below to mean anything. The sleep keeps the session registered, as a
  // replay after its end would be empty.
  testing::ScopedEnv shell("SHELL", shell_script("head -c 300000 /dev/zero | tr '\\0' 'x'; printf END; sleep 30\n"));
  auto started = call("start_run_terminal", {{"taskId", "task-run"}, {"command", ""}});
  ASSERT_TRUE(started);
  std::string id = (*started)["sessionId"];
  ASSERT_TRUE(wait_output(id, "END"));
  auto replay = call("replay_run_terminal", {{"sessionId", id}});
  ASSERT_TRUE(replay);
  // The replay travels as base64, so it is decoded before its size is compared with a limit in
  // bytes.
  auto bytes = tasks::decode_base64_strict(replay->get<std::string>());
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), agents::kScrollbackLimit);
  std::string all = output_of(id);
  EXPECT_EQ(*bytes, all.substr(all.size() - agents::kScrollbackLimit));
  ASSERT_TRUE(call("abort_stage", {{"sessionId", id}}));
}

TEST_F(TerminalCommands, RunTerminalRefusesBadTaskIdsAndMissingTasks) {
  // The id would climb out of the tasks directory, so it is refused for its form, with a message
  // different from that for a well-formed id without a task. Neither attempt may leave a session
  // behind.
  auto bad = call("start_run_terminal", {{"taskId", "../x"}, {"command", "ls"}});
  EXPECT_EQ(bad.error(), "Invalid task ID: ../x");
  auto missing = call("start_run_terminal", {{"taskId", "task-none"}, {"command", "ls"}});
  EXPECT_EQ(missing.error(), "Task directory not found: task-none");
  EXPECT_TRUE(state().pty_manager.lock()->sessions.empty());
}

TEST_F(TerminalCommands, SuggestionInspectsTheRepositoryRootWhenTheTaskIsUnknown) {
  // With nothing to recognise in the repository the command succeeds with a JSON null; the
  // Cargo.toml written next turns the same question into "cargo run".
  EXPECT_EQ(*call("suggest_run_command", {{"taskId", "task-none"}}), nullptr);
  testing::write_file(repo() / "Cargo.toml", "[package]\n");
  EXPECT_EQ(*call("suggest_run_command", {{"taskId", "task-none"}}), "cargo run");
  EXPECT_EQ(*call("suggest_run_command", {{"taskId", "task-run"}}), "cargo run");
}

TEST_F(TerminalCommands, InterjectPastesTheMessageUntrimmedThenEnter) {
  // Bracketed paste: a start mark of 6 bytes, the message with its spaces (5), an end mark (6) and
  // a carriage return, 18 bytes in all. The capture's child exits after exactly that many.
  const std::string expected = "\x1b[200~  go \x1b[201~\r";
  testing::InputCapture capture(expected.size());
  register_capture(capture, std::move(capture.writer()));
  // Goes before the accepted message on purpose: if the refused one typed anything, those bytes
  // would come first in the capture and break the comparison.
  EXPECT_EQ(call("interject_stage", {{"sessionId", "cap"}, {"message", "  \n "}}).error(), "Message cannot be empty");
  ASSERT_TRUE(call("interject_stage", {{"sessionId", "cap"}, {"message", "  go "}}));
  EXPECT_EQ(capture.received(), expected);
  state().pty_manager.lock()->sessions.clear();
}

TEST_F(TerminalCommands, PtyWritePassesKeystrokesUnchanged) {
  // Seven bytes: two letters, the three of an arrow key, Ctrl-C and Enter. The capture's raw mode
  // delivers Ctrl-C as a byte instead of a signal and keeps the carriage return from becoming a
  // newline.
  const std::string keys = "ls\x1b[A\x03\r";
  testing::InputCapture capture(keys.size());
  register_capture(capture, std::move(capture.writer()));
  ASSERT_TRUE(call("pty_write", {{"sessionId", "cap"}, {"data", keys}}));
  EXPECT_EQ(capture.received(), keys);
  state().pty_manager.lock()->sessions.clear();
}

TEST_F(TerminalCommands, ResizeDecodesSixteenBitSizesAndPassesZeroOn) {
  auto pair = platform::PtyPair::open({24, 80});
  ASSERT_TRUE(pair);
  state::PtySession s{.id = "t1", .task_id = "task-x", .stage = "scope"};
  // The session's handle and `pair` refer to the same terminal, so a size set by the command can
  // be read back through `pair`.
  s.master = std::make_shared<platform::Guarded<platform::PtyMaster>>(pair->master());
  state().pty_manager.lock()->sessions.emplace("t1", std::move(s));
  ASSERT_TRUE(call("pty_resize", {{"sessionId", "t1"}, {"cols", 132}, {"rows", 0}}));
  EXPECT_EQ(pair->master().size()->cols, 132);
  EXPECT_EQ(pair->master().size()->rows, 0);
  // 70000 is above 65535, the largest sixteen-bit value, so it fails while the arguments are
  // decoded and is not cut down to 4464.
  auto too_wide = call("pty_resize", {{"sessionId", "t1"}, {"cols", 70000}, {"rows", 24}});
  EXPECT_NE(too_wide.error().find("invalid args `cols` for command `pty_resize`"), std::string::npos);
  EXPECT_FALSE(call("pty_resize", {{"sessionId", "t1"}, {"cols", -1}, {"rows", 24}}));
  EXPECT_EQ(call("pty_resize", {{"sessionId", "nope"}, {"cols", 80}, {"rows", 24}}).error(), "Session not found: nope");
  state().pty_manager.lock()->sessions.clear();
}

TEST_F(TerminalCommands, UnknownSessionsAndPoisonedRegistry) {
  EXPECT_EQ(call("pty_write", {{"sessionId", "nope"}, {"data", "x"}}).error(), "Session not found: nope");
  EXPECT_EQ(call("abort_stage", {{"sessionId", "nope"}}).error(), "Session not found: nope");
  EXPECT_EQ(*call("replay_run_terminal", {{"sessionId", "nope"}}), "");
  // Comes last, because from here on taking the registry's lock fails.
  state().pty_manager.poison();
  EXPECT_EQ(call("list_pty_sessions", nlohmann::json::object()).error(),
            std::string("Failed to lock PTY manager: ") + platform::kPoisonedLockCause);
}

TEST_F(TerminalCommands, ARunTerminalStartingWhenTheProjectIsSwitchedIsStopped) {
  // The start types the command into the new terminal before it registers it: a long command
  // waits there until the shell reads, long enough for the builder to switch projects, which
  // stops every session and empties the registry. The terminal of the project left must not then
  // run on, registered.
  const auto spawned = root_.path() / "spawned";
  const auto go = root_.path() / "go";
  // The pid is written to a temporary name and then moved, so `spawned` is complete as soon as it
  // exists. The script reads no input until "go" appears; `exec` then keeps the same pid for cat,
  // which swallows the rest.
  testing::ScopedEnv shell("SHELL", shell_script("echo $$ > '" + spawned.string() + ".tmp'; mv '" + spawned.string() +
                                                 ".tmp' '" + spawned.string() + "'; while [ ! -e '" + go.string() +
                                                 "' ]; do sleep 0.02; done; exec cat > /dev/null\n"));
  std::string command;
  // 200000 lines of 5 bytes make 1000000 bytes, far more than a terminal holds for a child that is
  // not reading.
  for (int i = 0; i < 200000; ++i) command += "true\n";
  const auto other = root_.path() / "other";
  std::filesystem::create_directories(other);

  // Starts as a failure with another text, so the search for "project switch" below tells a real
  // refusal from a start that never ran.
  Result<StartStageResponse> answer = fail(std::string("not run"));
  std::thread start([&] { answer = start_run_terminal("task-run", command, app_); });
  ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(spawned); }));
  ASSERT_TRUE(project::switch_project(other.string(), app_, state()));
  // Written after the switch has returned, so the start can finish typing and reach registration
  // only once the registry has been emptied.
  testing::write_file(go, "");
  start.join();

  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().find("project switch"), std::string::npos) << answer.error();
  EXPECT_EQ(state().pty_manager.lock()->active_count(), 0u);
  const std::string pid = util::trim_copy(testing::read_file(spawned));
  // The entry in /proc goes away once the process has ended and been reaped, so this waits for
  // both.
  const bool ended = testing::eventually([&] { return !std::filesystem::exists("/proc/" + pid); }, std::chrono::seconds(5));
  EXPECT_TRUE(ended) << "the terminal's shell runs on";
  if (!ended) ::kill(std::stoi(pid), SIGKILL);
}

TEST_F(TerminalCommands, ARunTerminalStartedWhileTheProjectSwitchIsUnderWayIsStopped) {
  // The switch stops every session, then readies the next project before it stores its path. A
  // start made meanwhile reads the project left and registers: its terminal must not then run on
  // under the project switched to. git's work-tree question about the next project holds the
  // switch there: the first time (before anything is stopped) it is answered at once, the second
  // (once every session is stopped) waits for "go".
  const auto gate = root_.path() / "gate";
  const auto other = root_.path() / "other";
  std::filesystem::create_directories(gate / "bin");
  std::filesystem::create_directories(other);
  const std::string q_gate = testing::quote(gate);
  // Stands in for git. Both paths go through `pwd -P`, so symbolic links do not spoil the
  // comparison. The first question in `other` leaves "seen"; a later one leaves "inside" and waits
  // for "go". Each call then runs the real git with the earlier PATH, without which the script
  // would find itself again.
  testing::write_file(gate / "bin" / "git",
                      "#!/bin/sh\ncase \" $* \" in *' --is-inside-work-tree '*)\n"
                      "  if [ \"$(pwd -P)\" = \"$(cd " + testing::quote(other) + " && pwd -P)\" ]; then\n"
                      "    if [ -e " + q_gate + "/seen ]; then touch " + q_gate + "/inside; "
                      "while [ ! -e " + q_gate + "/go ]; do sleep 0.02; done; else touch " + q_gate + "/seen; fi\n"
                      "  fi;;\nesac\nPATH=" + testing::quote(std::getenv("PATH")) + " exec git \"$@\"\n");
  std::filesystem::permissions(gate / "bin" / "git", std::filesystem::perms::owner_all);
  testing::ScopedEnv path("PATH", (gate / "bin").string() + ":" + std::getenv("PATH"));
  const auto spawned = root_.path() / "spawned";
  testing::ScopedEnv shell("SHELL", shell_script("echo $$ > '" + spawned.string() + ".tmp'; mv '" + spawned.string() +
                                                 ".tmp' '" + spawned.string() + "'; exec cat > /dev/null\n"));

  Result<scanner::RepoInfo> switched = fail(std::string("not run"));
  std::thread switching([&] { switched = project::switch_project(other.string(), app_, state()); });
  // Kept in a variable and asserted after the join: returning here would leave the switch waiting
  // for "go" and its thread unjoined.
  const bool inside = testing::eventually([&] { return std::filesystem::exists(gate / "inside"); });
  // Runs to its end while the switch is held. Its result does not matter, since the checks below
  // look at what is left afterwards.
  if (inside) (void)start_run_terminal("task-run", "true\n", app_);
  testing::write_file(gate / "go", "");
  switching.join();
  ASSERT_TRUE(inside);
  ASSERT_TRUE(switched) << switched.error();
  // Without a shell that really started, the checks for its end would prove nothing.
  ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(spawned); }));

  EXPECT_EQ(state().pty_manager.lock()->active_count(), 0u);
  const std::string pid = util::trim_copy(testing::read_file(spawned));
  const bool ended = testing::eventually([&] { return !std::filesystem::exists("/proc/" + pid); }, std::chrono::seconds(5));
  EXPECT_TRUE(ended) << "the terminal's shell runs on";
  if (!ended) ::kill(std::stoi(pid), SIGKILL);
}

}  // namespace
}  // namespace quorvel::agents
