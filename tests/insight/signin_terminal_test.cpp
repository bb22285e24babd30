// The sign-in terminal with fake terminal programs that record how they were started: the
// command arrives as arguments in the project folder, whatever that folder is called.

#include "insight/signin_terminal.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include "insight/script_on_path.hpp"
#include "util/utf8.hpp"

namespace quorvel::insight {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::ScriptsOnPath;

class SignInTerminal : public ::testing::Test {
 protected:
  // A terminal program that writes its arguments (one a line) and its folder to `<name>.seen`,
  // then does `then` (by default it exits 0, as one that hands its window to a running server).
  void add_terminal(const std::string& name, const std::string& then = "") {
    const fs::path seen = scripts.scratch() / (name + ".seen");
    // Only shell built-ins: PATH holds nothing else.
    scripts.add(name, "{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; pwd; } > '" + seen.string() + "'\n"
                      ": > '" + seen.string() + ".done'\n" + then);
  }
  bool ran(const std::string& name) { return fs::exists(scripts.scratch() / (name + ".seen.done")); }
  // The recorded lines of that terminal, once it has run.
  std::vector<std::string> seen_by(const std::string& name) {
    const fs::path seen = scripts.scratch() / (name + ".seen");
    EXPECT_TRUE(testing::eventually([&] { return fs::exists(seen.string() + ".done"); })) << name << " never ran";
    std::vector<std::string> lines;
    std::string text = testing::read_file(seen);
    for (std::size_t start = 0; start < text.size();) {
      auto nl = text.find('\n', start);
      lines.push_back(text.substr(start, nl - start));
      start = nl + 1;
    }
    return lines;
  }

  ScriptsOnPath scripts{true};
  ScopedEnv no_terminal{"TERMINAL", std::nullopt};
  testing::TempDir projects;
};

TEST_F(SignInTerminal, AFolderNameWithShellSyntaxRunsNothingAndIsTheWorkingDirectory) {
  const fs::path project = projects / "a $(touch pwned) `touch pwned2` \"q\" b";
  fs::create_directories(project);
  add_terminal("x-terminal-emulator");
  ASSERT_TRUE(open_claude_login_in_terminal(project.string()));
  auto lines = seen_by("x-terminal-emulator");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3), (std::vector<std::string>{"-e", "claude", "/login"}));
  EXPECT_EQ(fs::canonical(lines[3]), fs::canonical(project));
  for (const fs::path& dir : {projects.path(), project, fs::current_path()}) {
    EXPECT_FALSE(fs::exists(dir / "pwned"));
    EXPECT_FALSE(fs::exists(dir / "pwned2"));
  }
}

TEST_F(SignInTerminal, TheBuildersTerminalComesFirstThenTheDesktopsThenCommonOnes) {
  fs::create_directories(projects / "p");
  add_terminal("my-term");
  add_terminal("x-terminal-emulator");
  add_terminal("gnome-terminal");
  {
    ScopedEnv chosen("TERMINAL", (scripts.bin() / "my-term").string());
    ASSERT_TRUE(open_claude_login_in_terminal((projects / "p").string()));
    EXPECT_EQ(seen_by("my-term")[0], "-e");
  }
  {
    ScopedEnv gone("TERMINAL", "no-such-terminal");
    fs::remove(scripts.bin() / "x-terminal-emulator");
    ASSERT_TRUE(open_claude_login_in_terminal((projects / "p").string()));
    auto lines = seen_by("gnome-terminal");
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3), (std::vector<std::string>{"--", "claude", "/login"}));
  }
}

// A terminal that exits at once with an error has opened no window: the next one is tried, and
// when none opens, the error names each one tried and what became of it. One that exits 0 has
// handed its window to a running server; one still running has its window.
TEST_F(SignInTerminal, ATerminalThatEndsAtOnceWithAnErrorHasNotOpened) {
  fs::create_directories(projects / "p");
  const fs::path pid_file = scripts.scratch() / "stays.pid";
  const std::string cannot_open = "echo 'a warning first' >&2; echo \"xterm: Can't open display: :99\" >&2; exit 1\n";
  struct Case {
    std::string second;  // what x-terminal-emulator does after the builder's terminal refused
    bool opens;
  };
  const Case cases[] = {
      {"", true},                                                                      // hands off, exits 0
      {"echo $$ > '" + pid_file.string() + "'; exec /bin/sleep 30\n", true},          // stays up
      {"kill -9 $$\n", false},                                                         // killed at its start
  };
  ScopedEnv chosen("TERMINAL", "my-term");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second);
    fs::remove_all(scripts.bin());
    fs::create_directories(scripts.bin());
    for (const char* seen : {"my-term.seen.done", "x-terminal-emulator.seen.done"}) fs::remove(scripts.scratch() / seen);
    add_terminal("my-term", cannot_open);
    add_terminal("x-terminal-emulator", c.second);
    auto opened = open_claude_login_in_terminal((projects / "p").string());
    EXPECT_TRUE(ran("my-term"));
    EXPECT_TRUE(ran("x-terminal-emulator"));
    if (fs::exists(pid_file)) {
      // Taken as opened while it was still running.
      EXPECT_EQ(::kill(std::stoi(testing::read_file(pid_file)), SIGKILL), 0);
      fs::remove(pid_file);
    }
    if (c.opens) {
      EXPECT_TRUE(opened) << opened.error();
      continue;
    }
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(),
              "Failed to launch terminal: my-term exited with status 1: xterm: Can't open display: :99; "
              "x-terminal-emulator was ended by signal 9; gnome-terminal: No such file or directory; "
              "konsole: No such file or directory; xfce4-terminal: No such file or directory; "
              "mate-terminal: No such file or directory; tilix: No such file or directory; "
              "alacritty: No such file or directory; kitty: No such file or directory; "
              "xterm: No such file or directory");
  }
}

TEST_F(SignInTerminal, RefusalsWhenThereIsNoPathOrNoTerminal) {
  auto empty = open_claude_login_in_terminal("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "Project path is required to open Terminal at the right cwd.");
  auto none = open_claude_login_in_terminal(projects.path().string());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(),
            "Failed to launch terminal: x-terminal-emulator: No such file or directory; "
            "gnome-terminal: No such file or directory; konsole: No such file or directory; "
            "xfce4-terminal: No such file or directory; mate-terminal: No such file or directory; "
            "tilix: No such file or directory; alacritty: No such file or directory; "
            "kitty: No such file or directory; xterm: No such file or directory");
}

}  // namespace
}  // namespace quorvel::insight
