/*
 * Exercises start-up and exit with real shell scripts, real processes and a headless app. The
 * first tests call the single start-up steps: finding PATH through the login shell, terminal
 * defaults and command-line arguments. The later ones prepare files or state, run setup or
 * on_exit, and then look at the menu, events, files and processes that result. Environment
 * variables and timing belong to the whole process, so a test that changes them has to put them
 * back. Files that setup reads must be on disk before it is called.
 */
#include "app/run.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "app/menu.hpp"
#include "platform/process.hpp"
#include "platform/pty.hpp"
#include "platform/shell/headless/headless_app.hpp"
#include "state/app_state.hpp"
#include "state/timing.hpp"
#include "observability/test_collector.hpp"
#include "support/fixtures.hpp"
#include "support/private_file_owner.hpp"

namespace startup = quorvel::app::startup;
using quorvel::platform::shell::headless::HeadlessApp;
using quorvel::testing::ScopedHome;
using quorvel::testing::TempDir;
using quorvel::testing::read_file;
using quorvel::testing::write_file;

namespace {

// Writes an executable script that stands in for the user's shell. The first line and the execute
// bits are both needed, because the code under test runs it by its path.
std::filesystem::path make_shell(const TempDir& dir, const std::string& name, const std::string& body) {
  auto path = dir / name;
  write_file(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
  return path;
}

// Restores one environment variable when the test ends.
class ScopedEnv {
 public:
  // Copies the old value before changing it, since the pointer from getenv may be overwritten by
  // setenv. A null value means the variable is unset for the test.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_.c_str(), old_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  // Empty when the variable did not exist, which differs from an empty string: the destructor then
  // unsets it instead of setting it to "".
  std::optional<std::string> old_;
};

// Signal 0 sends nothing and tests whether the pid exists. A zombie still passes that test, so its
// state letter is read from /proc and counts as gone.
bool process_gone(int pid) {
  if (::kill(pid, 0) != 0) return true;
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The program name stands in parentheses and may itself hold spaces or ')', so the search runs
  // from the end. In "12 (sh) Z 1" the state is two characters past the last ')'.
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// True while a process of the group is alive (zombies waiting for their reaper do not count).
bool group_alive(int pgid) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Only all-digit entries of /proc are processes.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = read_file(entry.path() / "stat");
    auto close = stat.rfind(')');
    // Skips a text without the expected fields; it also keeps substr below from getting a start
    // past the end, which would throw.
    if (close == std::string::npos || close + 2 >= stat.size()) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string state, ppid, pgrp;
    // After the name come state, parent and group: "S 1 4242" gives a live process of group 4242.
    fields >> state >> ppid >> pgrp;
    if (state != "Z" && pgrp == std::to_string(pgid)) return true;
  }
  return false;
}

// Polls up to 500 times with 10 ms between, so about five seconds, because a killed process
// vanishes only after its parent or init has reaped it.
bool wait_gone(int pid) {
  for (int i = 0; i < 500; ++i) {
    if (process_gone(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

TEST(LoginShell, ProgramComesFromShellThenPasswdThenSh) {
  {
    ScopedEnv shell("SHELL", "/usr/bin/fish");
    EXPECT_EQ(startup::login_shell_program(), "/usr/bin/fish");
  }
  {
    ScopedEnv shell("SHELL", nullptr);
    // With SHELL unset the answer depends on the machine's account entry, so the checks settle for
    // its shape: a non-empty absolute path.
    std::string program = startup::login_shell_program();
    EXPECT_NE(program, "/bin/zsh");
    EXPECT_FALSE(program.empty());
    EXPECT_EQ(program.front(), '/');
  }
  {
    // The byte 0xff can't occur in UTF-8, so this value is passed over although SHELL is set.
    ScopedEnv shell("SHELL", "/bin/\xff");
    EXPECT_NE(startup::login_shell_program(), "/bin/\xff");
  }
}

// Each case pairs the shell's whole output with the line expected from it, trimmed. A slash alone
// does not make a line a path ("saved /home/b/.history" with its bell character), nor does a colon
// alone ("Last login: today").
TEST(LoginShell, ThePathIsTheLastLineThatReadsAsOne) {
  struct Case {
    std::string_view output;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"Welcome!\nHave fun\n/usr/bin:/bin\n\n  \n", "/usr/bin:/bin"},
      {"  /a:/b  ", "/a:/b"},
      {"", std::nullopt},
      {" \n\t\n", std::nullopt},
      // What a logout script prints after the PATH: a farewell, the escape codes of `clear`.
      {"/usr/local/bin:/usr/bin\nbye\n", "/usr/local/bin:/usr/bin"},
      {"/usr/bin:/bin\n\x1b[H\x1b[2J\x1b[3J", "/usr/bin:/bin"},
      {"/usr/bin:/bin\nsaved /home/b/.history\x07\n", "/usr/bin:/bin"},
      // Relative and empty entries are kept as the shell gave them.
      {"::.:/opt/x/bin:bin\n", "::.:/opt/x/bin:bin"},
      {"Last login: today\nbye\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(startup::path_line(c.output), c.path) << c.output;
}

TEST(LoginShell, RunsTheShellAsInteractiveLoginAndSkipsAGreeting) {
  TempDir dir;
  // The script writes its arguments, one per line, to a file beside itself, so the test can see
  // how it was called.
  auto shell = make_shell(dir, "greeter",
                          "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\n"
                          "echo 'Good morning, builder'\necho\necho '/custom/bin:/usr/bin'\n");
  auto path = startup::path_from_login_shell(shell, std::chrono::seconds(20));
  EXPECT_EQ(path, "/custom/bin:/usr/bin");
  // -i and -l together make the shell read both its interactive and its login start-up files,
  // where PATH may be set. $PATH arrives unexpanded, so the started shell fills in its own value.
  EXPECT_EQ(read_file(dir / "args"), "-ilc\necho $PATH\n");

  auto farewell = make_shell(dir, "farewell", "echo '/custom/bin:/usr/bin'\necho 'bye'\nprintf '\\033[H\\033[2J'\n");
  EXPECT_EQ(startup::path_from_login_shell(farewell, std::chrono::seconds(20)), "/custom/bin:/usr/bin");
}

TEST(LoginShell, FailingEmptyOrMissingShellLeavesPathAlone) {
  TempDir dir;
  // The printed text would pass as a path, but the exit status 3 makes the whole answer void.
  EXPECT_EQ(startup::path_from_login_shell(make_shell(dir, "fails", "echo /x:/y\nexit 3\n"), std::chrono::seconds(20)),
            std::nullopt);
  EXPECT_EQ(startup::path_from_login_shell(make_shell(dir, "blank", "echo '   '\n"), std::chrono::seconds(20)),
            std::nullopt);
  EXPECT_EQ(startup::path_from_login_shell((dir / "missing").string(), std::chrono::seconds(20)), std::nullopt);
}

TEST(LoginShell, HangingProfileIsEndedWithEverythingItStarted) {
  TempDir dir;
  // The script leaves a background sleep and records its pid through $!. Ending just the shell
  // would leave that sleep running, which the last check would notice.
  auto shell = make_shell(dir, "hangs", "sleep 60 &\necho $! > \"$(dirname \"$0\")/child\"\nsleep 60\n");
  auto begin = std::chrono::steady_clock::now();
  // The limit must leave a loaded machine time to start the shell and its profile: the test is
  // about what happens after the limit, so a profile ended before it started proves nothing.
  auto path = startup::path_from_login_shell(shell, std::chrono::seconds(3));
  EXPECT_EQ(path, std::nullopt);
  // Twenty seconds lies well below the script's 60-second sleep, so passing shows that the limit
  // ended the call and not the script itself.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(20));
  std::string child = read_file(dir / "child");
  // An empty file would mean the script was ended before it started its child, and the check below
  // would have no pid to follow.
  ASSERT_FALSE(child.empty());
  EXPECT_TRUE(wait_gone(std::stoi(child))) << "the profile's background process survived";
}

TEST(TerminalDefaults, SetOnlyWhenMissingOrInvalid) {
  {
    ScopedEnv term("TERM", "vt100");
    ScopedEnv colour("COLORTERM", nullptr);
    startup::apply_terminal_defaults();
    EXPECT_STREQ(std::getenv("TERM"), "vt100");
    EXPECT_STREQ(std::getenv("COLORTERM"), "truecolor");
  }
  {
    ScopedEnv term("TERM", nullptr);
    // These bytes are not valid UTF-8, so the value is replaced even though the variable is set,
    // while the valid "vt100" above was kept.
    ScopedEnv colour("COLORTERM", "\xff\xfe");
    startup::apply_terminal_defaults();
    EXPECT_STREQ(std::getenv("TERM"), "xterm-256color");
    EXPECT_STREQ(std::getenv("COLORTERM"), "truecolor");
  }
}

TEST(CommandLine, FirstPathThatIsADirectoryWins) {
  TempDir dir;
  write_file(dir / "file.txt", "x");
  std::string d = dir.path().string();
  std::string f = (dir / "file.txt").string();
  using Args = std::vector<std::string>;
  // The first --path names a missing directory and is skipped; the search goes on to the second.
  EXPECT_EQ(startup::initial_path_from_args(Args{"quorvel", "--path", d + "/missing", "--path", d}), d);
  // A --path at the very end has no value to read and must yield nothing.
  EXPECT_EQ(startup::initial_path_from_args(Args{"quorvel", "--path"}), std::nullopt);
  EXPECT_EQ(startup::initial_path_from_args(Args{"quorvel", "--path", f}), std::nullopt);
  // The argument comes back as typed, without tidying "/./" away.
  EXPECT_EQ(startup::initial_path_from_args(Args{"quorvel", "--path", d + "/./"}), d + "/./");
  EXPECT_EQ(startup::initial_path_from_args(Args{"quorvel", "--other", d}), std::nullopt);
  EXPECT_TRUE(startup::automation_requested(Args{"quorvel", "--automation"}));
  // The first element is the program's name, so a flag in that place doesn't count.
  EXPECT_FALSE(startup::automation_requested(Args{"--automation"}));
}

TEST(Setup, InstallsMenuStoresPathFillsRecentAndResolvesIdentity) {
  ScopedHome home;
  TempDir project;
  auto app = HeadlessApp::create();
  auto data = app->app_data_dir();
  ASSERT_TRUE(data);
  // Must be on disk before setup, which turns this entry into the menu item "recent:/work/app"
  // checked below.
  write_file(*data / "recent-projects.json",
             R"({"projects":[{"path":"/work/app","name":"app","openedAt":"2026-01-01T00:00:00Z"}]})");
  // Takes the focus away first, so that "main" having it afterwards is the work of setup.
  app->set_focused_window(std::nullopt);

  std::vector<quorvel::platform::shell::AppHandle*> identity_started;
  std::vector<quorvel::platform::shell::AppHandle*> mcp_started;
  // The tasks only note which app they were handed. Comparing with a list of one pointer checks
  // both that it is the same app and that each task ran exactly once.
  startup::SetupTasks tasks{
      [&](std::shared_ptr<quorvel::platform::shell::AppHandle> a) { identity_started.push_back(a.get()); },
      [&](std::shared_ptr<quorvel::platform::shell::AppHandle> a) { mcp_started.push_back(a.get()); }};
  startup::setup(app, project.path().string(), nullptr, tasks);

  auto initial = app->state().get_initial_path();
  ASSERT_TRUE(initial);
  // There are two layers here: the outer result says whether the state could be read, the inner
  // optional whether a path was given.
  EXPECT_EQ(*initial, std::optional<std::filesystem::path>(project.path()));
  EXPECT_EQ(app->focused_window(), "main");
  ASSERT_TRUE(app->menu());
  EXPECT_EQ(app->menu()->size(), 4u);
  EXPECT_TRUE(app->find_menu_item("recent:/work/app"));
  EXPECT_TRUE(app->click_menu("open-project"));
  EXPECT_EQ(app->events_named("menu:open-project").size(), 1u);
  EXPECT_EQ(identity_started, (std::vector<quorvel::platform::shell::AppHandle*>{app.get()}));
  EXPECT_EQ(mcp_started, (std::vector<quorvel::platform::shell::AppHandle*>{app.get()}));
}

TEST(Setup, MenuFailureIsReportedAndClicksStillArrive) {
  ScopedHome home;
  auto app = HeadlessApp::create();
  // Has to come before setup, which makes the one attempt to install the menu.
  app->fail_set_menu("no menu bar here");
  ::testing::internal::CaptureStderr();
  startup::setup(app, std::nullopt, nullptr, startup::SetupTasks{});
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Failed to set menu: no menu bar here\n"), std::string::npos);
  EXPECT_FALSE(app->menu());
  // Click handling must not hang on the menu having been installed: the event arrives although
  // menu() is empty.
  EXPECT_TRUE(app->click_menu("settings"));
  EXPECT_EQ(app->events_named("menu:settings").size(), 1u);
}

TEST(Exit, RemovesThePortFileOfTheOpenProjectOnly) {
  TempDir repo;
  write_file(repo / ".quorvel/.mcp-port", "1234\nabc");
  auto app = HeadlessApp::create();
  // No project is open in this app yet, so exit has no folder to clean and the file stays.
  startup::on_exit(*app);
  EXPECT_TRUE(std::filesystem::exists(repo / ".quorvel/.mcp-port"));

  ASSERT_TRUE(app->state().set_repo_path(repo.path()));
  startup::on_exit(*app);
  EXPECT_FALSE(std::filesystem::exists(repo / ".quorvel/.mcp-port"));
  startup::on_exit(*app);  // a missing file is fine
}

// A program killed with -9 while its agent ran left the agent's MCP configuration (with the token)
// behind: the next start removes it. An orderly exit removes its own.
TEST(Setup, RemovesWhatAKilledRunLeftAndTheExitWhatThisRunMade) {
  TempDir runtime;
  ::chmod(runtime.path().c_str(), 0700);
  // Set before the other process is started, so that its private file and this run's land under
  // the same runtime directory.
  ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.path().c_str());
  quorvel::testing::PrivateFileOwner killed_run;
  ASSERT_FALSE(killed_run.path().empty());
  killed_run.kill();
  // A killed child stays in the process table as a zombie until it is reaped, so its pid would
  // still exist without this.
  killed_run.reap();
  auto dir = quorvel::platform::private_runtime_dir();
  ASSERT_TRUE(dir);
  // Made before setup runs, so the clean-up meets a live file next to an abandoned one and has to
  // tell them apart.
  auto own = quorvel::platform::PrivateFile::create(*dir, "mcp-config.json", "Bearer this run");
  ASSERT_TRUE(own);

  auto app = HeadlessApp::create();
  startup::SetupTasks tasks;
  // Takes over just this one default task; the others stay empty, so setup starts no identity
  // lookup or MCP work here.
  tasks.remove_abandoned_private_files = startup::default_setup_tasks().remove_abandoned_private_files;
  startup::setup(app, std::nullopt, nullptr, tasks);
  // Waits for the removal instead of checking once, so the test holds even if the task finishes
  // after setup has returned.
  EXPECT_TRUE(quorvel::testing::eventually([&] { return !std::filesystem::exists(killed_run.path().parent_path()); }));
  EXPECT_TRUE(std::filesystem::exists((*own)->path()));

  startup::on_exit(*app);
  // The exit removes the file's whole directory while the owning handle is still alive in this
  // test.
  EXPECT_FALSE(std::filesystem::exists((*own)->path().parent_path()));
}

TEST(Exit, EndsAgentProcessGroups) {
  quorvel::platform::ProcessSpec spec;
  spec.program = "/bin/sh";
  // An ignored signal stays ignored in child processes, so neither the shell nor its sleeps react
  // to SIGTERM. "ready" is printed after the trap is set, which is what the read loop waits for.
  spec.args = {"-c", "trap '' TERM; sleep 60 & echo ready; sleep 60"};
  auto pair = quorvel::platform::PtyPair::open({24, 80});
  ASSERT_TRUE(pair);
  auto child = pair->spawn(spec);
  ASSERT_TRUE(child);
  auto reader = pair->clone_reader();
  ASSERT_TRUE(reader);
  std::string seen;  // SIGTERM must arrive once it is ignored
  char buf[64];
  while (seen.find("ready") == std::string::npos) {
    auto n = reader->read(buf);
    // A failed read or the end of the stream stops the test here; otherwise the loop could spin
    // without ever seeing "ready".
    ASSERT_TRUE(n && *n > 0);
    seen.append(buf, *n);
  }
  int pid = (*child)->pid();
  quorvel::state::Timing quick;
  // Shortens the wait between the polite and the forced end, which this child is sure to use up.
  quick.exit_grace = std::chrono::milliseconds(200);
  quick.exit_reader_wait = std::chrono::milliseconds(50);  // this session has no reader
  auto previous = quorvel::state::set_timing(quick);
  auto app = HeadlessApp::create();
  {
    // The inner block frees the registry lock before on_exit, which needs the same registry to
    // find the session.
    auto registry = app->state().pty_manager.lock();
    quorvel::state::PtySession session;
    session.id = "s1";
    session.task_id = "task-x";
    session.stage = "implementation";
    session.pid = static_cast<std::uint32_t>(pid);
    // The exit reaches the process through this handle; the session is registered by hand because
    // no agent was started through the app.
    session.killer = *child;
    registry->sessions.emplace("s1", session);
  }
  startup::on_exit(*app);
  EXPECT_TRUE((*child)->wait_gone_until(std::chrono::steady_clock::now() + std::chrono::seconds(5)));
  // The child's pid serves as the group id, which relies on spawn making the child the leader of
  // its own group.
  EXPECT_FALSE(group_alive(pid)) << "a process of the agent's group survived";
  {
    auto registry = app->state().pty_manager.lock();
    EXPECT_EQ(registry->sessions.at("s1").status, quorvel::state::SessionStatus::Failed);
  }
  // A process ended by a signal has no exit code of its own; wait reports 1 for it.
  EXPECT_EQ((*child)->wait(), 1u);
  // The timing is shared by the whole process, so the short waits must not carry over into later
  // tests.
  quorvel::state::set_timing(*previous);
}

// Start-up loads the builder's telemetry choices and starts the analytics session; the exit
// records its end and keeps what was not sent. Without the choice to share, the service hears
// nothing at all.
TEST(Setup, AnalyticsFollowTheBuildersChoice) {
  // Both choices go through the same start and exit, so the differences at the end come from
  // share_usage alone.
  for (bool share : {true, false}) {
    ScopedHome home;
    quorvel::testing::Collector collector;
    // Points the uploads at a collector on this machine, which lets the test count what a service
    // would have heard.
    const std::string host = "http://127.0.0.1:" + std::to_string(collector.port());
    ScopedEnv host_env("QUORVEL_ANALYTICS_HOST", host.c_str());
    ScopedEnv key_env("QUORVEL_ANALYTICS_KEY", "phc_test");
    const std::filesystem::path dir = home.path() / ".quorvel";
    // Written before setup, since the choice is read during start-up.
    write_file(dir / "preferences.yaml", std::string("mode: minimal\nshare_usage: ") + (share ? "true" : "false") + "\n");
    auto app = HeadlessApp::create();
    ::testing::internal::CaptureStderr();
    startup::setup(app, std::nullopt, nullptr, startup::SetupTasks{});
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("Telemetry initialized\n"), std::string::npos);
    EXPECT_EQ(app->state().preferences.lock()->mode, "minimal");
    ASSERT_TRUE(*app->state().telemetry.lock());
    // The session start has run once the milestones record the session.
    ASSERT_TRUE(quorvel::testing::eventually([&] { return std::filesystem::exists(dir / "plg-state.json"); }));
    startup::on_exit(*app);

    if (!share) {
      // Declining covers both ends: nothing was received, and nothing was kept on disk for a later
      // upload.
      EXPECT_FALSE(std::filesystem::exists(dir / "telemetry-queue.json"));
      EXPECT_TRUE(collector.received().empty());
      continue;
    }
    // The flag poll always asks once; uploads carry only what the minimal mode keeps.
    EXPECT_FALSE(collector.wait_for(1, std::chrono::seconds(10)).empty());
    std::string sent;
    for (const auto& r : collector.received())
      if (r.path == "/batch") sent += r.body;
    const std::string kept = read_file(dir / "telemetry-queue.json");
    EXPECT_NE(kept.find("\"session.ended\""), std::string::npos) << kept;
    EXPECT_EQ((sent + kept).find("$set"), std::string::npos);
    // The start event may have been uploaded already or still be waiting in the queue file, so the
    // two texts are searched together. The end event is recorded during exit and is expected in
    // the file.
    EXPECT_NE((sent + kept).find("\"session.started\""), std::string::npos);
  }
}
