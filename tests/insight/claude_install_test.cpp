// Installing the agent CLI: the address must be https, the download is checked, the script runs
// by argument vector under a time limit, failures are judged by the installer's own words, and a
// success puts the install folders on PATH.

#include "insight/claude_install.hpp"

#include <gtest/gtest.h>

#include "insight/script_on_path.hpp"

namespace quorvel::insight {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

constexpr const char* kUrl = "https://installer.example/install.sh";
// The general failure messages quote this command, so its address has to change together with
// kUrl.
const std::string kCommand = "curl -fsSL https://installer.example/install.sh | bash";

// A fetch that hands out a fixed script and counts its calls.
struct FixedFetch {
  Result<std::string> script;
  // A pointer, because the call operator is const and the count still has to reach the test; the
  // int must outlive the fetch.
  int* calls;
  Result<std::string> operator()(const InstallerSource&) const {
    ++*calls;
    return script;
  }
};

// GoogleTest builds a new fixture for each test, so each starts with its own home, this short PATH
// and a count of zero.
class ClaudeInstall : public ::testing::Test {
 protected:
  Status install(const std::string& script, InstallerSource source = {kUrl}) {
    return install_claude_code(source, FixedFetch{script, &fetches});
  }
  // Reads the live environment, where a successful install leaves its change. PATH must be set,
  // since a string cannot be built from null.
  std::string path_now() { return std::getenv("PATH"); }

  testing::ScopedHome home;
  ScopedEnv path{"PATH", "/usr/bin:/bin"};
  int fetches = 0;
};

TEST_F(ClaudeInstall, ASuccessPutsTheExistingInstallFoldersInFrontOfPath) {
  fs::create_directories(home.path() / ".claude/bin");
  ScopedEnv with_local("PATH", (home.path() / ".local/bin").string() + ":/usr/bin:/bin");
  // The script itself creates ~/.claude/local, so that folder can only be found after the script
  // has run. ~/.local/bin is on PATH already and must not appear twice.
  ASSERT_TRUE(install("mkdir -p \"$HOME/.claude/local\"\n"));
  EXPECT_EQ(path_now(), (home.path() / ".claude/local").string() + ":" + (home.path() / ".claude/bin").string() + ":" +
                            (home.path() / ".local/bin").string() + ":/usr/bin:/bin");
  EXPECT_EQ(fetches, 1);
}

TEST_F(ClaudeInstall, WithoutHomeTheInstallStillSucceedsAndPathStays) {
  ScopedEnv no_home("HOME", std::nullopt);
  ASSERT_TRUE(install("exit 0\n"));
  EXPECT_EQ(path_now(), "/usr/bin:/bin");
}

TEST_F(ClaudeInstall, FailuresAreJudgedByTheInstallersOwnOutput) {
  // With an install folder in place, a PATH change after a failure would show; without it the PATH
  // check below could pass merely because there was nothing to add.
  fs::create_directories(home.path() / ".local/bin");
  struct Case {
    std::string script;
    std::string error;
  };
  // A stderr of spaces only counts as empty, so the third row shows "disk full" from stdout; with
  // no output at all the message has another wording.
  for (const Case& c : std::vector<Case>{
           {"echo 'bash: curl: command not found' >&2; exit 127\n",
            "curl is not installed on this machine. Install curl and try again."},
           {"echo 'curl: (6) Could not resolve host: downloads.example' >&2; exit 6\n",
            "Network error while downloading the installer. Check your connection and try again."},
           {"echo '   ' >&2; echo 'disk full'; exit 1\n",
            "Install failed:\ndisk full\n\nIf this keeps failing, run from your terminal:\n" + kCommand},
           {"exit 1\n", "Install failed with no output. You can run this in your terminal:\n\n" + kCommand},
       }) {
    auto done = install(c.script);
    ASSERT_FALSE(done) << c.script;
    EXPECT_EQ(done.error(), c.error);
    EXPECT_EQ(path_now(), "/usr/bin:/bin") << "a failed install leaves PATH alone";
  }
}

TEST_F(ClaudeInstall, TheDownloadIsRefusedUnlessHttpsAndMatchingItsChecksum) {
  auto plain = install("exit 0\n", InstallerSource{"http://installer.example/install.sh"});
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), "Install failed:\nthis build's installer address is not an https address\n\nIf this keeps "
                           "failing, run from your terminal:\ncurl -fsSL http://installer.example/install.sh | bash");
  // The address is checked before the fetch, so the counter has not moved.
  EXPECT_EQ(fetches, 0);

  // The script would create this file, so its absence shows that the checksum was compared before
  // anything ran.
  const std::string marker = (home.path() / "ran").string();
  InstallerSource pinned{kUrl, "0000000000000000000000000000000000000000000000000000000000000000"};
  auto mismatch = install("touch '" + marker + "'\n", pinned);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error(), "Install failed:\nthe downloaded installer does not match the checksum this build "
                              "expects\n\nIf this keeps failing, run from your terminal:\n" + kCommand);
  EXPECT_FALSE(fs::exists(marker)) << "an unchecked script never runs";

  // This digest belongs to the exact bytes of the script below, so changing that script, even its
  // newline, needs a new digest.
  pinned.sha256 = "28D3B9E880A77975493DC7E359144C0295A4F694CFE0AF4F928C22307BC5C320";
  EXPECT_TRUE(install("exit 0\n", pinned)) << "the checksum is compared without regard to letter case";
}

TEST_F(ClaudeInstall, ADownloadThatFailsIsANetworkErrorOrShowsTheCommand) {
  int calls = 0;
  // The fetch is passed directly because install() only hands out scripts that did download. The
  // unresolved host leads to the network message, while the 404 text is quoted together with the
  // command.
  auto offline = install_claude_code({kUrl}, FixedFetch{fail("HTTP request failed: Couldn't resolve host"), &calls});
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error(), "Network error while downloading the installer. Check your connection and try again.");
  auto missing = install_claude_code({kUrl}, FixedFetch{fail("HTTP 404 from the installer address"), &calls});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "Install failed:\nHTTP 404 from the installer address\n\nIf this keeps failing, run from your terminal:\n" +
                kCommand);
}

TEST_F(ClaudeInstall, AnInstallerThatHangsIsEndedAtItsTimeLimit) {
  InstallerSource source{kUrl};
  source.run_limit = std::chrono::milliseconds(300);
  const auto start = std::chrono::steady_clock::now();
  auto done = install("sleep 1000\n", source);
  // 20 seconds leaves a slow machine ample room over the 300 ms limit, yet is far below the
  // script's sleep of 1000 seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  ASSERT_FALSE(done);
  // The limit of 300 ms comes out as 0 in whole seconds.
  EXPECT_EQ(done.error(), "Install failed:\nthe installer did not finish within 0 seconds\n\nIf this keeps failing, "
                          "run from your terminal:\n" + kCommand);
}

}  // namespace
}  // namespace quorvel::insight
