/*
 * Checks how the builder's identity is found at startup and how a GitHub handle is found for a
 * repository. Startup reuses a recent cache, otherwise asks gh, then git, and finally settles for
 * "Local builder", caching the result. The handle lookup has a passive form that never starts gh
 * and an active form that asks it after the configured handle. Tests set up the sources in the
 * fixture's directories, pass the current time in where age matters, and compare both the result
 * and the files left behind.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "identity/identity.hpp"
#include "identity/identity_test_env.hpp"
#include "platform/shell/headless/headless_app.hpp"
#include "project/project_identity.hpp"
#include "state/app_state.hpp"
#include "util/time.hpp"

namespace fs = std::filesystem;
namespace identity = quorvel::identity;
namespace util = quorvel::util;
using namespace std::chrono_literals;
using quorvel::testing::IdentityEnv;

namespace {

// A complete answer from gh, with each of the four requested keys filled.
constexpr const char* kOcto =
    R"({"login":"octo","name":"Octo Cat","email":"octo@example.com","avatar_url":"https://a.example.com/o"})";

util::SysTime at(const char* text) { return *util::parse_rfc3339(text); }

// Builds a cache file on one line, with the login doubling as display name. The code under test
// writes with an indent, so an untouched file can be told from a rewritten one. The alias key is
// left out entirely when it is false.
std::string cached_file(const char* login, const char* resolved_at, bool aliased) {
  return std::string(R"({"source":"github","login":")") + login + R"(","display_name":")" + login +
         R"(","resolved_at":")" + resolved_at + "\"" + (aliased ? R"(,"posthog_aliased":true)" : "") + "}";
}

class StartupIdentity : public IdentityEnv {};

}  // namespace

TEST_F(StartupIdentity, CacheExactlyOneDayOldIsReusedOneNanosecondMoreIsNot) {
  fake_gh(kOcto);
  std::string cached = cached_file("old", "2026-03-01T10:00:00Z", false);
  write(identity_path(), cached);

  // The cache is from 10:00 the day before, so its age is exactly 24 hours and still counts as
  // fresh.
  auto fresh = identity::resolve_startup_identity(identity_path(), at("2026-03-02T10:00:00Z"));
  EXPECT_EQ(fresh.login, "old");
  EXPECT_FALSE(gh_ran());
  // Reuse must not rewrite the file, which would show as a change of layout.
  EXPECT_EQ(read(identity_path()), cached);

  // One nanosecond past the limit, so the comparison can't be rounding to seconds or milliseconds.
  auto stale = identity::resolve_startup_identity(identity_path(), at("2026-03-02T10:00:00.000000001Z"));
  EXPECT_TRUE(gh_ran());
  EXPECT_EQ(stale.login, "octo");
  EXPECT_EQ(stale.display_name, "Octo Cat");
  EXPECT_EQ(stale.avatar_url, "https://a.example.com/o");
  EXPECT_EQ(read(identity_path()), identity::to_file_json(stale).dump(2));
}

TEST_F(StartupIdentity, CacheFromTheFutureIsReused) {
  fake_gh(kOcto);
  write(identity_path(), cached_file("later", "2030-01-01T00:00:00Z", false));
  // The age is negative here, which counts as within the limit.
  EXPECT_EQ(identity::resolve_startup_identity(identity_path(), at("2026-01-01T00:00:00Z")).login, "later");
  EXPECT_FALSE(gh_ran());
}

// A cache resolved in 1700 is a very old one, not an overflow.
TEST_F(StartupIdentity, CacheFromLongAgoIsStale) {
  fake_gh(kOcto);
  write(identity_path(), cached_file("ancient", "1700-01-01T00:00:00Z", false));
  // From 1700 to 2026 is 326 years, more than the roughly 292 a signed 64-bit count of nanoseconds
  // can hold. A plain subtraction at that resolution would overflow and could make the age look
  // negative, and so fresh, as in the test above.
  EXPECT_EQ(identity::resolve_startup_identity(identity_path(), at("2026-01-01T00:00:00Z")).login, "octo");
  EXPECT_TRUE(gh_ran());
}

TEST_F(StartupIdentity, GhIsAskedWithoutPromptsAndItsAnswerShaped) {
  fake_gh(R"({"login":"octo","name":"","email":"","avatar_url":null})");
  auto id = identity::resolve_startup_identity(identity_path(), util::now());
  // The script joins its arguments with spaces, so this shows the command without quoting; the
  // newline comes from echo.
  EXPECT_EQ(read(root_ / "gh-args"), "api user --jq {login, name, email, avatar_url}\n");
  EXPECT_EQ(read(root_ / "gh-env"), "0");
  EXPECT_EQ(id.source, identity::IdentitySource::Github);
  // An empty name falls back to the login. An empty email and a null avatar are both treated as
  // absent rather than stored.
  EXPECT_EQ(id.display_name, "octo");
  EXPECT_FALSE(id.email);
  EXPECT_FALSE(id.avatar_url);
}

TEST_F(StartupIdentity, EmptyGhLoginFallsThroughToGit) {
  // Without a login the whole answer is dropped, so the name "Someone" must not turn up in the
  // result.
  fake_gh(R"({"login":"","name":"Someone"})");
  git_config("[user]\n\tname = Jo Doe\n\temail = jo@example.com\n");
  auto now = at("2026-05-05T05:05:05Z");
  auto id = identity::resolve_startup_identity(identity_path(), now);
  // The git user name fills both login and display name, although it need not be a valid GitHub
  // handle.
  EXPECT_EQ(read(identity_path()), "{\n  \"source\": \"git_config\",\n  \"login\": \"Jo Doe\",\n"
                                   "  \"display_name\": \"Jo Doe\",\n  \"email\": \"jo@example.com\",\n"
                                   "  \"resolved_at\": \"2026-05-05T05:05:05Z\"\n}");
  EXPECT_EQ(id.source, identity::IdentitySource::GitConfig);
}

TEST_F(StartupIdentity, GitEmailAloneNamesTheBuilder) {
  // Output that isn't JSON counts as no answer and the search moves on to git.
  fake_gh("not json at all");
  git_config("[user]\n\temail = jo@example.com\n");
  auto id = identity::resolve_startup_identity(identity_path(), util::now());
  EXPECT_EQ(id.display_name, "jo@example.com");
  // An email alone supplies a display name but no login.
  EXPECT_FALSE(id.login);
  EXPECT_EQ(id.source, identity::IdentitySource::GitConfig);
}

TEST_F(StartupIdentity, HangingGhIsEndedAtTheLimit) {
  fake_gh(kOcto, 0, /*hang=*/true);
  auto started = std::chrono::steady_clock::now();
  // The last argument is the time gh may take, here far below the 60 seconds the script sleeps.
  auto id = identity::resolve_startup_identity(identity_path(), util::now(), 300ms);
  // The bound is loose enough for a slow machine, yet half the script's sleep, so waiting for gh
  // to finish would fail it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  EXPECT_EQ(id.source, identity::IdentitySource::DeviceId);
  EXPECT_EQ(id.display_name, "Local builder");
  EXPECT_TRUE(fs::exists(identity_path()));  // "Local builder" is cached too
}

struct AliasCase {
  const char* name;
  const char* gh_output;  // empty: gh fails and git has nothing either
  bool cached_aliased;
  // No value means the key is absent, which is not the same as false.
  std::optional<bool> expected;
};

class AliasCarryOver : public IdentityEnv, public ::testing::WithParamInterface<AliasCase> {};

TEST_P(AliasCarryOver, SurvivesOnlyWhileTheLoginStaysTheSame) {
  const auto& c = GetParam();
  // With an empty output the failing gh from SetUp stays in place.
  if (*c.gh_output) fake_gh(c.gh_output);
  // The date is years past the one-day limit; a fresh cache would be returned as it is and the
  // carry-over never reached.
  write(identity_path(), cached_file("octo", "2020-01-01T00:00:00Z", c.cached_aliased));
  auto id = identity::resolve_startup_identity(identity_path(), util::now());
  EXPECT_EQ(id.posthog_aliased, c.expected);
  // The returned identity and the newly written file must agree on the flag.
  EXPECT_EQ(identity::read_cached_identity(identity_path())->posthog_aliased, c.expected);
}

// The flag is kept when "octo" is cached as aliased and gh answers "octo" again. It is dropped
// when gh answers "cat", and also for the local builder, which has no login to compare.
INSTANTIATE_TEST_SUITE_P(Cases, AliasCarryOver,
                         ::testing::Values(AliasCase{"SameLogin", kOcto, true, true},
                                           AliasCase{"SameLoginNotAliased", kOcto, false, std::nullopt},
                                           AliasCase{"OtherLogin", R"({"login":"cat"})", true, std::nullopt},
                                           AliasCase{"LocalBuilder", "", true, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartupIdentity, WithoutHomeTheTaskAnnouncesLocalBuilderAndWritesNothing) {
  unsetenv("HOME");
  auto app = quorvel::platform::shell::headless::HeadlessApp::create();
  identity::resolve_identity_async(app);
  auto payload = app->wait_for_event(identity::kIdentityResolvedEvent, 20s);
  ASSERT_TRUE(payload);
  // The event uses the key names of the file, not the camel case of the command response, and
  // leaves absent keys out.
  EXPECT_EQ((*payload)["display_name"], "Local builder");
  EXPECT_EQ((*payload)["source"], "device_id");
  EXPECT_FALSE(payload->contains("login"));
  // Without a HOME the task doesn't start gh at all.
  EXPECT_FALSE(gh_ran());
  EXPECT_FALSE(fs::exists(home_ / ".quorvel"));
}

TEST_F(StartupIdentity, TheTaskAnnouncesAndCachesTheResolvedIdentity) {
  fake_gh(kOcto);
  auto app = quorvel::platform::shell::headless::HeadlessApp::create();
  identity::resolve_identity_async(app);
  auto payload = app->wait_for_event(identity::kIdentityResolvedEvent, 20s);
  ASSERT_TRUE(payload);
  EXPECT_EQ((*payload)["login"], "octo");
  // The file is read as soon as the event has arrived, so the cache has to be written before the
  // event is sent.
  EXPECT_EQ(*payload, nlohmann::json::parse(read(identity_path())));
}

// ---------------------------------------------------------------------------------------------
// The GitHub handle for a repository

class HandleResolution : public IdentityEnv {};

struct EmailCase {
  const char* email;
  std::optional<std::string> handle;
};

class NoreplyEmail : public IdentityEnv, public ::testing::WithParamInterface<EmailCase> {};

TEST_P(NoreplyEmail, YieldsTheLoginPart) {
  // The email is the only source set up here: no handle is configured, nothing is cached and git
  // has no user name.
  git_config(std::string("[user]\n\temail = ") + GetParam().email + "\n");
  auto found = identity::resolve_github_identity_core(repo_);
  if (!GetParam().handle) {
    // The message is evaluated only when the check fails, that is when a handle was found, so
    // reading it there is valid.
    EXPECT_FALSE(found) << found->handle;
  } else {
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (identity::GitHubIdentityResponse{*GetParam().handle, "git-user-email"}));
  }
}

// The digits and plus sign before the login are dropped, so 12345+octo gives octo, while 12345+
// leaves nothing and yields no handle. The domain is compared with regard to case.
INSTANTIATE_TEST_SUITE_P(Cases, NoreplyEmail,
                         ::testing::Values(EmailCase{"12345+octo@users.noreply.github.com", "octo"},
                                           EmailCase{"octo@users.noreply.github.com", "octo"},
                                           EmailCase{"12345+octo@USERS.NOREPLY.GITHUB.COM", std::nullopt},
                                           EmailCase{"octo@Users.Noreply.Github.Com", std::nullopt},
                                           EmailCase{"12345+@users.noreply.github.com", std::nullopt},
                                           EmailCase{"octo@example.com", std::nullopt}));

// All four sources are present at the start, and each step disables the current winner to show the
// next: configured handle, cached login, git user name, git email.
TEST_F(HandleResolution, FirstHitWinsInOrder) {
  git_config("[user]\n\tname = git-name\n\temail = 1+mail@users.noreply.github.com\n");
  write(identity_path(), cached_file("cached", "2020-01-01T00:00:00Z", false));
  config_handle(" configured ");
  EXPECT_EQ(identity::resolve_github_identity_core(repo_), (identity::GitHubIdentityResponse{"configured", "config"}));

  config_handle("bad--handle");  // skipped silently
  // The cache dates from 2020 and is still used; the one-day limit doesn't apply to this lookup.
  EXPECT_EQ(identity::resolve_github_identity_core(repo_), (identity::GitHubIdentityResponse{"cached", "gh-api"}));

  fs::remove(identity_path());
  EXPECT_EQ(identity::resolve_github_identity_core(repo_), (identity::GitHubIdentityResponse{"git-name", "git-user-name"}));

  // A name with blanks isn't a valid handle and is passed over, so 1+mail in the address supplies
  // "mail".
  git_config("[user]\n\tname = Not A Handle\n\temail = 1+mail@users.noreply.github.com\n");
  EXPECT_EQ(identity::resolve_github_identity_core(repo_), (identity::GitHubIdentityResponse{"mail", "git-user-email"}));
  EXPECT_FALSE(gh_ran());
}

TEST_F(HandleResolution, ActiveResolutionAsksGhAfterTheConfiguredHandle) {
  // gh and the cache hold different logins, so the answer shows which of them was asked first.
  fake_gh(kOcto);
  write(identity_path(), cached_file("cached", "2020-01-01T00:00:00Z", false));
  EXPECT_EQ(identity::resolve_github_identity_active(repo_), (identity::GitHubIdentityResponse{"octo", "gh-api"}));
  EXPECT_EQ(read(identity_path()), cached_file("cached", "2020-01-01T00:00:00Z", false));  // never rewritten

  // An underscore isn't allowed in a handle, so this answer from gh is rejected and the cached
  // login is used.
  fake_gh(R"({"login":"bad_login"})");
  EXPECT_EQ(identity::resolve_github_identity_active(repo_), (identity::GitHubIdentityResponse{"cached", "gh-api"}));

  config_handle("mine");
  // Installing the script again clears the record of earlier runs, so the check below concerns
  // only the next lookup.
  fake_gh(kOcto);
  EXPECT_EQ(identity::resolve_github_identity_active(repo_), (identity::GitHubIdentityResponse{"mine", "config"}));
  EXPECT_FALSE(gh_ran());
}

TEST_F(HandleResolution, CommandAnswersNothingWithoutAProject) {
  fake_gh(kOcto);
  quorvel::state::AppState state;
  EXPECT_FALSE(quorvel::project::resolve_github_identity(state));
  ASSERT_TRUE(state.set_repo_path(repo_));
  // No handle is configured and nothing is cached, so this answer can only have come from gh.
  EXPECT_EQ(quorvel::project::resolve_github_identity(state),
            (identity::GitHubIdentityResponse{"octo", "gh-api"}));
}

TEST_F(HandleResolution, SetHandleTrimsValidatesAndNeedsAProject) {
  quorvel::state::AppState state;
  auto none = quorvel::project::set_github_handle("octo", state);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "No repository path set. Open a repository first.");

  config_handle("old");
  // Kept to show that refused handles leave the configuration file byte for byte as it was.
  std::string before = read(repo_ / ".quorvel" / "config.yaml");
  ASSERT_TRUE(state.set_repo_path(repo_));
  // The last value has 40 characters, one more than allowed.
  for (const char* bad : {"bad--handle", "-a", "a-", "", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}) {
    auto refused = quorvel::project::set_github_handle(bad, state);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error(), "must be a valid GitHub username");
  }
  EXPECT_EQ(read(repo_ / ".quorvel" / "config.yaml"), before);

  // Blanks and tabs at the ends are removed before validation; they would otherwise make the
  // handle invalid.
  auto stored = quorvel::project::set_github_handle("  octo-cat \t", state);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, "octo-cat");
  // Read back from the repository, so the new handle is known to have reached the file and not
  // just the answer.
  EXPECT_EQ(identity::read_config_github_handle(repo_), "octo-cat");
}
