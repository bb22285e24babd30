/*
 * Checks how a tracker's name, an issue id and a URL become a command line for gh, glab, linear or
 * jira, and how that program's output reaches the agent. URL parsing and the id check are called
 * directly. The rest goes through fetch_external_issue_core against shell scripts that a fixture
 * puts first on PATH, so a test writes its scripts before it fetches. Bad arguments come back as
 * an error, while a program that is missing, fails or runs too long gives a successful result
 * whose text says what happened.
 */
#include "mcp/tools/external_issue/external_issue.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "support/fixtures.hpp"

namespace quorvel::mcp::tools {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

TEST(ExternalIssueUrls, RepositoryAndProjectPaths) {
  struct Case {
    const char* url;
    std::optional<std::string> github;
    std::optional<std::string> gitlab;
  };
  const Case cases[] = {
      {"https://github.com/acme/widgets/issues/42", "acme/widgets", std::nullopt},
      {"https://github.com/acme/widgets", "acme/widgets", std::nullopt},
      {"https://http://github.com/acme/widgets.git", "acme/widgets.git", std::nullopt},
      {"http://https://github.com/acme/widgets", std::nullopt, std::nullopt},
      {"github.com/acme/", "acme/", std::nullopt},
      {"https://github.com/acme", std::nullopt, std::nullopt},
      {"https://gitlab.example.org/group/sub/project/-/issues/7", std::nullopt, "group/sub/project"},
      {"https://gitlab.com/group/project/-/merge_requests/7", std::nullopt, std::nullopt},
      {"gitlab.com", std::nullopt, std::nullopt},
      {"https://www.github.com/acme/widgets", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extract_github_repo(c.url), c.github) << c.url;
    EXPECT_EQ(extract_gitlab_project(c.url), c.gitlab) << c.url;
  }
}

TEST(ExternalIssueIds, IdsThatCouldChangeTheCommandAreRefused) {
  // The last id is "été" in UTF-8: letters outside ASCII pass, and so does a hyphen that is not
  // the first character.
  for (const char* good : {"42", "QRV-143", "CALCITE-7454", "#42", "a-b", "\xC3\xA9t\xC3\xA9"}) {
    EXPECT_TRUE(is_safe_source_id(good)) << good;
  }
  // A leading hyphen would make the tracker program read the id as an option. The multi-byte cases
  // are U+0085, U+00A0 and U+2028, so the check has to look at code points, not single bytes. The
  // literal before "42" is split because a hex escape would otherwise take in the digits that
  // follow it.
  for (const char* bad : {"-1", "--web", "4 2", "42\n", "4\t2", "4\x01", "4\x7F", "4\xC2\x85", "\xC2\xA0" "42",
                          "4\xE2\x80\xA8"}) {
    EXPECT_FALSE(is_safe_source_id(bad)) << ::testing::PrintToString(bad);
  }
  auto refused = fetch_external_issue_core(json{{"source_system", "jira"}, {"source_id", "--help"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Invalid source_id: it must not start with \"-\" or contain white space or control characters");
}

// Fake tracker programs on PATH for one test.
class FakeTrackers : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    // Copied into a string because the setenv below may invalidate the pointer that getenv
    // returned. The old directories stay behind the fake one, as the scripts still need cat and
    // sleep.
    old_path_ = path ? path : "";
    ::setenv("PATH", (dir_.path().string() + ":" + old_path_).c_str(), 1);
  }
  // PATH belongs to the whole process, so the fake programs would leak into later tests if it were
  // not put back.
  void TearDown() override { ::setenv("PATH", old_path_.c_str(), 1); }

  void script(const std::string& name, const std::string& body) {
    auto file = dir_.path() / name;
    testing::write_file(file, "#!/bin/sh\n" + body + "\n");
    ::chmod(file.c_str(), 0755);
  }

  Result<std::string> fetch(json args, std::chrono::milliseconds limit = 10s) {
    return fetch_external_issue_core(args, ExternalIssueOptions{limit});
  }

  testing::TempDir dir_;
  std::string old_path_;
};

// Prints its arguments, one per line, then what matters of its environment.
const char* kEcho = R"(printf '%s\n' "$@"; echo "prompt=$GIT_TERMINAL_PROMPT"; set -- $(cat /proc/$$/stat); echo "tty=$7")";

TEST_F(FakeTrackers, EachSystemRunsItsCommandLine) {
  // Each script prints its own name first, which proves which program ran. The arguments are
  // printed before "set --" replaces them with the fields of /proc/PID/stat, where the seventh is
  // the controlling terminal and 0 means none.
  for (const char* program : {"gh", "glab", "linear", "jira"}) script(program, std::string("echo ") + program + "; " + kEcho);
  struct Case {
    json args;
    std::string expected;
  };
  // The linear row has a number as source_url, which does no harm because that system needs no
  // URL. In the jira row "$(reboot);x" must arrive unchanged as one argument, which shows that no
  // shell expands it on the way.
  const Case cases[] = {
      {{{"source_system", "github-issues"}, {"source_id", "42"}, {"source_url", "https://github.com/acme/w/issues/42"}},
       "Fetched github-issues issue 42:\n\ngh\nissue\nview\n42\n--repo\nacme/w\n--json\ntitle,body,labels,state\n"},
      {{{"source_system", "gitlab-issues"}, {"source_id", "7"}, {"source_url", "https://gl.example/g/p/-/issues/7"}},
       "Fetched gitlab-issues issue 7:\n\nglab\nissue\nview\n7\n--repo\ng/p\n"},
      {{{"source_system", "linear"}, {"source_id", "QRV-143"}, {"source_url", 5}},
       "Fetched linear issue QRV-143:\n\nlinear\nissue\ndescribe\nQRV-143\n"},
      {{{"source_system", "jira"}, {"source_id", "$(reboot);x"}},
       "Fetched jira issue $(reboot);x:\n\njira\nissue\nview\n$(reboot);x\n"},
  };
  for (const auto& c : cases) {
    auto text = fetch(c.args);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, c.expected + "prompt=0\ntty=0\n");
  }
}

TEST_F(FakeTrackers, ArgumentErrorsAreErrorsAndEverythingElseIsText) {
  EXPECT_EQ(fetch(json{{"source_id", "1"}}).error(), "Missing required argument: source_system");
  EXPECT_EQ(fetch(json{{"source_system", "jira"}, {"source_id", 1}}).error(), "Missing required argument: source_id");
  EXPECT_EQ(fetch(json{{"source_system", "github-issues"}, {"source_id", "1"}}).error(),
            "source_url is required for github-issues (to extract org/repo)");
  EXPECT_EQ(fetch(json{{"source_system", "github-issues"}, {"source_id", "1"}, {"source_url", "https://github.com/acme"}})
                .error(),
            "source_url is required for github-issues (to extract org/repo)");
  EXPECT_EQ(
      fetch(json{{"source_system", "gitlab-issues"}, {"source_id", "1"}, {"source_url", "https://gl/g/p/-/merge_requests/1"}})
          .error(),
      "source_url is required for gitlab-issues (to extract group/project)");

  const std::string advice = "\n\nThe CLI may not be installed or authenticated. Ask the builder to provide the issue details.";
  // System names are matched by exact case. An unknown one is reported as text with the advice,
  // unlike the argument errors above.
  EXPECT_EQ(*fetch(json{{"source_system", "GitHub-Issues"}, {"source_id", "1"}}),
            "Failed to fetch GitHub-Issues issue 1: Unsupported source system: GitHub-Issues" + advice);
  ::setenv("PATH", dir_.path().c_str(), 1);  // no jira anywhere
  EXPECT_EQ(*fetch(json{{"source_system", "jira"}, {"source_id", "Q-1"}}),
            "Failed to fetch jira issue Q-1: `jira` not found or failed to execute: No such file or directory" + advice);
}

TEST_F(FakeTrackers, FailedRunsReportExitAndStandardError) {
  // The shell's printf turns \377 into the byte 0xFF, which is never valid in UTF-8. The reply
  // must hold U+FFFD in its place.
  script("linear", "echo 'not logged in' >&2; printf 'bad \\377 byte' >&2; exit 4");
  // The script kills itself, so there is a signal to report instead of an exit status, and
  // standard error is empty.
  script("jira", "kill -9 $$");
  const std::string advice = "\n\nThe CLI may not be installed or authenticated. Ask the builder to provide the issue details.";
  EXPECT_EQ(*fetch(json{{"source_system", "linear"}, {"source_id", "Q-1"}}),
            "Failed to fetch linear issue Q-1: `linear` failed (exit exit status: 4): not logged in\nbad \xEF\xBF\xBD byte" +
                advice);
  EXPECT_EQ(*fetch(json{{"source_system", "jira"}, {"source_id", "Q-2"}}),
            "Failed to fetch jira issue Q-2: `jira` failed (exit signal: 9 (SIGKILL)): " + advice);
}

bool running(pid_t pid) {
  // A zombie counts as gone: only a live process would still be doing work.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The program's name stands in parentheses and may contain some itself, so the search runs from
  // the end. In "123 (sleep) S" the bracket is at 10 and the state letter at 12.
  auto close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] != 'Z';
}

TEST_F(FakeTrackers, TimeLimitStopsTheWholeProgramGroup) {
  // Two processes are left sleeping: the script and a background child whose pid goes into a file.
  // Killing the script alone would leave the child running.
  script("gh", "sleep 300 & echo $! > " + (dir_.path() / "child").string() + "; sleep 300");
  auto start = std::chrono::steady_clock::now();
  auto text = fetch(json{{"source_system", "github-issues"}, {"source_id", "9"}, {"source_url", "github.com/a/b"}}, 300ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "Failed to fetch github-issues issue 9: `gh` timed out after 0.3 seconds\n\nThe CLI may not be installed or "
            "authenticated. Ask the builder to provide the issue details.");
  pid_t child = std::atoi(testing::read_file(dir_.path() / "child").c_str());
  // An empty file gives 0 from atoi, so this stops the test before it looks up a pid that was
  // never written.
  ASSERT_GT(child, 1);
  EXPECT_FALSE(running(child));
}

}  // namespace
}  // namespace quorvel::mcp::tools
