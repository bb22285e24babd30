/*
 * Runs the functions that edit Claude settings files against a throwaway project and home
 * directory, then compares the resulting files with exact expected text. A typical test writes a
 * starting document, calls one grant, removal or flag function with the directory it works on, and
 * reads the file back. Since output is compared as whole strings, key sorting, two-space
 * indentation and the missing final newline are part of what is checked. Malformed input goes
 * through a parameterized suite, which expects a specific error and an unchanged file.
 */
#include "config/claude_permissions.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace fs = std::filesystem;
namespace config = quorvel::config;

namespace {

// Each test gets its own tree, and the project and home directories are passed as arguments, so
// the real home directory of whoever runs the tests is not involved.
class ClaudePermissions : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so it needs a writable buffer, not a
    // literal. It returns a pointer into that same buffer, which the path assignment copies before
    // tmpl goes out of scope.
    std::string tmpl = (fs::temp_directory_path() / "claude-perm-XXXXXX").string();
    root_ = mkdtemp(tmpl.data());
    repo_ = root_ / "repo";
    home_ = root_ / "home";
    fs::create_directories(repo_);
    fs::create_directories(home_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Creates missing parent directories first, so a test can write .claude/settings.json into an
  // empty tree. The temporary stream closes at the end of the statement, which puts the text on
  // disk before the function under test runs.
  static void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  // A missing file reads as an empty string, just like an empty one, so a test that cares about
  // the difference has to ask fs::exists.
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path project_settings() const { return repo_ / ".claude" / "settings.json"; }
  fs::path user_settings() const { return home_ / ".claude" / "settings.json"; }

  // Tests that need files outside the project or home put them directly under root_, where
  // TearDown still removes them.
  fs::path root_, repo_, home_;
};

// The pretty-printed array lines of a list of rules at the given indentation.
template <class List>
std::string rule_lines(const List& rules, const std::string& indent) {
  std::string out;
  // The last rule gets a newline but no comma, as JSON requires. Rules a and b with a two-space
  // indent give the lines "a", and "b", each indented and quoted. The conversion to std::string
  // lets the same template serve vectors and the constant rule tables.
  for (std::size_t i = 0; i < rules.size(); ++i)
    out += indent + "\"" + std::string(rules[i]) + "\"" + (i + 1 < rules.size() ? ",\n" : "\n");
  return out;
}

}  // namespace

// The keys are collected by iterating, so the JSON object has to keep insertion order. An object
// that sorts its keys would put deny first and fail here.
TEST(PermissionTierRules, ResponseListsTheFourTablesInOrder) {
  auto j = config::get_permission_tier_rules().to_json();
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"tier1ReadInspections", "tier2ScopedFilesystem", "tier3WorkflowWrites", "deny"}));
  EXPECT_EQ(j["tier1ReadInspections"].size(), 16u);
  EXPECT_EQ(j["tier2ScopedFilesystem"].size(), 4u);
  EXPECT_EQ(j["tier3WorkflowWrites"].size(), 11u);
  EXPECT_EQ(j["deny"].size(), 16u);
  // The spot checks pin the first tier 1 rule and the last entries of two tables: index 10 of 11
  // and index 15 of 16. Together with the sizes they catch a rule that was added, dropped or moved
  // at the end.
  EXPECT_EQ(j["tier1ReadInspections"][0], "Bash(git status:*)");
  EXPECT_EQ(j["tier3WorkflowWrites"][10], "Bash(git worktree:remove:*)");
  EXPECT_EQ(j["deny"][15], "Bash(brew:*)");
}

// A cloned repository can commit `.claude` or its settings.json as a link to any file of the
// builder's: the grant refuses to write outside the project and leaves the target alone.
TEST_F(ClaudePermissions, ProjectGrantNeverWritesThroughALinkOutOfTheProject) {
  // The target sits beside the project, not inside it, and holds recognizable content, so a write
  // that followed the link would show up in the comparison below.
  const fs::path elsewhere = root_ / "elsewhere";
  write(elsewhere / "settings.json", "{\"mine\": true}");
  fs::create_directory_symlink(elsewhere, repo_ / ".claude");
  auto linked_dir = config::ensure_project_claude_permissions(repo_, config::TierSwitches{true, true, true});
  ASSERT_FALSE(linked_dir);
  EXPECT_TRUE(linked_dir.error().starts_with("Refusing to write ")) << linked_dir.error();
  EXPECT_EQ(read(elsewhere / "settings.json"), "{\"mine\": true}");

  // fs::remove deletes the link itself and not what it points to, so the outside file is still
  // there for the second half. There .claude is a real directory and only settings.json is a link,
  // which means both path levels have to be checked.
  fs::remove(repo_ / ".claude");
  fs::create_directories(repo_ / ".claude");
  fs::create_symlink(elsewhere / "settings.json", project_settings());
  auto linked_file = config::ensure_project_claude_permissions(repo_, config::TierSwitches{true, true, true});
  ASSERT_FALSE(linked_file);
  EXPECT_TRUE(linked_file.error().starts_with("Refusing to write ")) << linked_file.error();
  EXPECT_EQ(read(elsewhere / "settings.json"), "{\"mine\": true}");

  // A link that stays inside the project is written through as before.
  fs::remove(project_settings());
  write(repo_ / "config/claude.json", "{}");
  fs::create_symlink(repo_ / "config/claude.json", project_settings());
  ASSERT_TRUE(config::ensure_project_claude_permissions(repo_, config::TierSwitches{true, true, true}));
  // Reading the link's target, not the settings path, shows that the grant reached the linked
  // file.
  EXPECT_NE(read(repo_ / "config/claude.json").find("permissions"), std::string::npos);
}

// Switching a tier off is an active removal: the stored git add rule disappears because tier 3 is
// off, while the make rule, which the tables do not own, stays.
TEST_F(ClaudePermissions, ProjectGrantKeepsBuilderRulesAndDropsSwitchedOffTier) {
  write(project_settings(), R"J({"permissions":{"allow":["Bash(make:*)","Bash(git add:*)"]}})J");
  ASSERT_TRUE(config::ensure_project_claude_permissions(repo_, {true, true, false}));

  // Expected order is the surviving existing rules first, then tier 1, then tier 2, each in table
  // order.
  std::vector<std::string> allow{"Bash(make:*)"};
  allow.insert(allow.end(), config::kTier1ReadInspections.begin(), config::kTier1ReadInspections.end());
  allow.insert(allow.end(), config::kTier2ScopedFilesystem.begin(), config::kTier2ScopedFilesystem.end());
  std::string expected = "{\n  \"permissions\": {\n    \"allow\": [\n" + rule_lines(allow, "      ") +
                         "    ],\n    \"deny\": [\n" + rule_lines(config::kDenyRules, "      ") + "    ]\n  }\n}";
  EXPECT_EQ(read(project_settings()), expected);
}

// With no tier on, tier rules already in the file are taken out and none are added, yet the deny
// list is still completed. The number 7 is not a string and so matches no rule; it is kept in
// place, not treated as an error.
TEST_F(ClaudePermissions, ProjectGrantWithAllTiersOffOnlyRemovesAndDenies) {
  write(project_settings(),
        R"J({"permissions":{"allow":["Read(.quorvel/**)",7,"Bash(wc:*)","Bash(own)"],"deny":["Bash(rm:*)","Bash(x)"]}})J");
  ASSERT_TRUE(config::ensure_project_claude_permissions(repo_, {false, false, false}));
  std::vector<std::string> deny{"Bash(rm:*)", "Bash(x)"};
  // Skips the first deny rule because the file already lists it. Existing entries keep their
  // position and only the missing rules are appended, so Bash(rm:*) must not appear twice.
  deny.insert(deny.end(), config::kDenyRules.begin() + 1, config::kDenyRules.end());
  std::string expected = "{\n  \"permissions\": {\n    \"allow\": [\n      7,\n      \"Bash(own)\"\n    ],\n"
                         "    \"deny\": [\n" + rule_lines(deny, "      ") + "    ]\n  }\n}";
  EXPECT_EQ(read(project_settings()), expected);
}

TEST_F(ClaudePermissions, ProjectGrantIsStableAndSortsKeys) {
  write(project_settings(), "  \n\t");  // blank counts as empty
  // Default switches leave tier 1 on, which is why the first allowed rule checked below is the git
  // status one.
  ASSERT_TRUE(config::ensure_project_claude_permissions(repo_, {}));
  std::string first = read(project_settings());
  EXPECT_EQ(first.rfind("{\n  \"permissions\": {\n    \"allow\": [\n      \"Bash(git status:*)\",", 0), 0u);
  EXPECT_NE(first.back(), '\n');
  // A second run over its own output has to find every rule present and reproduce the same bytes,
  // with no duplicates and no reordering.
  ASSERT_TRUE(config::ensure_project_claude_permissions(repo_, {}));
  EXPECT_EQ(read(project_settings()), first);

  // Sorting applies at every depth, so a comes before b inside z, but array elements keep their
  // order. An empty allow list prints as [] on one line, and true, null and 1.5 pass through
  // unchanged.
  write(project_settings(), R"({"z":{"b":1,"a":[true,null,1.5]},"a":"x","permissions":{"allow":[],"deny":[]}})");
  ASSERT_TRUE(config::ensure_project_claude_permissions(repo_, {false, false, false}));
  std::string expected = "{\n  \"a\": \"x\",\n  \"permissions\": {\n    \"allow\": [],\n    \"deny\": [\n" +
                         rule_lines(config::kDenyRules, "      ") +
                         "    ]\n  },\n  \"z\": {\n    \"a\": [\n      true,\n      null,\n      1.5\n    ],\n"
                         "    \"b\": 1\n  }\n}";
  EXPECT_EQ(read(project_settings()), expected);
}

// The project entry is keyed by the directory path exactly as it was passed in. Only the trust
// flag changes from false to true; the sibling allowedTools and the unrelated numStartups survive.
TEST_F(ClaudePermissions, TrustFlagKeepsOtherKeysOfTheEntry) {
  std::string key = repo_.string();
  write(home_ / ".claude.json",
        R"({"numStartups":3,"projects":{")" + key + R"(":{"hasTrustDialogAccepted":false,"allowedTools":[]}}})");
  ASSERT_TRUE(config::ensure_claude_directory_trusted(home_, repo_));
  EXPECT_EQ(read(home_ / ".claude.json"), "{\n  \"numStartups\": 3,\n  \"projects\": {\n    \"" + key +
                                              "\": {\n      \"allowedTools\": [],\n"
                                              "      \"hasTrustDialogAccepted\": true\n    }\n  }\n}");
}

// Covers a home file that is a link into another directory. Replacing the link with a regular file
// would detach it from its target, so the link must remain and the target must receive the text.
TEST_F(ClaudePermissions, TrustFlagWritesThroughALinkAndKeepsThePermissions) {
  fs::path real = root_ / "dotfiles" / "claude.json";
  write(real, "{}");
  ::chmod(real.c_str(), 0600);
  fs::create_symlink(real, home_ / ".claude.json");
  ASSERT_TRUE(config::ensure_claude_directory_trusted(home_, repo_));
  EXPECT_TRUE(fs::is_symlink(home_ / ".claude.json"));
  EXPECT_EQ(read(real), "{\n  \"projects\": {\n    \"" + repo_.string() +
                            "\": {\n      \"hasTrustDialogAccepted\": true\n    }\n  }\n}");
  struct stat st{};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  // The mask strips the file type bits from st_mode and leaves the permission bits, so the
  // comparison proves that the owner-only mode outlived the rewrite.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// All three stored entries, including the bare prefix that names no complete tool, collapse into a
// single wildcard.
TEST_F(ClaudePermissions, McpGrantFoldsPerToolRulesIntoTheWildcardAndRemovalClearsBoth) {
  write(user_settings(),
        R"({"permissions":{"allow":["mcp__quorvel__quorvel_report_progress","mcp__quorvel__*","mcp__quorvel__quorvel_"]}})");
  ASSERT_TRUE(config::ensure_user_claude_mcp_permissions(home_));
  EXPECT_EQ(read(user_settings()), "{\n  \"permissions\": {\n    \"allow\": [\n      \"mcp__quorvel__*\"\n    ]\n  }\n}");
  // The result carries either a bool or an error. Comparing it with true checks both that the call
  // succeeded and what it found, whereas testing the result alone would only show success.
  EXPECT_EQ(config::is_user_claude_mcp_wildcard_present(home_), true);

  ASSERT_TRUE(config::remove_user_claude_mcp_permissions(home_));
  // Once its last rule is gone, the emptied allow array is removed, and then the emptied
  // permissions object too, leaving {}.
  EXPECT_EQ(read(user_settings()), "{}");
  EXPECT_EQ(config::is_user_claude_mcp_wildcard_present(home_), false);
}

TEST_F(ClaudePermissions, McpGrantCreatesTheFileAndRemovalKeepsOtherRules) {
  // The home directory starts empty, so the grant also has to create .claude itself.
  ASSERT_TRUE(config::ensure_user_claude_mcp_permissions(home_));
  EXPECT_EQ(read(user_settings()), "{\n  \"permissions\": {\n    \"allow\": [\n      \"mcp__quorvel__*\"\n    ]\n  }\n}");

  // Here allow still holds another rule, so pruning does not apply, and the deny array that was
  // already empty stays as it was.
  write(user_settings(), R"J({"permissions":{"allow":["Bash(ls)","mcp__quorvel__*"],"deny":[]}})J");
  ASSERT_TRUE(config::remove_user_claude_mcp_permissions(home_));
  EXPECT_EQ(read(user_settings()), "{\n  \"permissions\": {\n    \"allow\": [\n      \"Bash(ls)\"\n    ],\n"
                                   "    \"deny\": []\n  }\n}");
}

// With nothing to remove, the removal reports success and must not create an empty settings file
// on the way.
TEST_F(ClaudePermissions, McpRemovalAndDetectionWithoutAFileTouchNothing) {
  ASSERT_TRUE(config::remove_user_claude_mcp_permissions(home_));
  EXPECT_FALSE(fs::exists(user_settings()));
  EXPECT_EQ(config::is_user_claude_mcp_wildcard_present(home_), false);
}

// Valid JSON of an unexpected shape means the wildcard is absent, not that detection failed. In
// the last document the right text is present, but as a string where an array is needed, so it
// does not count.
TEST_F(ClaudePermissions, WildcardDetectionIgnoresOddShapes) {
  for (const char* doc : {"[]", R"({"permissions":[]})", R"({"permissions":{"allow":"mcp__quorvel__*"}})"}) {
    write(user_settings(), doc);
    EXPECT_EQ(config::is_user_claude_mcp_wildcard_present(home_), false) << doc;
  }
  // Blank text is a parse error for detection, unlike for the project grant, which accepts it as
  // an empty document.
  write(user_settings(), "");
  auto blank = config::is_user_claude_mcp_wildcard_present(home_);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().rfind("Failed to parse settings.json: ", 0), 0u);
}

// The old value is a string, so this also shows that the flag is replaced whatever its type, while
// the model key is kept.
TEST_F(ClaudePermissions, BypassAcceptanceSetsTheFlagOverAnyValue) {
  write(user_settings(), R"({"skipDangerousModePermissionPrompt":"no","model":"x"})");
  ASSERT_TRUE(config::ensure_claude_bypass_permissions_accepted(home_));
  EXPECT_EQ(read(user_settings()), "{\n  \"model\": \"x\",\n  \"skipDangerousModePermissionPrompt\": true\n}");
}

// Every writer refuses a document it cannot use and leaves it byte for byte as it was.
struct RefusalCase {
  // Becomes the suffix of the generated test name, so it must be unique and consist of characters
  // GoogleTest accepts there.
  const char* name;
  const char* file;  // "project" or "user"
  std::string content;
  // Takes both directories so that project and user writers fit one signature; each wrapper
  // ignores the one it does not need.
  std::function<quorvel::Status(const fs::path& repo, const fs::path& home)> call;
  const char* error;  // exact, or the prefix when it ends in ": "
};

// Deriving from the fixture gives each case a fresh directory tree, so cases cannot affect one
// another.
class ClaudePermissionsRefusal : public ClaudePermissions, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ClaudePermissionsRefusal, LeavesTheFileUntouched) {
  const auto& c = GetParam();
  fs::path file = std::string(c.file) == "project" ? project_settings() : user_settings();
  write(file, c.content);
  auto result = c.call(repo_, home_);
  ASSERT_FALSE(result);
  std::string error = c.error;
  // A trailing colon and space mark a message followed by parser or decoder detail. Only the fixed
  // prefix is compared, so the wording of that detail may change without breaking the test.
  if (error.ends_with(": "))
    EXPECT_EQ(result.error().rfind(error, 0), 0u) << result.error();
  else
    EXPECT_EQ(result.error(), error);
  EXPECT_EQ(read(file), c.content);
}

namespace {
auto project_grant = [](const fs::path& repo, const fs::path&) {
  return config::ensure_project_claude_permissions(repo, {});
};
auto mcp_grant = [](const fs::path&, const fs::path& home) { return config::ensure_user_claude_mcp_permissions(home); };
auto mcp_remove = [](const fs::path&, const fs::path& home) { return config::remove_user_claude_mcp_permissions(home); };
auto bypass = [](const fs::path&, const fs::path& home) { return config::ensure_claude_bypass_permissions_accepted(home); };
}  // namespace

// ProjectTooDeep is well-formed JSON, with 200 nested arrays inside an object, so its refusal
// comes from a depth limit and not from syntax. ProjectNotUtf8 expects the read error, which shows
// that the encoding is rejected separately from parsing. McpGrantBlank fails on whitespace that
// the project grant would accept.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClaudePermissionsRefusal,
    ::testing::Values(
        RefusalCase{"ProjectUnparsable", "project", "{\"permissions\": ", project_grant, "Failed to parse settings.json: "},
        RefusalCase{"ProjectRootArray", "project", "[1]", project_grant, "settings.json root is not an object"},
        RefusalCase{"ProjectPermissionsString", "project", R"({"permissions":"all"})", project_grant,
                    "permissions is not an object"},
        RefusalCase{"ProjectAllowObject", "project", R"({"permissions":{"allow":{}}})", project_grant,
                    "permissions.allow is not an array"},
        RefusalCase{"ProjectDenyString", "project", R"({"permissions":{"deny":"x"}})", project_grant,
                    "permissions.deny is not an array"},
        RefusalCase{"ProjectNotUtf8", "project", "{\"a\":\"\xff\"}", project_grant, "Failed to read settings.json: "},
        RefusalCase{"ProjectTooDeep", "project", "{\"a\":" + std::string(200, '[') + std::string(200, ']') + "}",
                    project_grant, "Failed to parse settings.json: "},
        RefusalCase{"McpGrantBlank", "user", "  \n", mcp_grant, "Failed to parse settings.json: "},
        RefusalCase{"McpGrantAllowObject", "user", R"({"permissions":{"allow":{}}})", mcp_grant,
                    "permissions.allow is not an array"},
        RefusalCase{"McpRemoveUnparsable", "user", "{,}", mcp_remove, "Failed to parse settings.json: "},
        RefusalCase{"McpRemovePermissionsArray", "user", R"({"permissions":[]})", mcp_remove,
                    "permissions is not an object"},
        RefusalCase{"BypassRootString", "user", "\"x\"", bypass, "settings.json root is not an object"},
        RefusalCase{"BypassUnparsable", "user", "{'a':1}", bypass, "Failed to parse settings.json: "}),
    [](const auto& info) { return std::string(info.param.name); });

// The same refusal rule for .claude.json, with its own messages. The documents go one level deeper
// each time: broken syntax, wrong root, wrong projects value, and finally an entry for this very
// directory that is not an object.
TEST_F(ClaudePermissions, TrustFlagRefusesOddDocumentsUntouched) {
  std::string key = repo_.string();
  for (auto [content, error] : std::vector<std::pair<std::string, std::string>>{
           {"{x", "Failed to parse ~/.claude.json: "},
           {"[]", "~/.claude.json root is not an object"},
           {R"({"projects":[]})", "~/.claude.json projects is not an object"},
           {R"({"projects":{")" + key + R"(":true}})", "~/.claude.json projects entry is not an object"}}) {
    write(home_ / ".claude.json", content);
    auto result = config::ensure_claude_directory_trusted(home_, repo_);
    ASSERT_FALSE(result) << content;
    if (error.ends_with(": "))
      EXPECT_EQ(result.error().rfind(error, 0), 0u) << result.error();
    else
      EXPECT_EQ(result.error(), error);
    EXPECT_EQ(read(home_ / ".claude.json"), content);
  }
}
