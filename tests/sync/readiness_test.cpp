/*
 * Checks how a repository is found ready to sync: git is new enough, an origin is set, the remote
 * answers with the credentials at hand, and a dry-run push is accepted. The first tests hand text
 * straight to the parsers for versions, push errors and timestamps. The others run the probes
 * whole through one fixture helper, often with a shell script answering in git's place, and
 * compare the report. A failed check makes the later ones that depend on it skipped, with a reason
 * that names the link before. Some tests go on to turn the report into the sync's offline mode.
 */
#include "sync/readiness.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"
#include "sync/status.hpp"
#include "sync/sync_fixture.hpp"

namespace {

using namespace quorvel::sync::readiness;
using quorvel::sync::state::CheckResult;
using quorvel::sync::state::OfflineReason;
using quorvel::sync::state::ReadinessReason;
using Mode = quorvel::sync::state::SyncMode;

// Only the major number can be absent. A missing minor or patch reads as 0, so "1.9" becomes
// 1.9.0, and an unreadable major does not stop the parsing: "v2.40" has no major but still gives
// minor 40.
TEST(GitVersion, ReadsTheVersionLine) {
  struct Row {
    const char* line;
    std::optional<std::uint32_t> major;
    std::uint32_t minor, patch;
  };
  const Row rows[] = {
      {"git version 2.39.5 (Apple Git-154)", 2, 39, 5},
      {"git version 2.19.1", 2, 19, 1},
      {"git version 1.9", 1, 9, 0},
      {"git version 3.0", 3, 0, 0},
      {"git version v2.40", std::nullopt, 40, 0},   // a number that begins with letters: unreadable
      {"2.45.1.windows.1", 2, 45, 1},
      {"git version 99999999999.1", std::nullopt, 1, 0},  // overflows 32 bits
  };
  for (const auto& r : rows) {
    GitVersion v = parse_git_version(r.line);
    EXPECT_EQ(v.major, r.major) << r.line;
    EXPECT_EQ(v.minor, r.minor) << r.line;
    EXPECT_EQ(v.patch, r.patch) << r.line;
  }
}

// The order of the tests on the text matters: a permission phrase wins over an authentication
// phrase in the same message. A phrase in capitals is still recognised. "Permission denied
// (publickey)" counts as an authentication failure although it holds the word "denied", because
// there the key was refused and not the account's right to push.
TEST(PushErrors, AreSortedIntoHardFailuresByWholePhrases) {
  struct Row {
    const char* text;
    PushErrorClass expected;
  };
  const Row rows[] = {
      {"remote: Permission to o/r.git denied to alice.", PushErrorClass::PermissionDenied},
      {"ERROR: You are NOT ALLOWED TO PUSH code", PushErrorClass::PermissionDenied},
      {"denied to x; Authentication failed", PushErrorClass::PermissionDenied},  // permission first
      {"GH006: Protected branch update failed", PushErrorClass::PermissionDenied},
      {"git@host: Permission denied (publickey).", PushErrorClass::AuthFailure},
      {"fatal: could not read Username for 'https://h': terminal prompts disabled", PushErrorClass::AuthFailure},
      {"The requested URL returned error: 403", PushErrorClass::AuthFailure},
      {"HTTP 401 Unauthorized", PushErrorClass::AuthFailure},
      {"error (401): denied", PushErrorClass::AuthFailure},
      // Status codes inside an address or a repository name are not status codes.
      {"fatal: repository 'https://h/team-403/app.git/' not found", PushErrorClass::Neither},
      {"To https://h/o/r401.git ! [rejected] main -> main (fetch first)", PushErrorClass::Neither},
      {"fatal: unable to access 'https://h:4013/r/': Could not resolve host", PushErrorClass::Neither},
      {"", PushErrorClass::Neither},
  };
  for (const auto& r : rows) EXPECT_EQ(classify_push_stderr(r.text), r.expected) << r.text;
}

// 10:30:00.75 at +01:00 is 09:30:00.75 in UTC. The fraction is dropped and not rounded, which
// would have given 09:30:01.
TEST(Timestamps, AreWholeSecondsUtc) {
  EXPECT_EQ(iso_seconds(*quorvel::util::parse_rfc3339("2025-03-01T10:30:00.75+01:00")), "2025-03-01T09:30:00Z");
}

class ReadinessProbes : public quorvel::testing::SyncRepoTest {
 protected:
  // The default arguments describe the ordinary case, so a test passes only what it varies. An
  // absent branch is a case of its own, which is why the parameter is optional.
  quorvel::sync::state::ReadinessReport probe(std::optional<std::string> branch = "main",
                                              std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
    // The clock that stamps the report is fixed, so that checked_at can be compared as text. The
    // deadline does not depend on it: a silent remote is still cut off while this clock stands
    // still.
    return run_readiness_probes_with_base(repo, branch, {deadline, [] { return quorvel::testing::kFixedNow; }});
  }
};

TEST_F(ReadinessProbes, AllPassAgainstAReachableOrigin) {
  add_origin();
  auto r = probe();
  EXPECT_TRUE(r.overall_ok);
  EXPECT_EQ(r.checked_at, "2025-03-01T09:30:00Z");
  EXPECT_EQ(r.push_allowed, CheckResult::pass());
}

// Each fake git run below waits for its neighbour to have started: checks run one after another
// would each wait out the 10 s and fail, since git's version and the origin's URL are read at
// once, and the push is tried while the remote is reached.
TEST_F(ReadinessProbes, NeighbouringChecksRunTogetherAndReportAsBefore) {
  // The script ties the calls into two pairs: --version waits for the mark of "remote", and
  // ls-remote waits for the mark of "push". Either wait ends early only if the other call of its
  // pair starts while this one is still running.
  add_origin();
  const std::string marks = quorvel::testing::quote(root.path());
  // Inside the shell function $1 is the name of the mark and not git's subcommand. The loop makes
  // at most 100 rounds of 0.1 s, about 10 s, and then gives up. The test for the file after the
  // loop is what tells a mark that came from a wait that ran out.
  const std::string wait_for = "i=0; while [ ! -e " + marks + "/$1 ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done; ";
  // A wait that runs out turns into a failed check: --version then prints 1.0, which is below the
  // supported minimum, and ls-remote exits with 128. So a sequential run shows in the results as
  // well as in the time.
  fake_git("started() { : >" + marks + "/\"$1\"; }\nawaits() { " + wait_for + "[ -e " + marks + "/$1 ]; }\n" +
           R"(case "$1" in
  --version) awaits remote || { echo "git version 1.0"; exit 0; } ;;
  remote) started remote ;;
  ls-remote) awaits push || exit 128 ;;
  push) started push ;;
esac)");
  const auto started = std::chrono::steady_clock::now();
  auto r = probe();
  // One wait that runs out takes about 10 s, so a run below 8 s shows that neither pair had to
  // give up, with room left for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
  EXPECT_EQ(r.git_present, CheckResult::pass());
  EXPECT_EQ(r.remote_configured, CheckResult::pass());
  EXPECT_EQ(r.auth_available, CheckResult::pass());
  EXPECT_EQ(r.push_allowed, CheckResult::pass());
  EXPECT_TRUE(r.overall_ok);
}

// A push tried beside a remote that cannot be reached is not reported: the push check is skipped
// as before.
TEST_F(ReadinessProbes, APushTriedBesideAFailedRemoteIsNotReported) {
  add_origin();
  // The fake push succeeds on purpose. If its result leaked into the report, push_allowed would
  // read as passed instead of skipped.
  fake_git(R"(if [ "$1" = ls-remote ]; then echo 'fatal: Authentication failed' >&2; exit 128; fi
if [ "$1" = push ]; then exit 0; fi)");
  auto r = probe();
  EXPECT_EQ(r.auth_available.reason.kind, ReadinessReason::Kind::AuthMissing);
  EXPECT_EQ(r.push_allowed, CheckResult::skipped("auth not available"));
  EXPECT_FALSE(r.overall_ok);
}

TEST_F(ReadinessProbes, WithoutABranchThePushCheckIsSkipped) {
  add_origin();
  // Three ways to have no usable branch: none given, a name that git would take for an option
  // because it begins with a dash, and an empty name.
  for (std::optional<std::string> branch : {std::optional<std::string>(), std::optional<std::string>("-x"),
                                            std::optional<std::string>("")}) {
    auto r = probe(branch);
    EXPECT_EQ(r.push_allowed, CheckResult::skipped("no base branch known"));
    // The push check was skipped and did not fail, yet the whole is not ok: a skipped check is not
    // counted as a passed one.
    EXPECT_FALSE(r.overall_ok);
    EXPECT_EQ(r.auth_available, CheckResult::pass());
  }
}

// There are two ways to lack an origin, with different advice: the remote does not exist, or it
// exists but its URL is blank. In the first case the skips form a chain, where the credentials
// check names the remote and the push check names the credentials.
TEST_F(ReadinessProbes, NoOriginFailsWithTheRightRemediationAndSkipsTheRest) {
  auto missing = probe();
  ASSERT_TRUE(missing.remote_configured.failed());
  EXPECT_EQ(missing.remote_configured.reason.kind, ReadinessReason::Kind::NoRemoteConfigured);
  EXPECT_TRUE(missing.remote_configured.remediation.starts_with("This project has no `origin` remote configured."));
  EXPECT_EQ(missing.auth_available, CheckResult::skipped("no remote configured"));
  EXPECT_EQ(missing.push_allowed, CheckResult::skipped("auth not available"));

  // A successful exit with an empty line stands for an origin without a URL, so the exit code
  // alone cannot settle whether the remote is configured.
  fake_git(R"(if [ "$1" = remote ] && [ "$2" = get-url ]; then echo; exit 0; fi)");
  auto empty = probe();
  EXPECT_TRUE(empty.remote_configured.remediation.starts_with("Add an `origin` remote so quorvel can sync."));
}

TEST_F(ReadinessProbes, MissingGitSkipsEverythingElse) {
  // PATH is narrowed to a single directory without a git, so the program cannot be started at all.
  // That is a different failure from a git that runs and reports an old version.
  quorvel::testing::ScopedEnv path("PATH", (root.path() / "empty").string());
  auto r = probe();
  EXPECT_EQ(r.git_present.reason.kind, ReadinessReason::Kind::GitNotInstalled);
  // The hint is for this system's package managers, not another system's.
  EXPECT_EQ(r.git_present.remediation,
            "Install git with your package manager (`sudo apt install git` on Debian or Ubuntu, `sudo dnf install git` "
            "on Fedora), or download it from https://git-scm.com/download/linux");
  // Each skip names the check just before it and not the root cause: the credentials check says
  // "no remote configured" although it is git that is missing.
  EXPECT_EQ(r.remote_configured, CheckResult::skipped("git not available"));
  EXPECT_EQ(r.auth_available, CheckResult::skipped("no remote configured"));
  EXPECT_EQ(r.push_allowed, CheckResult::skipped("auth not available"));
  EXPECT_FALSE(r.overall_ok);
}

TEST_F(ReadinessProbes, AnOldGitIsReportedWithBothVersions) {
  fake_git(R"(if [ "$1" = --version ]; then echo "git version 2.19.1"; exit 0; fi)");
  auto r = probe();
  // The version found comes first and the required one second. 2.19.1 is too old because the
  // majors are equal and 19 is below 20; the patch number never comes into it.
  EXPECT_EQ(r.git_present.reason, (ReadinessReason{ReadinessReason::Kind::GitVersionTooOld, "2.19.1", "2.20.0"}));
  EXPECT_EQ(r.git_present.remediation,
            "Update git to at least 2.20.0 \xE2\x80\x94 your shell reports a version below the supported minimum.");
}

// Every failure here is reported as AuthMissing, so the reason's kind cannot tell a network fault
// from refused credentials. That difference travels in remote_unreached, and the offline mode is
// chosen from it.
TEST_F(ReadinessProbes, RemoteFailuresOfTheCredentialsCheck) {
  add_origin();
  struct Row {
    const char* script;  // what the fake `git ls-remote` does
    const char* remediation_start;
    bool unreached;  // the remote's host was never reached, so the credentials are not in question
  };
  // The rows also fix what the builder gets to read: a user name and password in the remote's URL
  // are redacted before the text goes into the advice, and a failure without any output gets a
  // placeholder instead of an empty gap.
  const Row rows[] = {
      {"echo 'fatal: AUTHENTICATION FAILED for x' >&2; exit 128", "quorvel could not authenticate to the remote.",
       false},
      {"echo \"fatal: unable to access 'https://bob:hunter2@h/r.git/': Could not resolve host: h\" >&2; exit 128",
       "quorvel could not reach the remote: fatal: unable to access 'https://<credentials-redacted>@h/r.git/': Could "
       "not resolve host: h. Check your network or auth setup.",
       true},
      {"echo 'ssh: Could not resolve hostname h: Temporary failure in name resolution' >&2; exit 128",
       "quorvel could not reach the remote: ssh: Could not resolve hostname h", true},
      {"echo 'ssh: connect to host h port 22: Connection refused' >&2; exit 128",
       "quorvel could not reach the remote: ssh: connect to host h port 22: Connection refused", true},
      {"echo \"fatal: unable to access 'https://h/r.git/': Failed to connect to h port 443: Network is unreachable\" "
       ">&2; exit 128",
       "quorvel could not reach the remote: fatal: unable to access", true},
      // A host that answers "not found" may be hiding a private repository from an unknown user.
      {"echo 'ERROR: Repository not found.' >&2; exit 128",
       "quorvel could not reach the remote: ERROR: Repository not found.", false},
      {"exit 128", "quorvel could not reach the remote: (no detail captured). Check your network or auth setup.",
       false},
  };
  for (const auto& r : rows) {
    fake_git(std::string("if [ \"$1\" = ls-remote ]; then ") + r.script + "; fi");
    auto report = probe();
    EXPECT_EQ(report.auth_available.reason.kind, ReadinessReason::Kind::AuthMissing) << r.script;
    // Only the beginning is compared, since several rows leave out the end of the advice.
    EXPECT_TRUE(report.auth_available.remediation.starts_with(r.remediation_start))
        << report.auth_available.remediation;
    EXPECT_EQ(report.auth_available.remote_unreached, r.unreached) << r.script;
    // The number given beside the report comes back in the mode unchanged; only the offline reason
    // depends on the row.
    EXPECT_EQ(quorvel::sync::orchestrator::mode_for_report(report, 2),
              Mode::offline(r.unreached ? OfflineReason::NetworkUnreachable : OfflineReason::AuthMissing, 2))
        << r.script;
    EXPECT_EQ(report.push_allowed, CheckResult::skipped("auth not available"));
    // Called by hand after each row, and by the framework once more when the test ends. It must
    // therefore bear repeated calls and leave the repository and its origin usable for the next
    // row.
    TearDown();
  }
}

TEST_F(ReadinessProbes, ASilentRemoteIsCutOffAtTheDeadline) {
  add_origin();
  fake_git(R"(if [ "$1" = ls-remote ]; then sleep 30; fi)");
  const auto started = std::chrono::steady_clock::now();
  auto r = probe("main", std::chrono::milliseconds(300));
  // The bound is far above the 300 ms deadline, to allow for slow machines, and far below the
  // script's 30 s sleep. Staying under it means the call was cut off and not waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(r.auth_available.remediation,
            "quorvel could not reach the remote within 5 seconds. Check your network connection or continue offline.");
  EXPECT_EQ(r.auth_available.reason.kind, ReadinessReason::Kind::AuthMissing);
  // A remote that never answered counts as a network problem in the mode, although the report's
  // kind is still AuthMissing.
  EXPECT_EQ(quorvel::sync::orchestrator::mode_for_report(r, 0), Mode::offline(OfflineReason::NetworkUnreachable, 0));
}

TEST_F(ReadinessProbes, RefusedDryRunPushes) {
  add_origin();
  struct Row {
    const char* stderr_text;
    CheckResult expected;
  };
  // Only a refusal for want of rights or credentials is a failure. Any other refusal says nothing
  // about the builder's access, so the check is skipped with git's own words as the reason, or
  // with a set text when there are none. The detail is the first line without its leading blanks:
  // the "fatal: unable to access" line after the permission message is dropped.
  const Row rows[] = {
      {"remote: Permission to o/r.git denied to bob.\nfatal: unable to access",
       CheckResult::fail({ReadinessReason::Kind::PushDenied, {}, {}},
                         "You can read the remote but pushes are denied. Ask a repository admin for write access, or "
                         "point quorvel at a repository where you have push permission.",
                         "remote: Permission to o/r.git denied to bob.")},
      {"fatal: could not read Username for 'https://h': terminal prompts disabled",
       CheckResult::fail({ReadinessReason::Kind::PushAuthMissing, {}, {}},
                         "quorvel can't publish to GitHub yet \xE2\x80\x94 no usable credentials were found. Set up "
                         "any one of: sign in to the GitHub CLI (`gh auth login`), add an SSH key for this remote, or "
                         "configure a credential helper or token. Then re-run the checks.",
                         "fatal: could not read Username for 'https://h': terminal prompts disabled")},
      {" ! [rejected]        main -> main (non-fast-forward)", CheckResult::skipped("! [rejected]        main -> main (non-fast-forward)")},
      {"", CheckResult::skipped("push dry-run failed")},
  };
  for (const auto& r : rows) {
    // The text goes through a file because some rows hold quotes and line breaks, which would need
    // escaping inside the script.
    quorvel::testing::write_file(root.path() / "push-err.txt", r.stderr_text);
    fake_git("if [ \"$1\" = push ]; then cat " + quorvel::testing::quote(root.path() / "push-err.txt") +
             " >&2; exit 1; fi");
    EXPECT_EQ(probe().push_allowed, r.expected) << r.stderr_text;
    TearDown();
  }
}

}  // namespace
