/*
 * Runs the consent operations against real files in a temporary home and checks what they leave on
 * disk. Three files matter: the consent record under .quorvel, the agent's settings under .claude,
 * and .claude.json with the trust mark of each project. Tests either write these files by hand and
 * ask for the status, or drive grant, decline and revoke and then read the files back. Asking for
 * the status can itself rewrite the consent record, so the order of calls and reads counts. Later
 * tests stop a change midway, make a write fail, or take HOME away.
 */
#include "mcp_consent/consent.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "commands/registry.hpp"
#include "platform/shell/headless/headless_app.hpp"
#include "state/app_state.hpp"
#include "support/fixtures.hpp"
#include "util/atomic_write.hpp"

namespace quorvel::mcp_consent {
namespace {

using quorvel::testing::read_file;
using quorvel::testing::ScopedHome;
using quorvel::testing::TempDir;
using quorvel::testing::write_file;
using nlohmann::json;
namespace fs = std::filesystem;

// GoogleTest builds a new fixture object for each test, so files and application state do not
// carry over between tests. Within one test they do, which is why the table-driven tests delete
// the files before each case.
class McpConsentTest : public ::testing::Test {
 protected:
  fs::path settings() const { return home.path() / ".claude/settings.json"; }
  fs::path consent_file() const { return home.path() / ".quorvel/mcp-consent.json"; }
  // Replaces the whole settings file instead of merging into it. Leaving out skip_prompt writes no
  // such key, which is a different starting point from writing an explicit false.
  void allow(std::vector<std::string> rules, std::optional<bool> skip_prompt = std::nullopt) {
    json doc = {{"permissions", {{"allow", rules}}}};
    if (skip_prompt) doc["skipDangerousModePermissionPrompt"] = *skip_prompt;
    write_file(settings(), doc.dump());
  }
  json settings_doc() const { return json::parse(read_file(settings())); }
  // Not a pure read: when the consent record and the settings disagree, computing the status
  // rewrites the record. Read the file before calling this if its earlier content matters.
  McpConsentStatus status() { return compute_status(home.path(), true); }

  // Declared before the state, so it is built first and destroyed last; the state lives entirely
  // within the temporary home.
  ScopedHome home;
  state::AppState state;
};

TEST_F(McpConsentTest, StatusReconcilesTheFileWithTheAgentSettings) {
  struct Case {
    const char* name;
    std::optional<std::string> consent;  // file content; none: no file
    std::optional<std::string> settings; // file content; none: no file
    McpConsentState expected;
    // Whether computing the status must change the consent file; when false, the file has to stay
    // identical byte for byte, or stay missing.
    bool rewritten;
    // Describes the settings, not the consent: a declined or revoked record still reports the rule
    // when the settings hold it.
    bool wildcard;
    // False only for settings that do not parse. A missing settings file counts as writable.
    bool writable;
  };
  const std::string with_rule = R"({"permissions":{"allow":["mcp__quorvel__*"]}})";
  // The custom delimiter j is needed because the text itself contains a closing parenthesis
  // followed by a quote, which would end a plain raw string too early.
  const std::string without_rule = R"j({"permissions":{"allow":["Bash(ls:*)"]}})j";
  // A record that cannot be used, be it missing, cut off or with a repeated member, gives way to
  // the settings: the rule there means granted. A usable "granted" without the rule becomes
  // revoked, but only if the settings could be read; unreadable settings prove nothing, so the
  // grant stands. A stored "declined" or "revoked" outweighs a rule that is present.
  const std::vector<Case> cases = {
      {"nothing anywhere", std::nullopt, std::nullopt, McpConsentState::NotAsked, false, false, true},
      {"rule added by hand", std::nullopt, with_rule, McpConsentState::Granted, true, true, true},
      {"damaged file and rule", "{", with_rule, McpConsentState::Granted, true, true, true},
      {"unknown status reads as not asked", R"({"status":"maybe"})", without_rule, McpConsentState::NotAsked, false, false, true},
      {"no status", R"({"grantedAt":"x"})", without_rule, McpConsentState::NotAsked, false, false, true},
      {"repeated member", R"({"status":"granted","status":"granted"})", with_rule, McpConsentState::Granted, true, true, true},
      {"rule removed by hand", R"({"status":"granted","grantedAt":"t"})", without_rule, McpConsentState::Revoked, true, false, true},
      {"settings unreadable", R"({"status":"granted","grantedAt":"t"})", "{nope", McpConsentState::Granted, false, false, false},
      {"declined stays", R"({"status":"declined"})", with_rule, McpConsentState::Declined, false, true, true},
      {"revoked stays", R"({"status":"revoked","revokedAt":null})", with_rule, McpConsentState::Revoked, false, true, true},
      {"granted and present", R"({"status":"granted","grantedAt":"t"})", with_rule, McpConsentState::Granted, false, true, true},
  };
  for (const auto& c : cases) {
    // The cases share one home, so both files go first; removing a missing file is no error.
    // Nothing is removed after the loop, and the check below it needs the files of the last case.
    fs::remove(consent_file());
    fs::remove(settings());
    if (c.consent) write_file(consent_file(), *c.consent);
    if (c.settings) write_file(settings(), *c.settings);
    auto s = status();
    EXPECT_EQ(s.status, c.expected) << c.name;
    EXPECT_EQ(s.wildcard_present, c.wildcard) << c.name;
    EXPECT_EQ(s.settings_writable, c.writable) << c.name;
    EXPECT_TRUE(s.claude_code_detected);
    // A missing file reads as empty text here, matching value_or("") for a case without a record,
    // so "still no file" counts as not rewritten.
    std::string after = fs::exists(consent_file()) ? read_file(consent_file()) : "";
    EXPECT_EQ(after != c.consent.value_or(""), c.rewritten) << c.name << ": " << after;
    if (c.rewritten) {
      json doc = json::parse(after);
      EXPECT_EQ(doc["status"], state_name(c.expected)) << c.name;
      // A rewritten record carries just the time that belongs to its state. "rule removed by hand"
      // starts with grantedAt "t" and must end with revokedAt and no grantedAt.
      EXPECT_EQ(doc.contains("grantedAt"), c.expected == McpConsentState::Granted) << c.name;
      EXPECT_EQ(doc.contains("revokedAt"), c.expected == McpConsentState::Revoked) << c.name;
    }
  }
  // Works on the files of the last case, granted with the rule present. Comparing the dumped text
  // also fixes the member order, with status first, which alphabetical sorting would not give.
  EXPECT_EQ(status().to_json().dump(),
            R"({"status":"granted","claudeCodeDetected":true,"wildcardPresent":true,"settingsWritable":true})");
}

TEST_F(McpConsentTest, GrantDeclineAndRevokeWriteTheFileAndTheSettings) {
  ASSERT_TRUE(grant_mcp_consent(state));
  std::string written = read_file(consent_file());
  // Searching backwards from position 0 can only match at the very start, so this is a prefix
  // test; the time that follows differs from run to run.
  EXPECT_EQ(written.rfind("{\n  \"status\": \"granted\",\n  \"grantedAt\": \"", 0), 0u) << written;
  EXPECT_NE(written.back(), '\n');
  // No settings file existed before, so the grant has to create it along with the permissions
  // object.
  EXPECT_EQ(settings_doc()["permissions"]["allow"], json::array({"mcp__quorvel__*"}));
  EXPECT_EQ(settings_doc()["skipDangerousModePermissionPrompt"], true);

  ASSERT_TRUE(decline_mcp_consent(state));
  EXPECT_EQ(json::parse(read_file(consent_file()))["status"], "declined");
  EXPECT_TRUE(status().wildcard_present);  // declining leaves the settings alone

  // Starts from "declined", not "granted": the rule from the earlier grant is still in the
  // settings, and revoking has to remove it whatever the record says.
  ASSERT_TRUE(revoke_mcp_consent(state));
  json revoked = json::parse(read_file(consent_file()));
  EXPECT_EQ(revoked["status"], "revoked");
  EXPECT_TRUE(revoked.contains("revokedAt"));
  EXPECT_FALSE(revoked.contains("grantedAt"));
  // The rule was the sole entry, so the emptied list and the object around it go too instead of
  // staying behind as empty shells.
  EXPECT_FALSE(settings_doc().contains("permissions"));
}

TEST_F(McpConsentTest, RevokingWithdrawsTheBypassModeOnlyWhenTheGrantSetIt) {
  // The builder had accepted the mode already: revoking leaves it.
  allow({"Bash(ls:*)"}, true);
  ASSERT_TRUE(grant_mcp_consent(state));
  // The marker is left out altogether, not stored as false, when the mode was already on before
  // the grant.
  EXPECT_FALSE(json::parse(read_file(consent_file())).contains("skipPromptSetByGrant"));
  ASSERT_TRUE(revoke_mcp_consent(state));
  EXPECT_EQ(settings_doc()["skipDangerousModePermissionPrompt"], true);

  // The grant switched it on: revoking switches it off, also after a second grant.
  allow({}, false);
  // An explicit false counts as not accepted, so the grant switches the mode on and has to note
  // that it did.
  ASSERT_TRUE(grant_mcp_consent(state));
  EXPECT_EQ(json::parse(read_file(consent_file()))["skipPromptSetByGrant"], true);
  // This time the mode is already true, but because of the first grant. The marker must be carried
  // over from the existing record; judging by the settings alone would drop it, and revoking would
  // then leave the mode on.
  ASSERT_TRUE(grant_mcp_consent(state));
  EXPECT_EQ(json::parse(read_file(consent_file()))["skipPromptSetByGrant"], true);
  ASSERT_TRUE(revoke_mcp_consent(state));
  // Revoking removes the key; it does not put back the false that stood there before the grant.
  EXPECT_FALSE(settings_doc().contains("skipDangerousModePermissionPrompt"));
  EXPECT_FALSE(json::parse(read_file(consent_file())).contains("skipPromptSetByGrant"));
}

// The repository's trust in the agent CLI's records changes only under the grant, and the
// revocation withdraws only the marks the grant set.
TEST_F(McpConsentTest, TrustIsSetOnlyUnderTheGrantAndRevokingWithdrawsOnlyWhatItSet) {
  TempDir open_repo;
  TempDir other_repo;
  TempDir builders_repo;
  auto claude_json = [&] { return json::parse(read_file(home.path() / ".claude.json")); };
  // Needs an entry for the project: indexing a missing key yields null, and value() throws on
  // null. Calling it after the revocation therefore also checks that the entry survives and only
  // its mark is withdrawn. Where no entry is expected, the test uses contains instead.
  auto trusted = [&](const TempDir& repo) {
    return claude_json()["projects"][repo.path().string()].value("hasTrustDialogAccepted", false);
  };
  write_file(home.path() / ".claude.json",
             json{{"projects", {{builders_repo.path().string(), {{"hasTrustDialogAccepted", true}, {"x", 1}}}}}}.dump());

  // Not asked yet: initialising a project leaves the agent CLI's records alone.
  trust_project_under_consent(home.path(), other_repo.path());
  EXPECT_FALSE(claude_json()["projects"].contains(other_repo.path().string()));

  // The grant marks the repository that is open in the state, so the path has to be set first.
  ASSERT_TRUE(state.set_repo_path(open_repo.path()));
  ASSERT_TRUE(grant_mcp_consent(state));
  EXPECT_TRUE(trusted(open_repo));
  trust_project_under_consent(home.path(), other_repo.path());
  trust_project_under_consent(home.path(), builders_repo.path());  // the builder's own mark
  EXPECT_TRUE(trusted(other_repo));
  // Lists what the grant itself marked, in that order: the open repository, then the one added
  // later. The builder's repository was trusted beforehand and must not appear, or revoking would
  // withdraw a mark that is not the grant's.
  EXPECT_EQ(json::parse(read_file(consent_file()))["trustedByGrant"],
            json::array({open_repo.path().string(), other_repo.path().string()}));

  ASSERT_TRUE(revoke_mcp_consent(state));
  EXPECT_FALSE(trusted(open_repo));
  EXPECT_FALSE(trusted(other_repo));
  EXPECT_TRUE(trusted(builders_repo));
  // The other members of a project's entry have to come through the rewriting of the file
  // unchanged.
  EXPECT_EQ(claude_json()["projects"][builders_repo.path().string()]["x"], 1);
  EXPECT_FALSE(json::parse(read_file(consent_file())).contains("trustedByGrant"));

  // Revoked: nothing is marked again.
  trust_project_under_consent(home.path(), other_repo.path());
  EXPECT_FALSE(trusted(other_repo));
}

// A grant or a revocation killed right after one of its writes to the agent CLI's settings:
// the next start-up shows the truth, and revoking from there (when it still shows "granted")
// leaves none of the changes the grant made, however far the stopped run had come.
TEST_F(McpConsentTest, AConsentChangeKilledBetweenItsWritesIsStillUndoneByRevoking) {
  TempDir open_repo;
  ASSERT_TRUE(state.set_repo_path(open_repo.path()));
  const fs::path claude_json = home.path() / ".claude.json";
  const std::string repo_key = open_repo.path().string();
  // A missing file reads as an empty object, so the conditions below can be asked at any point of
  // a half-done change, before the files exist.
  auto doc = [](const fs::path& file) { return fs::exists(file) ? json::parse(read_file(file)) : json::object(); };
  auto bypass = [&] { return doc(settings()).value("skipDangerousModePermissionPrompt", false); };
  auto rule = [&] {
    const json allowed = doc(settings()).value("permissions", json::object()).value("allow", json::array());
    return std::find(allowed.begin(), allowed.end(), "mcp__quorvel__*") != allowed.end();
  };
  auto trusted = [&] {
    return doc(claude_json).value("projects", json::object()).value(repo_key, json::object()).value("hasTrustDialogAccepted", false);
  };
  struct Case {
    const char* name;
    bool granted_before;
    std::function<Status()> change;
    std::function<bool()> killed_once;  // the run dies at the first write after which this holds
    // What the next status must show. For "granted" the test goes on to revoke; for "revoked"
    // nothing more is done, so the reconciled state must already be free of the rule, the mode and
    // the mark.
    McpConsentState shown_next;
  };
  const std::vector<Case> cases = {
      {"grant, killed once the bypass mode is accepted", false, [&] { return grant_mcp_consent(state); }, bypass,
       McpConsentState::Granted},
      {"grant, killed once the repository is trusted", false, [&] { return grant_mcp_consent(state); }, trusted,
       McpConsentState::Granted},
      {"revocation, killed once the rule is gone", true, [&] { return revoke_mcp_consent(state); },
       [&] { return !rule(); }, McpConsentState::Revoked},
  };
  // Forked, not re-executed: the killed run writes into this test's home.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "fast");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const fs::path& file : {settings(), claude_json, consent_file()}) fs::remove(file);
    if (c.granted_before) {
      ASSERT_TRUE(grant_mcp_consent(state));
      // Makes sure the grant really set the mode and the mark; otherwise the checks at the end
      // would pass without anything having been undone.
      ASSERT_TRUE(bypass() && trusted());
    }
    // The statement runs in a forked child, so the observer and any change to the state in memory
    // end with it, while the files stay for the parent, much as after a restart. If the condition
    // never holds at a write, the child does not exit with 9 and the check fails.
    EXPECT_EXIT(
        {
          util::set_atomic_write_flush_observer([&](const fs::path&) {
            // _Exit skips destructors and exit handlers, so the child neither tidies up the shared
            // home nor completes the change on its way out.
            if (c.killed_once()) std::_Exit(9);
          });
          (void)c.change();
        },
        ::testing::ExitedWithCode(9), "");

    const McpConsentStatus next = status();  // the next start-up's reconciliation
    EXPECT_EQ(next.status, c.shown_next);
    EXPECT_EQ(next.wildcard_present, c.shown_next == McpConsentState::Granted);
    if (next.status == McpConsentState::Granted) {
      ASSERT_TRUE(revoke_mcp_consent(state));
    }
    EXPECT_FALSE(rule());
    EXPECT_FALSE(bypass()) << read_file(settings());
    EXPECT_FALSE(trusted()) << read_file(claude_json);
  }
  // The flag belongs to the whole test process, so the former style is put back for later tests.
  GTEST_FLAG_SET(death_test_style, style);
}

// The consent file is where a grant notes what it switched on for a revocation to withdraw: when
// it cannot be written, neither the bypass mode nor the trust mark is set.
TEST_F(McpConsentTest, AGrantThatCannotNoteItsChangesDoesNotMakeThem) {
  TempDir open_repo;
  ASSERT_TRUE(state.set_repo_path(open_repo.path()));
  fs::create_directories(consent_file());  // a folder where the file goes: every write of it fails
  (void)grant_mcp_consent(state);
  // The result of the grant is ignored on purpose: whether or not it reports an error, only what
  // reached the disk counts here.
  const json settings_doc = fs::exists(settings()) ? json::parse(read_file(settings())) : json::object();
  EXPECT_FALSE(settings_doc.value("skipDangerousModePermissionPrompt", false)) << settings_doc.dump();
  const fs::path claude_json = home.path() / ".claude.json";
  const json claude_doc = fs::exists(claude_json) ? json::parse(read_file(claude_json)) : json::object();
  // Stricter than an unset mark: the repository must not have gained an entry at all.
  EXPECT_FALSE(claude_doc.value("projects", json::object()).contains(open_repo.path().string())) << claude_doc.dump();
}

TEST_F(McpConsentTest, FailuresLeaveTheConsentFileAsItWas) {
  write_file(consent_file(), R"({"status":"declined"})");
  write_file(settings(), "{broken");
  auto granted = grant_mcp_consent(state);
  ASSERT_FALSE(granted);
  // Just the prefix is compared, since the rest is the parser's own message.
  EXPECT_EQ(granted.error().rfind("Failed to parse settings.json: ", 0), 0u) << granted.error();
  // The settings are parsed before the consent record is touched, so a failed grant keeps the
  // earlier "declined" word for word.
  EXPECT_EQ(read_file(consent_file()), R"({"status":"declined"})");
  fs::remove(settings());
  ASSERT_TRUE(revoke_mcp_consent(state));  // no settings file is no failure
  EXPECT_EQ(json::parse(read_file(consent_file()))["status"], "revoked");
}

TEST_F(McpConsentTest, CommandsAnswerAndRefuseWithoutHome) {
  auto app = platform::shell::headless::HeadlessApp::create();
  commands::Context ctx{app, app->state()};
  // Dispatches one command by name and hands back its answer. The callback stores into a local
  // variable by reference, so the answer has to arrive before dispatch returns; with none, the
  // caller gets the error "no answer".
  auto run = [&](const char* name) {
    std::optional<commands::Answer> answer;
    json body = json::object();
    EXPECT_TRUE(commands::dispatch(commands::command_table(), name, &body, ctx, [&](commands::Answer a) { answer = a; }));
    return answer.value_or(commands::Answer(std::unexpected(std::string("no answer"))));
  };
  auto got = run("get_mcp_consent_status");
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["status"], "not-asked");
  // A successful change answers with JSON null. value() throws if the command failed, which fails
  // the test too.
  EXPECT_EQ(run("grant_mcp_consent").value(), nullptr);
  EXPECT_EQ(run("decline_mcp_consent").value(), nullptr);
  EXPECT_EQ(run("revoke_mcp_consent").value(), nullptr);

  ::unsetenv("HOME");
  for (const char* name : {"get_mcp_consent_status", "grant_mcp_consent", "decline_mcp_consent", "revoke_mcp_consent"})
    EXPECT_EQ(run(name).error(), "HOME environment variable is not set") << name;
  ::testing::internal::CaptureStderr();
  // There is no caller to hand an error to at start-up, so a missing HOME leads to one warning on
  // stderr and the reconciliation is skipped.
  reconcile_on_startup();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Warning: skipping MCP consent reconciliation: HOME is not set\n");
  ::setenv("HOME", home.path().c_str(), 1);
}

}  // namespace
}  // namespace quorvel::mcp_consent
