/*
 * Checks how configuration moves between YAML text, the in-memory struct and the JSON used by the
 * settings form and responses, and how single settings are resolved from disk. The first tests
 * work on strings and structs alone: exact default output, filling of missing fields, error
 * messages, validation order and the session limit taken from the environment. The ConfigDir tests
 * then place a config.yaml in a temporary git repository and compare the strict readers with the
 * resolvers, which fall back to defaults. Writers are checked by reading the file back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "config/config.hpp"
#include "support/fixtures.hpp"

namespace quorvel::config {
namespace {

using testing::TempDir;
using testing::read_file;
using testing::write_file;

// The exact text of a default configuration, including key order. The version is quoted because a
// bare 1.0 would be a YAML number, and unset sections are written as null. Optional keys such as
// base_branch and worktree_assets are left out when unset. The offline override test builds its
// expected file from this text too, so a changed default has to be changed here.
const char* const kDefaultYaml =
    "quorvel:\n"
    "  version: '1.0'\n"
    "  theme: dark\n"
    "  repo:\n"
    "    name: null\n"
    "    languages: null\n"
    "    frameworks: null\n"
    "    test_runner: null\n"
    "    run_command: null\n"
    "    ci_cd: null\n"
    "  defaults:\n"
    "    mode: human-in-the-loop\n"
    "    branch_strategy: worktree\n"
    "    auto_push_enabled: false\n"
    "    offline_override: false\n"
    "    completion_mode: merge\n"
    "  agents: null\n"
    "  concurrency: null\n"
    "  context_monitor:\n"
    "    sensitivity: attentive\n"
    "    max_nudge_frequency: 120\n"
    "    auto_update_artifacts: false\n"
    "  design_system: null\n"
    "  permissions:\n"
    "    tier1_read_inspections: true\n"
    "    tier2_scoped_filesystem: true\n"
    "    tier3_workflow_writes: true\n"
    "  team: null\n"
    "  user: null\n";

TEST(ConfigFile, DefaultConfigurationIsWrittenByteForByte) {
  EXPECT_EQ(serialize_config_yaml(generate_default_config()), kDefaultYaml);
  // Parsing the text and serializing it again must also give the same bytes, so loading and saving
  // a default file causes no drift.
  auto back = parse_config_yaml(kDefaultYaml);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(serialize_config_yaml(*back), kDefaultYaml);
}

TEST(ConfigFile, MinimalFileGainsThemeAndNullSections) {
  // The unquoted 1.0 is taken as the text "1.0", not as a number, and comes back quoted. The
  // unknown key is tolerated on reading but lost on writing, because only known fields are
  // serialized.
  auto c = parse_config_yaml("quorvel:\n  version: 1.0\n  unknown_key: 3\n");
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->version, "1.0");
  EXPECT_EQ(c->theme, "dark");
  EXPECT_EQ(serialize_config_yaml(*c),
            "quorvel:\n  version: '1.0'\n  theme: dark\n  repo: null\n  defaults: null\n  agents: null\n"
            "  concurrency: null\n  context_monitor: null\n  design_system: null\n  permissions: null\n"
            "  team: null\n  user: null\n");
}

// An empty section differs from a missing one: {} creates the section and fills its fields with
// defaults, whereas an absent section stays null.
TEST(ConfigFile, EmptySectionsTakeTheirDefaults) {
  ::setenv("QUORVEL_MAX_CONCURRENT_SESSIONS", "7", 1);
  // The session limit is read from the environment during parsing, so the variable is set around
  // this call. It is cleared before the first ASSERT, since an early return would otherwise leak
  // the value into later tests.
  auto c = parse_config_yaml(
      "quorvel:\n  version: '1.0'\n  defaults: {}\n  concurrency: {}\n  user: {}\n  agents:\n    product-manager: {}\n");
  ::unsetenv("QUORVEL_MAX_CONCURRENT_SESSIONS");
  ASSERT_TRUE(c) << c.error();
  ASSERT_TRUE(c->defaults);
  EXPECT_EQ(c->defaults->mode, "human-in-the-loop");
  EXPECT_EQ(c->defaults->branch_strategy, "worktree");
  EXPECT_EQ(c->defaults->completion_mode, "merge");
  EXPECT_FALSE(c->defaults->base_branch);
  ASSERT_TRUE(c->concurrency);
  // 7 comes from the variable; the retry count has its own default of 2.
  EXPECT_EQ(c->concurrency->max_processes, 7u);
  EXPECT_EQ(c->concurrency->max_retries, 2u);
  EXPECT_EQ(c->agents->product_manager->detail_level, "standard");
  std::string yaml = serialize_config_yaml(*c);
  EXPECT_EQ(yaml.find("base_branch"), std::string::npos);
  EXPECT_EQ(yaml.find("worktree_assets"), std::string::npos);
  // A present but empty user section is written as {}, which keeps it distinct from the null of an
  // absent one.
  EXPECT_NE(yaml.find("  user: {}\n"), std::string::npos);
}

TEST(ConfigFile, ReadingFailuresNameTheProblem) {
  struct Case {
    const char* yaml;
    const char* expected_substring;
  };
  // A key with no value holds null, so the third case gets past the root and fails on version
  // instead. 4294967296 is one more than an unsigned 32-bit field can hold, and a plain yes is not
  // accepted as a boolean. The empty substring in the last case matches any message, so only the
  // failure itself is checked there.
  const Case cases[] = {
      {"", "missing field `quorvel`"},
      {"other: 1\n", "missing field `quorvel`"},
      {"quorvel:\n", "missing field `version`"},
      {"quorvel:\n  theme: dark\n", "missing field `version`"},
      {"quorvel:\n  version: '1'\n  version: '2'\n", "duplicate field `version`"},
      {"quorvel:\n  version: '1'\n  concurrency:\n    max_processes: -1\n", "invalid"},
      {"quorvel:\n  version: '1'\n  concurrency:\n    max_processes: 4294967296\n", "invalid"},
      {"quorvel:\n  version: '1'\n  defaults:\n    auto_push_enabled: yes\n", "expected a boolean"},
      {"quorvel:\n  version: '1'\n  repo:\n    languages: rust\n", "expected a sequence"},
      {"quorvel: [unclosed\n", ""},
  };
  for (const auto& c : cases) {
    auto r = parse_config_yaml(c.yaml);
    ASSERT_FALSE(r) << c.yaml;
    EXPECT_NE(r.error().find(c.expected_substring), std::string::npos) << c.yaml << " -> " << r.error();
  }
}

// An explicit null theme becomes the string "null", not the default, and so parses but fails
// validation. The team section has no fixed schema and is carried through as written: 1.50 keeps
// its trailing zero, which a conversion to a number would lose.
TEST(ConfigFile, TextFieldsTakeAnyScalarAndTeamSurvivesUnchanged) {
  const std::string text =
      "quorvel:\n  version: '1.0'\n  theme: null\n  team:\n    leads:\n    - ana\n    - bo\n    size: 3\n    ratio: "
      "1.50\n";
  auto c = parse_config_yaml(text);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->theme, "null");
  EXPECT_FALSE(c->validate());
  std::string out = serialize_config_yaml(*c);
  EXPECT_NE(out.find("  team:\n    leads:\n    - ana\n    - bo\n    size: 3\n    ratio: 1.50\n"), std::string::npos) << out;
}

TEST(ConfigFile, ValidationRulesInOrder) {
  struct Case {
    std::function<void(QuorvelConfig&)> change;
    std::string message;
  };
  // Each change breaks a configuration that is otherwise valid. The default has no concurrency
  // section, so those cases assign a whole one, given as processes then retries, while defaults
  // and context_monitor exist and can be edited in place.
  const Case cases[] = {
      {[](QuorvelConfig& c) { c.theme = "Dark"; }, R"(Invalid theme: "Dark". Must be "dark", "light", or "system")"},
      {[](QuorvelConfig& c) { c.defaults->mode = "auto"; },
       R"(Invalid defaults.mode: "auto". Must be "human-in-the-loop" or "agentic")"},
      {[](QuorvelConfig& c) { c.defaults->branch_strategy = "new-branch"; },
       R"(Invalid defaults.branch_strategy: "new-branch". Must be "current" or "worktree")"},
      {[](QuorvelConfig& c) { c.defaults->completion_mode = "squash"; },
       R"(Invalid defaults.completion_mode: "squash". Must be "merge" or "pull_request")"},
      {[](QuorvelConfig& c) { c.concurrency = ConcurrencyConfig{0, 2}; },
       "Invalid concurrency.max_processes: 0. Must be at least 1"},
      {[](QuorvelConfig& c) { c.concurrency = ConcurrencyConfig{1, 6}; },
       "Invalid concurrency.max_retries: 6. Must be at most 5"},
      {[](QuorvelConfig& c) { c.context_monitor->sensitivity = "loud"; },
       R"(Invalid context_monitor.sensitivity: "loud". Must be "attentive", "focused", "quiet", or "off")"},
      {[](QuorvelConfig& c) {
         // Two sections are invalid at once, but only the theme is reported: validation stops at
         // the first failure, and the theme is checked before concurrency.
         c.theme = "x";
         c.concurrency = ConcurrencyConfig{0, 9};
       },
       R"(Invalid theme: "x". Must be "dark", "light", or "system")"},
  };
  for (const auto& c : cases) {
    QuorvelConfig config = generate_default_config();
    c.change(config);
    auto v = config.validate();
    ASSERT_FALSE(v) << c.message;
    EXPECT_EQ(v.error(), c.message);
  }
  // One process and five retries are the inclusive limits, so both must pass.
  QuorvelConfig fine = generate_default_config();
  fine.concurrency = ConcurrencyConfig{1, 5};
  EXPECT_TRUE(fine.validate());
}

TEST(ConfigFile, DefaultSessionLimitFromEnvironment) {
  // Text that is not entirely an unsigned 32-bit decimal falls back to 50, including a leading
  // space, a lone plus sign and trailing letters. A plus before digits is accepted, 007 is read as
  // decimal 7, and 0 is returned as it is. The last two entries sit on either side of the limit:
  // 4294967295 is used, and one more falls back.
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"12", 12}, {"+12", 12}, {" 12", 50}, {"-1", 50}, {"0", 0}, {"007", 7}, {"99999999999", 50},
      {"", 50},   {"+", 50},   {"1a", 50},  {"4294967295", 4294967295u}, {"4294967296", 50},
  };
  for (auto [text, expected] : cases) {
    ::setenv("QUORVEL_MAX_CONCURRENT_SESSIONS", text, 1);
    EXPECT_EQ(default_max_processes(), expected) << text;
  }
  ::unsetenv("QUORVEL_MAX_CONCURRENT_SESSIONS");
  EXPECT_EQ(default_max_processes(), 50u);
}

// The form uses camelCase keys and is cleaned while converting. A blank base branch becomes unset,
// and assets are trimmed with empty ones dropped, so three entries shrink to one. A user section
// sent by the form is ignored.
TEST(ConfigFile, SettingsFormConvertsWithCleanUps) {
  auto input = QuorvelConfigInput::from_json_arg(nlohmann::json::parse(
      R"({"version":"1.0","user":{"githubHandle":"x"},"unknown":1,
          "defaults":{"baseBranch":"   ","worktreeAssets":[" .env ","","  "]},"concurrency":{}})"));
  ASSERT_TRUE(input) << input.error();
  const auto& c = input->config;
  EXPECT_EQ(c.theme, "dark");
  EXPECT_FALSE(c.user);
  EXPECT_FALSE(c.repo);
  EXPECT_FALSE(c.defaults->base_branch);
  EXPECT_EQ(c.defaults->worktree_assets, std::vector<std::string>{".env"});
  EXPECT_EQ(c.concurrency->max_retries, 2u);

  // An explicitly empty asset list stays an empty list and is written as [], so it remains
  // distinguishable from a list that was never set.
  auto empty_assets = QuorvelConfigInput::from_json_arg(
      nlohmann::json::parse(R"({"version":"1","defaults":{"worktreeAssets":[],"baseBranch":" dev "}})"));
  ASSERT_TRUE(empty_assets);
  EXPECT_EQ(empty_assets->config.defaults->worktree_assets, std::vector<std::string>{});
  EXPECT_EQ(empty_assets->config.defaults->base_branch, "dev");
  EXPECT_NE(serialize_config_yaml(empty_assets->config).find("    worktree_assets: []\n"), std::string::npos);

  // JSON types are checked more strictly than YAML scalars: a numeric version is refused here,
  // although the YAML parser takes 1.0 as text. Messages are compared in full, including the
  // offending value.
  const std::pair<const char*, const char*> rejected[] = {
      {R"({"theme":"dark"})", "missing field `version`"},
      {R"({"version":"1","concurrency":{"maxProcesses":-1}})", "invalid value: integer `-1`, expected u32"},
      {R"({"version":"1","concurrency":{"maxProcesses":1.5}})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"version":"1","defaults":{"autoPushEnabled":"yes"}})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"version":1})", "invalid type: integer `1`, expected a string"},
  };
  for (auto [json, message] : rejected) {
    auto r = QuorvelConfigInput::from_json_arg(nlohmann::json::parse(json));
    ASSERT_FALSE(r) << json;
    EXPECT_EQ(r.error(), message);
  }
}

// An absent user leaves the key out of the response altogether, while other absent sections, such
// as concurrency, appear as null. Comparing dumped text also fixes the key order.
TEST(ConfigFile, ResponseFormOmitsUserUnlessPresent) {
  QuorvelConfig c = generate_default_config();
  auto j = to_response_json(c);
  EXPECT_FALSE(j.contains("user"));
  EXPECT_EQ(j["defaults"].dump(),
            R"({"mode":"human-in-the-loop","branchStrategy":"worktree","autoPushEnabled":false,"offlineOverride":false,"completionMode":"merge"})");
  EXPECT_TRUE(j["concurrency"].is_null());
  c.user = UserConfig{};
  EXPECT_EQ(to_response_json(c)["user"].dump(), "{}");
  c.user->github_handle = "octo";
  EXPECT_EQ(to_response_json(c)["user"].dump(), R"({"githubHandle":"octo"})");
}

// The directory is a git repository because the base branch can be derived from the checked-out
// branch. Only .quorvel is created and no config.yaml, so each test decides what is on disk.
class ConfigDir : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::init_git_repo(repo_.path());
    std::filesystem::create_directories(dir());
  }
  std::filesystem::path dir() const { return repo_.path() / ".quorvel"; }
  TempDir repo_;
};

// The two readers differ on a missing file: one returns the defaults, the raw one reports an
// error. The resolvers still give usable values, with unset assets staying unset.
TEST_F(ConfigDir, MissingFileReadsAsDefaultsAndResolversFallBack) {
  auto c = read_config_from_path(dir());
  ASSERT_TRUE(c);
  EXPECT_EQ(c->theme, "dark");
  auto raw = read_raw_config_from_path(dir());
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error(), "config.yaml not found");
  auto p = effective_permissions_config(dir());
  EXPECT_TRUE(p.tier1_read_inspections && p.tier2_scoped_filesystem && p.tier3_workflow_writes);
  EXPECT_EQ(effective_base_branch(dir(), repo_.path()), "main");
  EXPECT_EQ(effective_completion_mode(dir()), "merge");
  EXPECT_EQ(effective_default_branch_strategy(dir()), "worktree");
  EXPECT_FALSE(effective_worktree_assets(dir()));
}

TEST_F(ConfigDir, ResolversReadStoredValuesAsTheyAre) {
  // Resolvers do not validate: squash is returned although validation rejects it. They do adjust
  // two values, trimming the base branch and mapping new-branch to current. Tiers missing from the
  // permissions section count as on.
  write_file(dir() / "config.yaml",
             "quorvel:\n  version: '1'\n  defaults:\n    base_branch: '  develop  '\n    branch_strategy: new-branch\n"
             "    completion_mode: squash\n    worktree_assets: []\n    auto_push_enabled: true\n"
             "  permissions:\n    tier2_scoped_filesystem: false\n");
  EXPECT_EQ(effective_base_branch(dir(), repo_.path()), "develop");
  EXPECT_EQ(effective_default_branch_strategy(dir()), "current");
  EXPECT_EQ(effective_completion_mode(dir()), "squash");
  EXPECT_EQ(effective_worktree_assets(dir()), std::vector<std::string>{});
  EXPECT_TRUE(effective_auto_push_enabled(dir()));
  auto p = effective_permissions_config(dir());
  EXPECT_TRUE(p.tier1_read_inspections);
  EXPECT_FALSE(p.tier2_scoped_filesystem);
  EXPECT_TRUE(p.tier3_workflow_writes);

  // A base branch of spaces counts as unset, so the repository's branch is used. The strategy
  // mapping is case-sensitive, so New-Branch comes back unchanged.
  write_file(dir() / "config.yaml", "quorvel:\n  version: '1'\n  defaults:\n    base_branch: '   '\n    branch_strategy: New-Branch\n");
  EXPECT_EQ(effective_base_branch(dir(), repo_.path()), "main");
  EXPECT_EQ(effective_default_branch_strategy(dir()), "New-Branch");
}

// The reader reports the parse error, while the resolvers swallow it and return defaults, so
// callers of a resolver cannot tell a broken file from a missing one.
TEST_F(ConfigDir, UnparsableFileFallsBackEverywhere) {
  write_file(dir() / "config.yaml", "quorvel: [\n");
  auto c = read_config_from_path(dir());
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().rfind("Failed to parse config.yaml: ", 0), 0u);
  EXPECT_EQ(effective_completion_mode(dir()), "merge");
  EXPECT_FALSE(effective_offline_override(dir()));
  EXPECT_TRUE(effective_permissions_config(dir()).tier3_workflow_writes);
  // A one-setting change does not replace a file it cannot read: the builder's edits survive.
  EXPECT_FALSE(set_offline_override_on_disk(dir(), true));
  EXPECT_EQ(read_file(dir() / "config.yaml"), "quorvel: [\n");
}

TEST_F(ConfigDir, BaseBranchOutsideAGitRepositoryIsMain) {
  // With neither a configured branch nor a repository to ask, the resolver ends at the fixed name
  // main.
  TempDir plain;
  std::filesystem::create_directories(plain / ".quorvel");
  EXPECT_EQ(effective_base_branch(plain / ".quorvel", plain.path()), "main");
  // Switching branches changes the answer without touching any configuration, so an unset base
  // branch follows whatever is checked out.
  ASSERT_EQ(testing::sh("git -C " + testing::quote(repo_.path()) + " checkout -q -b feature/x"), 0);
  EXPECT_EQ(effective_base_branch(dir(), repo_.path()), "feature/x");
}

TEST_F(ConfigDir, OfflineOverrideAndHandleWriters) {
  // No config.yaml exists yet, so the writer starts from the defaults and creates the file.
  ASSERT_TRUE(set_offline_override_on_disk(dir(), true));
  std::string expected = kDefaultYaml;
  // 23 is the length of "offline_override: false", so exactly that text is replaced and the rest
  // must match the defaults byte for byte.
  expected.replace(expected.find("offline_override: false"), 23, "offline_override: true");
  EXPECT_EQ(read_file(dir() / "config.yaml"), expected);

  // A null defaults section has to be created before the flag can be stored. The file is rewritten
  // from the parsed struct, so YAML comments do not survive a change of one setting.
  write_file(dir() / "config.yaml", "# comment\nquorvel:\n  version: '1.0'\n  defaults: null\n  extra: 1\n");
  ASSERT_TRUE(set_offline_override_on_disk(dir(), true));
  auto c = read_raw_config_from_path(dir());
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->defaults->offline_override);
  EXPECT_EQ(read_file(dir() / "config.yaml").find("comment"), std::string::npos);

  // The handle is trimmed before it is checked and stored, and the stored form is returned.
  auto h = write_user_github_handle(dir(), "  octo-cat ");
  ASSERT_TRUE(h);
  EXPECT_EQ(*h, "octo-cat");
  EXPECT_EQ(read_raw_config_from_path(dir())->user->github_handle, "octo-cat");
  const std::string before = read_file(dir() / "config.yaml");
  // Covers blank input, a hyphen at either end, a doubled hyphen and an underscore. The last
  // handle has 40 characters, one more than GitHub allows.
  for (const char* bad : {"", "   ", "-a", "a-", "a--b", "a_b", "0123456789012345678901234567890123456789"}) {
    auto r = write_user_github_handle(dir(), bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "must be a valid GitHub username");
  }
  // Comparing after the loop shows that none of the rejected handles caused a write.
  EXPECT_EQ(read_file(dir() / "config.yaml"), before);
}

// Stands outside the fixture because .quorvel must not exist here. The writer reports the failure
// and does not create the directory, so callers have to create it first.
TEST(ConfigWrite, IntoAMissingDirectoryFailsAndCreatesNothing) {
  TempDir t;
  auto w = write_raw_config_to_path(t / ".quorvel", generate_default_config());
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().rfind("Failed to write config.yaml: ", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(t / ".quorvel"));
}

}  // namespace
}  // namespace quorvel::config
