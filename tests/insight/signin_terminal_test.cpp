// The sign-in terminal with fake terminal programs that record how they were started: the
// command arrives as arguments in the project folder, whatever that folder is called.

#include "insight/signin_terminal.hpp"

#include <gtest/gtest.h>

#include "insight/script_on_path.hpp"
#include "util/utf8.hpp"

namespace quorvel::insight {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::ScriptsOnPath;

class SignInTerminal : public ::testing::Test {
 protected:
  // A terminal program that writes its arguments (one a line) and its folder to `<name>.seen`.
  void add_terminal(const std::string& name) {
    const fs::path seen = scripts.scratch() / (name + ".seen");
    // Only shell built-ins: PATH holds nothing else.
    scripts.add(name, "{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; pwd; } > '" + seen.string() + "'\n"
                      ": > '" + seen.string() + ".done'\n");
  }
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

TEST_F(SignInTerminal, RefusalsWhenThereIsNoPathOrNoTerminal) {
  auto empty = open_claude_login_in_terminal("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "Project path is required to open Terminal at the right cwd.");
  auto none = open_claude_login_in_terminal(projects.path().string());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Failed to launch terminal: xterm: No such file or directory");
}

}  // namespace
}  // namespace quorvel::insight
