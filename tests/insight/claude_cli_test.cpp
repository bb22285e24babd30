// The agent CLI checks against a fake `claude` on PATH: versions and verdicts, and the sign-in
// probe's reasons, including a CLI that prints a megabyte and one that never returns.

#include "insight/claude_cli.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include "agents/claude_version.hpp"
#include "insight/script_on_path.hpp"
#include "platform/login_path.hpp"
#include "util/utf8.hpp"

namespace quorvel::insight {
namespace {

namespace fs = std::filesystem;
using testing::ScriptsOnPath;

TEST(ClaudeVersionCheck, VerdictsAndTheirJson) {
  struct Case {
    std::optional<std::string> installed;
    const char* verdict;
  };
  for (const Case& c : std::vector<Case>{{"2.1.98", "ok"},
                                         {"2.1.97", "tooOld"},
                                         {"2.2.0", "ok"},
                                         {"10.0.0", "ok"},
                                         {"2.1.98 (Claude Code)", "ok"},
                                         {"2.1.98.4", "ok"},
                                         {"2.01.98-beta.1", "ok"},
                                         {"2.1", "unknown"},
                                         {"2.1.", "unknown"},
                                         {"v2.1.98", "unknown"},
                                         {"99999999999999999999.0.0", "unknown"},
                                         {std::nullopt, "unknown"}}) {
    auto json = version_check_of(c.installed).to_json();
    EXPECT_EQ(json["verdict"], c.verdict) << c.installed.value_or("(none)");
    EXPECT_EQ(json["installed"], c.installed ? nlohmann::ordered_json(*c.installed) : nlohmann::ordered_json(nullptr));
    EXPECT_EQ(json["minimum"], "2.1.98");
  }
}

TEST(ClaudeVersionCheck, ReadsTheFirstLineOfTheInstalledCli) {
  ScriptsOnPath scripts(true);
  EXPECT_FALSE(check_claude_installed()) << "no `which` and no claude on this PATH";
  EXPECT_EQ(check_claude_version().to_json().dump(), R"({"verdict":"unknown","installed":null,"minimum":"2.1.98"})");

  scripts.add("which", "[ -x \"${0%/*}/$1\" ]\n");
  scripts.add("claude", "printf ' 2.1.97 (Claude Code)\\r\\nsecond line\\n'\n");
  EXPECT_TRUE(check_claude_installed());
  EXPECT_EQ(check_claude_version().to_json().dump(),
            R"j({"verdict":"tooOld","installed":"2.1.97 (Claude Code)","minimum":"2.1.98"})j");
  scripts.add("claude", "printf '\\n2.1.98\\n'\n");
  EXPECT_EQ(check_claude_version().to_json()["installed"], nullptr) << "a version on the second line only is none";
  scripts.add("claude", "echo 2.1.98; exit 1\n");
  EXPECT_EQ(check_claude_version().to_json()["installed"], nullptr) << "a failing CLI reports no version";
}

// A CLI that never answers "--version" (stuck on an update check, or waiting for a question to be
// answered) must not hold up the version check, nor a stage start that asks for it first: it is
// ended, with whatever it started, once the limit has passed, and counts as no version.
TEST(ClaudeVersionCheck, ACliThatNeverAnswersIsEndedAtTheLimit) {
  ScriptsOnPath scripts;
  const fs::path pid_file = scripts.scratch() / "helper.pid";
  scripts.add("claude", "sleep 1000 & echo $! > '" + pid_file.string() + "'\nexec sleep 1000\n");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(agents::detect_claude_code_version(std::chrono::milliseconds(300)), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  const int helper = std::stoi(testing::read_file(pid_file));
  EXPECT_TRUE(testing::eventually([&] { return ::kill(helper, 0) != 0; })) << "the CLI's helper outlived it";
}

// A CLI installed by hand while the program runs is found without a restart: in one of the
// installer's folders under the home folder, or in a folder the login shell's PATH names by now.
// Either folder joins PATH, so the agents started afterwards find it too.
TEST(ClaudeInstalled, FindsACliInstalledByHandWhileTheProgramRuns) {
  testing::ScopedHome home;
  ScriptsOnPath scripts(true);
  scripts.add("which", "IFS=:; for d in $PATH; do [ -x \"$d/$1\" ] && exit 0; done; exit 1\n");
  platform::login_path::remember_probe({});
  EXPECT_FALSE(check_claude_installed());

  testing::write_file(home.path() / ".local/bin/claude", "#!/bin/sh\n");
  fs::permissions(home.path() / ".local/bin/claude", fs::perms::owner_all);
  EXPECT_TRUE(check_claude_installed()) << "installed by the vendor's script into ~/.local/bin";
  EXPECT_EQ(std::string(std::getenv("PATH")), (home.path() / ".local/bin").string() + ":" + scripts.bin().string());
  fs::remove(home.path() / ".local/bin/claude");

  testing::TempDir later;
  platform::login_path::remember_probe([&] { return std::optional<std::string>((later / "bin").string()); });
  EXPECT_FALSE(check_claude_installed());
  testing::write_file(later / "bin/claude", "#!/bin/sh\n");
  fs::permissions(later / "bin/claude", fs::perms::owner_all);
  EXPECT_TRUE(check_claude_installed()) << "put on the login shell's PATH";
  platform::login_path::remember_probe({});
}

class SignInProbe : public ::testing::Test {
 protected:
  // A probe whose behaviour the test chooses; it refuses any other argument list.
  void probe_does(const std::string& body) {
    scripts.add("claude", "[ \"$*\" = \"-p ping --output-format text --max-turns 1\" ] || exit 99\n"
                          "pwd > '" + (scripts.scratch() / "cwd").string() + "'\n" + body);
  }
  fs::path recorded_cwd() { return util::trim_copy(testing::read_file(scripts.scratch() / "cwd")); }

  ScriptsOnPath scripts;
};

TEST_F(SignInProbe, ReasonsComeFromTheExitStatusAndBothStreams) {
  struct Case {
    std::string body;
    bool authenticated;
    const char* reason;
    std::optional<std::string> detail;
  };
  for (const Case& c : std::vector<Case>{
           {"echo 'Please run /login'; exit 0\n", true, "ok", std::nullopt},
           {"echo 'Please RUN /login'; exit 1\n", false, "unauthenticated", "Please RUN /login"},
           {"echo 'Invalid API key' >&2; exit 1\n", false, "unauthenticated", "Invalid API key"},
           {"echo 'HTTP 4015' >&2; exit 1\n", false, "unauthenticated", "HTTP 4015"},
           {"exit 1\n", false, "unknown", ""},
           {"echo out; echo err >&2; exit 3\n", false, "unknown", "out\n\nerr"},
           {"printf '\\377 sign in'; echo plain >&2; exit 1\n", false, "unknown", "plain"},
       }) {
    probe_does(c.body);
    auto check = probe_claude_auth(scripts.scratch());
    EXPECT_EQ(check.authenticated, c.authenticated) << c.body;
    EXPECT_EQ(check.reason, c.reason) << c.body;
    EXPECT_EQ(check.detail, c.detail) << c.body;
  }
  EXPECT_EQ(fs::canonical(recorded_cwd()), fs::canonical(scripts.scratch()));
  probe_does("exit 0\n");
  EXPECT_TRUE(probe_claude_auth("").authenticated);
  EXPECT_EQ(fs::canonical(recorded_cwd()), fs::canonical(fs::current_path())) << "an empty path means \".\"";
}

TEST_F(SignInProbe, AMegabyteOfOutputIsReadNotMistakenForATimeOut) {
  probe_does("head -c 1048576 /dev/zero | tr '\\0' a; echo ' Please run /login' >&2; exit 1\n");
  auto check = probe_claude_auth(scripts.scratch(), std::chrono::seconds(120));
  EXPECT_EQ(check.reason, "unauthenticated");
  ASSERT_TRUE(check.detail);
  EXPECT_EQ(*check.detail, "\xE2\x80\xA6" + std::string(381, 'a') + "\n Please run /login");
}

TEST_F(SignInProbe, AProbeThatNeverReturnsIsEndedWithEverythingItStarted) {
  const fs::path pid_file = scripts.scratch() / "helper.pid";
  probe_does("sleep 1000 & echo $! > '" + pid_file.string() + "'\nexec sleep 1000\n");
  const auto start = std::chrono::steady_clock::now();
  auto check = probe_claude_auth(scripts.scratch(), std::chrono::milliseconds(300));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(check.to_json().dump(),
            R"({"authenticated":false,"reason":"timeout","detail":"claude -p ping did not return within 60 seconds"})");
  const int helper = std::stoi(testing::read_file(pid_file));
  EXPECT_TRUE(testing::eventually([&] { return ::kill(helper, 0) != 0; })) << "the probe's helper outlived it";
}

TEST_F(SignInProbe, ACliThatCannotStartIsReported) {
  ScriptsOnPath empty(true);
  auto check = probe_claude_auth(scripts.scratch());
  EXPECT_FALSE(check.authenticated);
  EXPECT_EQ(check.reason, "spawn_failed");
  EXPECT_EQ(check.detail, "Failed to launch claude: No such file or directory");
}

TEST(TruncateTail, KeepsTheEndAndNeverSplitsACharacter) {
  EXPECT_EQ(truncate_tail("  " + std::string(400, 'x') + "\n"), std::string(400, 'x'));
  EXPECT_EQ(truncate_tail(std::string(401, 'x')), "\xE2\x80\xA6" + std::string(400, 'x'));
  EXPECT_EQ(truncate_tail("head" + std::string(399, 'x') + "tail"), "\xE2\x80\xA6" + std::string(396, 'x') + "tail");
  // The 400th byte from the end is the middle byte of a three-byte character: the cut moves on.
  const std::string text = "\xE2\x82\xAC" + std::string(399, 'y');
  EXPECT_EQ(truncate_tail("z" + text), "\xE2\x80\xA6" + std::string(399, 'y'));
  EXPECT_TRUE(util::is_valid_utf8(truncate_tail("z" + text)));
}

}  // namespace
}  // namespace quorvel::insight
