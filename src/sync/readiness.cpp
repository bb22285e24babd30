/*
 * Probes, by running git itself, how far a project gets towards publishing: git's version, the URL
 * of `origin`, a listing of the remote's heads and a dry-run push. run_readiness_probes_with_base
 * chains the four and turns what follows a failure into a skip, so the push result decides the
 * whole report. The two remote probes go through run_with_timeout, which reduces a git run to
 * success, failure with error text, timeout or no start. That text is then lower-cased and
 * searched for known phrases, to tell missing credentials, denied writes and an unreachable host
 * apart.
 */
#include "sync/readiness.hpp"

#include <cctype>

#include "platform/process.hpp"
#include "util/alongside.hpp"
#include "util/redact.hpp"
#include "util/utf8.hpp"
#include "worktree/git.hpp"
#include "worktree/paths.hpp"

namespace quorvel::sync::readiness {

namespace fs = std::filesystem;
using state::CheckResult;
using state::ReadinessReason;
using state::ReadinessReport;

namespace {

constexpr std::uint32_t kMinMajor = 2;
constexpr std::uint32_t kMinMinor = 20;

// The cast matters for bytes above 0x7F, as in UTF-8 text: std::isalnum is undefined for a
// negative char.
bool is_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// Whether `code` stands in the text as a word of its own: a whitespace-separated token that is
// the code once punctuation around it is stripped ("error: 403", "(401)"), so that a repository
// named "team-403" or an address holding "401" does not count.
bool has_status_code(std::string_view text, std::string_view code) {
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t end = i;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
    // Whitespace at the end of the text yields one last empty token, which equals no code.
    std::string_view token = text.substr(i, end - i);
    while (!token.empty() && !is_alnum(token.front())) token.remove_prefix(1);
    while (!token.empty() && !is_alnum(token.back())) token.remove_suffix(1);
    if (token == code) return true;
    i = end;
  }
  return false;
}

// `lower` must already be lower-case, and so must the needles. Plain phrases match anywhere in the
// text; the two HTTP codes go through has_status_code instead.
bool contains_any(std::string_view lower, std::initializer_list<std::string_view> needles) {
  for (auto n : needles) {
    if (n == "401" || n == "403") {
      if (has_status_code(lower, n)) return true;
    } else if (lower.find(n) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

// The first line of a text without its line ending; none when the text is empty.
std::optional<std::string> first_line(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string_view line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line);
}

// Reads the digits at the front and ignores the rest: "5 (Apple" gives 5, "rc1" gives none. The
// range check after each digit keeps the value within 32 bits before the next multiplication, so
// the 64-bit sum cannot overflow however long the piece is.
std::optional<std::uint32_t> leading_number(std::string_view piece) {
  std::uint64_t value = 0;
  std::size_t digits = 0;
  while (digits < piece.size() && piece[digits] >= '0' && piece[digits] <= '9') {
    value = value * 10 + static_cast<std::uint64_t>(piece[digits] - '0');
    if (value > 0xFFFFFFFFull) return std::nullopt;
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// Fails only when git does not run or reports a version known to be too old. Empty output or an
// unreadable version passes, so an unusual version string does not block the later checks.
CheckResult probe_git_present() {
  platform::ProcessSpec spec;
  spec.program = "git";
  spec.args = {"--version"};
  auto out = platform::run_process(spec);
  if (!out || !out->success())
    return CheckResult::fail({ReadinessReason::Kind::GitNotInstalled, {}, {}},
                             "Install git with your package manager (`sudo apt install git` on Debian or Ubuntu, "
                             "`sudo dnf install git` on Fedora), or download it from https://git-scm.com/download/linux");
  auto line = first_line(util::lossy_utf8(out->out));
  if (!line) return CheckResult::pass();
  GitVersion v = parse_git_version(*line);
  if (!v.major) return CheckResult::pass();
  // The minor number counts only when the major one equals the minimum: 2.19.4 fails because 19 is
  // below 20, while 3.0.0 passes through the second arm. The patch number plays no part and is
  // only shown in the reason.
  if ((*v.major == kMinMajor && v.minor >= kMinMinor) || *v.major > kMinMajor) return CheckResult::pass();
  const std::string minimum = std::to_string(kMinMajor) + "." + std::to_string(kMinMinor) + ".0";
  return CheckResult::fail(
      {ReadinessReason::Kind::GitVersionTooOld,
       std::to_string(*v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch), minimum},
      "Update git to at least " + minimum + " \xE2\x80\x94 your shell reports a version below the supported minimum.");
}

// Reads git's configuration only and contacts no remote, hence no deadline. A failed command and a
// blank URL give the same reason kind, with different advice.
CheckResult probe_remote_configured(const fs::path& repo) {
  auto out = worktree::git(repo, {"remote", "get-url", "origin"});
  if (!out || !out->success())
    return CheckResult::fail({ReadinessReason::Kind::NoRemoteConfigured, {}, {}},
                             "This project has no `origin` remote configured. Connect it to a remote repository "
                             "(GitHub, GitLab, Bitbucket, self-hosted, etc.), or continue offline to work locally.");
  if (util::trim(util::lossy_utf8(out->out)).empty())
    return CheckResult::fail({ReadinessReason::Kind::NoRemoteConfigured, {}, {}},
                             "Add an `origin` remote so quorvel can sync. Connect this project to a remote repository "
                             "(GitHub, GitLab, Bitbucket, self-hosted, etc.) or run `git remote add origin <url>` "
                             "from the project root.");
  return CheckResult::pass();
}

// A failure git reports when the remote's host cannot be reached at all.
bool is_network_failure(std::string_view lower) {
  return contains_any(lower, {"could not resolve host", "temporary failure in name resolution", "connection refused",
                              "network is unreachable", "no route to host", "connection timed out",
                              "operation timed out"});
}

// Sets the flag that separates a remote that gave no answer from one that refused: in
// probe_auth_available both carry the reason AuthMissing.
CheckResult unreached(CheckResult result) {
  result.remote_unreached = true;
  return result;
}

// Listing the heads makes git connect and read without fetching objects. A pass therefore shows
// read access only; write access is left to probe_push_allowed.
CheckResult probe_auth_available(const fs::path& repo, std::chrono::milliseconds deadline) {
  const ReadinessReason auth{ReadinessReason::Kind::AuthMissing, {}, {}};
  TimedRun run = run_with_timeout(repo, {"ls-remote", "--heads", "origin"}, deadline);
  switch (run.kind) {
    case TimedRun::Kind::Success: return CheckResult::pass();
    case TimedRun::Kind::TimedOut:
      return unreached(CheckResult::fail(
          auth, "quorvel could not reach the remote within 5 seconds. Check your network connection or continue offline."));
    case TimedRun::Kind::SpawnFailed:
      return CheckResult::fail({ReadinessReason::Kind::Unknown, {}, {}},
                               "Could not run `git ls-remote`. Check git is on PATH.");
    case TimedRun::Kind::Failed: break;
  }
  const std::string lower = util::lower_ascii(run.error_output);
  // Credential phrases are looked for before network ones, so a text holding both gets the sign-in
  // advice and is not marked as unreached.
  if (contains_any(lower, {"authentication failed", "could not read username", "403", "401", "invalid credentials"}))
    return CheckResult::fail(auth,
                             "quorvel could not authenticate to the remote. Sign in through your git host (host CLI, "
                             "browser, or keychain \xE2\x80\x94 e.g. `gh auth login`, `glab auth login`) and re-run the "
                             "readiness check.");
  auto line = first_line(run.error_output);
  // The line is redacted because git's errors can quote the remote's URL, which may hold a user
  // name and a token. Only the message is cut to one line; the network test below searches the
  // whole text.
  CheckResult failed = CheckResult::fail(
      auth, "quorvel could not reach the remote: " +
                (line ? util::redact_credentials(*line) : std::string("(no detail captured)")) +
                ". Check your network or auth setup.");
  return is_network_failure(lower) ? unreached(std::move(failed)) : failed;
}

// Fails only for an error text that classify_push_stderr recognises. A timeout, a failed start or
// any other refusal is a skip with its reason, which still keeps the report from being OK, as that
// needs a pass.
CheckResult probe_push_allowed(const fs::path& repo, const std::optional<std::string>& branch,
                               std::chrono::milliseconds deadline) {
  if (!branch || branch->empty() || !worktree::is_safe_branch_name(repo, *branch))
    return CheckResult::skipped("no base branch known");
  // A dry run negotiates with the remote but updates no ref there. `--end-of-options` keeps the
  // refspec from being read as an option, and naming both sides pushes the branch to its own name.
  TimedRun run = run_with_timeout(repo, {"push", "--dry-run", "origin", "--end-of-options", *branch + ":" + *branch},
                                  deadline);
  switch (run.kind) {
    case TimedRun::Kind::Success: return CheckResult::pass();
    case TimedRun::Kind::TimedOut: return CheckResult::skipped("push --dry-run timed out");
    case TimedRun::Kind::SpawnFailed: return CheckResult::skipped("git push --dry-run could not be spawned");
    case TimedRun::Kind::Failed: break;
  }
  const std::string detail = util::redact_credentials(first_line(run.error_output).value_or("push dry-run failed"));
  // Classifies the full output, not `detail`: git may print the telling phrase after the first
  // line.
  switch (classify_push_stderr(run.error_output)) {
    case PushErrorClass::PermissionDenied:
      return CheckResult::fail({ReadinessReason::Kind::PushDenied, {}, {}},
                               "You can read the remote but pushes are denied. Ask a repository admin for write "
                               "access, or point quorvel at a repository where you have push permission.",
                               detail);
    case PushErrorClass::AuthFailure:
      return CheckResult::fail({ReadinessReason::Kind::PushAuthMissing, {}, {}},
                               "quorvel can't publish to GitHub yet \xE2\x80\x94 no usable credentials were found. Set "
                               "up any one of: sign in to the GitHub CLI (`gh auth login`), add an SSH key for this "
                               "remote, or configure a credential helper or token. Then re-run the checks.",
                               detail);
    case PushErrorClass::Neither: break;
  }
  return CheckResult::skipped(detail);
}

}  // namespace

std::string iso_seconds(util::SysTime t) { return util::format_seconds(t); }

std::string now_iso() { return iso_seconds(util::now()); }

// For "git version 2.39.5 (Apple Git-154)" the prefix goes first, then the pieces are "2", "39"
// and "5 (Apple Git-154)", read as 2, 39 and 5. Text after a third dot is dropped. A missing or
// unreadable minor or patch counts as 0, but an unreadable major stays none, which marks the
// version as unknown.
GitVersion parse_git_version(std::string_view line) {
  constexpr std::string_view kPrefix = "git version ";
  if (line.size() >= 12 && line.starts_with(kPrefix)) line.remove_prefix(kPrefix.size());
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (pieces.size() < 3) {
    std::size_t dot = line.find('.', start);
    pieces.push_back(line.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  GitVersion v;
  v.major = leading_number(pieces[0]);
  if (pieces.size() > 1) v.minor = leading_number(pieces[1]).value_or(0);
  if (pieces.size() > 2) v.patch = leading_number(pieces[2]).value_or(0);
  return v;
}

TimedRun run_with_timeout(const fs::path& repo, std::vector<std::string> args, std::chrono::milliseconds deadline) {
  auto out = worktree::git(repo, std::move(args), {.reach = worktree::Reach::Remote, .remote_timeout = deadline});
  if (!out) return {TimedRun::Kind::SpawnFailed, {}};
  // The timeout is tested before the exit status, so a run ended at the deadline is not reported
  // as an ordinary failure.
  if (out->timed_out) return {TimedRun::Kind::TimedOut, {}};
  if (out->success()) return {TimedRun::Kind::Success, {}};
  // Error output that is not UTF-8 becomes empty. It then classifies as Neither, and the probes
  // fall back to their fixed detail texts.
  std::string err = util::is_valid_utf8(out->err) ? util::trim_copy(out->err) : std::string();
  return {TimedRun::Kind::Failed, std::move(err)};
}

// The order decides mixed texts: "denied to alice ... error: 403" holds a phrase from both lists
// and comes out as PermissionDenied, since the credentials were accepted and only the write was
// refused. Empty text gives Neither.
PushErrorClass classify_push_stderr(std::string_view text) {
  const std::string lower = util::lower_ascii(text);
  if (contains_any(lower, {"denied to", "not allowed to push", "read-only", "protected branch"}))
    return PushErrorClass::PermissionDenied;
  if (contains_any(lower, {"permission denied (publickey)", "could not read username", "terminal prompts disabled",
                           "authentication failed", "invalid credentials", "403", "401", "gh: command not found",
                           "command not found"}))
    return PushErrorClass::AuthFailure;
  return PushErrorClass::Neither;
}

ReadinessReport run_readiness_probes_with_base(const fs::path& repo, const std::optional<std::string>& branch,
                                               const ProbeOptions& options) {
  // Each check counts only once the one before it passed, but none of their git runs depends on
  // another's: the origin's URL is read while git's version is, and the push is tried while the
  // remote is reached. What an earlier failure makes moot is thrown away unread, so the report is
  // the one the checks one after another would give, in the time of the slower of each pair.
  ReadinessReport report;
  auto remote = util::alongside([&repo] { return probe_remote_configured(repo); });
  report.git_present = probe_git_present();
  CheckResult remote_configured = remote.get();
  if (report.git_present.failed()) {
    report.remote_configured = CheckResult::skipped("git not available");
    report.auth_available = CheckResult::skipped("no remote configured");
    report.push_allowed = CheckResult::skipped("auth not available");
  } else {
    report.remote_configured = std::move(remote_configured);
    if (report.remote_configured.failed()) {
      report.auth_available = CheckResult::skipped("no remote configured");
      report.push_allowed = CheckResult::skipped("auth not available");
    } else {
      // The lambda borrows `repo`, `branch` and `options`, so its result is collected below even
      // when the authentication check failed and the result is dropped.
      auto push = util::alongside([&] { return probe_push_allowed(repo, branch, options.deadline); });
      report.auth_available = probe_auth_available(repo, options.deadline);
      CheckResult push_allowed = push.get();
      report.push_allowed = report.auth_available.failed() ? CheckResult::skipped("auth not available")
                                                           : std::move(push_allowed);
    }
  }
  // Testing the last check is enough: the push result is kept only when the three before it did
  // not fail. With no usable branch the push is skipped, so the report is not OK even if the rest
  // passed.
  report.overall_ok = report.push_allowed.kind == CheckResult::Kind::Pass;
  // Stamped after the probes have finished, so it gives the end of the run, not its start.
  report.checked_at = iso_seconds(options.now ? options.now() : util::now());
  return report;
}

}  // namespace quorvel::sync::readiness
