/*
 * Pins the text of the cached identity file, the contents accepted when it is read back, the
 * different shape of the command response, and the rule for GitHub handles. Each file test gets a
 * fresh directory that also serves as HOME, because the command core takes no path and finds the
 * cache through that variable. Writing goes through a temporary file and a rename, so the failure
 * tests block one of those steps and look at what is left.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/github_handle.hpp"
#include "identity/identity.hpp"
#include "util/time.hpp"

namespace fs = std::filesystem;
namespace identity = quorvel::identity;
namespace util = quorvel::util;

namespace {

class IdentityFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "identity-file-XXXXXX").string();
    // mkdtemp overwrites the X characters in place, so it needs a writable buffer rather than the
    // temporary path's c_str().
    root_ = mkdtemp(tmpl.data());
    // The variable belongs to the whole process and is not restored in TearDown; the next SetUp
    // sets it again, even after a test that unset it.
    setenv("HOME", root_.c_str(), 1);
    // Only the path is set. Neither the file nor its directory exists yet, which some tests rely
    // on.
    path_ = root_ / ".quorvel" / "identity.json";
  }
  void TearDown() override { fs::remove_all(root_); }

  static void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  fs::path root_, path_;
};

// Dereferences the result unchecked, so the text must be a valid timestamp.
util::SysTime at(const char* text) { return *util::parse_rfc3339(text); }

// Sets the optional fields as well, so that the written file shows all seven keys expected below.
identity::BuilderIdentity full_identity() {
  identity::BuilderIdentity id;
  id.display_name = "Octo Cat";
  id.login = "octo";
  id.email = "octo@example.com";
  id.avatar_url = "https://avatars.example.com/u/1";
  id.resolved_at = at("2026-03-07T09:05:00.250Z");
  id.source = identity::IdentitySource::Github;
  id.posthog_aliased = true;
  return id;
}

}  // namespace

TEST_F(IdentityFile, WritesEveryPresentKeyInOrder) {
  ASSERT_TRUE(identity::write_identity(path_, full_identity()));
  // The layout is part of the check: two-space indent, fixed key order, three fraction digits and
  // no newline at the end.
  EXPECT_EQ(read(path_),
            "{\n  \"source\": \"github\",\n  \"login\": \"octo\",\n  \"display_name\": \"Octo Cat\",\n"
            "  \"email\": \"octo@example.com\",\n  \"avatar_url\": \"https://avatars.example.com/u/1\",\n"
            "  \"resolved_at\": \"2026-03-07T09:05:00.250Z\",\n  \"posthog_aliased\": true\n}");
  // After a successful rename the temporary file is gone.
  EXPECT_FALSE(fs::exists(root_ / ".quorvel" / "identity.json.tmp"));
}

TEST_F(IdentityFile, OmitsAbsentKeysInTheFileButNotInTheResponse) {
  identity::BuilderIdentity id;
  id.display_name = "Local builder";
  // source is left at its default, which the file shows as device_id. A time without a fraction is
  // written without one.
  id.resolved_at = at("2026-03-07T09:05:00Z");
  ASSERT_TRUE(identity::write_identity(path_, id));
  EXPECT_EQ(read(path_),
            "{\n  \"source\": \"device_id\",\n  \"display_name\": \"Local builder\",\n"
            "  \"resolved_at\": \"2026-03-07T09:05:00Z\"\n}");

  // The same identity is shaped differently for the page: absent values become null, keys are in
  // camel case, the source is spelled with a hyphen and the time ends in +00:00 instead of Z.
  auto response = identity::get_builder_identity_core().to_json();
  EXPECT_EQ(response.dump(), R"({"source":"device-id","login":null,"displayName":"Local builder","email":null,)"
                             R"("avatarUrl":null,"resolvedAt":"2026-03-07T09:05:00+00:00"})");
}

TEST_F(IdentityFile, FailedRenameLeavesTheTemporaryBeside) {
  // A non-empty directory where the file should be: the rename over it fails.
  write(path_ / "keep", "x");
  auto result = identity::write_identity(path_, full_identity());
  ASSERT_FALSE(result);
  fs::path temp = root_ / ".quorvel" / "identity.json.tmp";
  // The error names both paths; the system's reason after the colon is left open.
  EXPECT_EQ(result.error().rfind("Failed to rename " + temp.string() + " -> " + path_.string() + ": ", 0), 0u)
      << result.error();
  // The temporary was written in full before the rename was tried, so it holds the complete
  // identity.
  EXPECT_EQ(read(temp), identity::to_file_json(full_identity()).dump(2));
}

TEST_F(IdentityFile, FailsToCreateTheDirectoryUnderAFile) {
  // A regular file stands where the parent directory is needed, so creating that directory must
  // fail.
  write(root_ / "blocker", "x");
  auto result = identity::write_identity(root_ / "blocker" / "identity.json", full_identity());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().rfind("Failed to create " + (root_ / "blocker").string() + ": ", 0), 0u) << result.error();
}

TEST_F(IdentityFile, ReadsBackWhatItWrote) {
  ASSERT_TRUE(identity::write_identity(path_, full_identity()));
  auto back = identity::read_cached_identity(path_);
  ASSERT_TRUE(back);
  // Compared through the file form, which covers the fields that are stored.
  EXPECT_EQ(identity::to_file_json(*back), identity::to_file_json(full_identity()));
}

struct ReadCase {
  const char* name;
  const char* text;
  bool usable;
};

// IdentityFile already derives from Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class IdentityRead : public IdentityFile, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(IdentityRead, AcceptsOnlyTheStrictForm) {
  write(path_, GetParam().text);
  EXPECT_EQ(identity::read_cached_identity(path_).has_value(), GetParam().usable);
  EXPECT_EQ(read(path_), GetParam().text);  // a malformed file stays until the next resolution
}

// A null optional key counts as absent and unknown keys are ignored, but a wrong type in an
// optional key makes the whole file unusable: login 5 and posthog_aliased 1 are both refused. So
// is a repeated key, which many JSON parsers would settle by keeping the last value.
INSTANTIATE_TEST_SUITE_P(
    Cases, IdentityRead,
    ::testing::Values(
        ReadCase{"Minimal", R"({"source":"git_config","display_name":"a","resolved_at":"2026-01-01T00:00:00Z"})", true},
        ReadCase{"NullsAndExtraKeys",
                 R"({"source":"github","display_name":"a","resolved_at":"2026-01-01T00:00:00Z","login":null,)"
                 R"("email":null,"avatar_url":null,"posthog_aliased":null,"extra":{"x":[1]}})",
                 true},
        ReadCase{"MissingSource", R"({"display_name":"a","resolved_at":"2026-01-01T00:00:00Z"})", false},
        ReadCase{"MissingResolvedAt", R"({"source":"github","display_name":"a"})", false},
        ReadCase{"UnknownSource", R"({"source":"gitlab","display_name":"a","resolved_at":"2026-01-01T00:00:00Z"})",
                 false},
        ReadCase{"DuplicateKey",
                 R"({"source":"github","display_name":"a","display_name":"b","resolved_at":"2026-01-01T00:00:00Z"})",
                 false},
        ReadCase{"LoginNotString",
                 R"({"source":"github","login":5,"display_name":"a","resolved_at":"2026-01-01T00:00:00Z"})", false},
        ReadCase{"AliasedNotBool",
                 R"({"source":"github","display_name":"a","resolved_at":"2026-01-01T00:00:00Z","posthog_aliased":1})",
                 false},
        ReadCase{"BadDate", R"({"source":"github","display_name":"a","resolved_at":"yesterday"})", false},
        ReadCase{"NotJson", "{", false}, ReadCase{"Array", "[]", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IdentityFile, ConvertsAnOffsetToUtc) {
  // 02:00:00.5 at offset +02:00 is 00:00:00.5 in UTC, and the fraction is printed with three
  // digits as .500.
  write(path_, R"({"source":"git_config","display_name":"a","resolved_at":"2026-01-01T02:00:00.5+02:00"})");
  auto id = identity::read_cached_identity(path_);
  ASSERT_TRUE(id);
  EXPECT_EQ(identity::to_file_json(*id)["resolved_at"], "2026-01-01T00:00:00.500Z");
  EXPECT_EQ(identity::to_response(*id).resolved_at, "2026-01-01T00:00:00.500+00:00");
  EXPECT_EQ(identity::to_response(*id).source, "git-config");
}

TEST_F(IdentityFile, WithoutAUsableCacheTheCommandAnswersLocalBuilderAndWritesNothing) {
  auto first = identity::get_builder_identity_core();
  EXPECT_EQ(first.source, "device-id");
  EXPECT_EQ(first.display_name, "Local builder");
  EXPECT_FALSE(first.login);
  // Even the directory must not appear: answering from the fallback leaves the disk alone.
  EXPECT_FALSE(fs::exists(root_ / ".quorvel"));

  unsetenv("HOME");
  EXPECT_FALSE(identity::default_identity_path());
  EXPECT_EQ(identity::get_builder_identity_core().source, "device-id");
  // An empty HOME is treated like an unset one, so no path relative to the working directory is
  // ever formed.
  setenv("HOME", "", 1);
  EXPECT_FALSE(identity::default_identity_path());
}

struct HandleCase {
  const char* handle;
  bool valid;
};

class GithubHandleRule : public ::testing::TestWithParam<HandleCase> {};

TEST_P(GithubHandleRule, Validates) {
  auto result = quorvel::config::validate_github_handle(GetParam().handle);
  EXPECT_EQ(result.has_value(), GetParam().valid) << GetParam().handle;
  // The error is read only for a refused handle; a valid one holds no error.
  if (!result) {
    EXPECT_EQ(result.error(), "must be a valid GitHub username");
  }
}

// The limit is 39 characters, so the row with 40 fails. A hyphen is allowed only singly and
// between other characters, and underscores, blanks and letters outside ASCII are refused.
INSTANTIATE_TEST_SUITE_P(Cases, GithubHandleRule,
                         ::testing::Values(HandleCase{"a", true}, HandleCase{"a-b", true}, HandleCase{"0ctO-c4t", true},
                                           HandleCase{"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", true},  // 39
                                           HandleCase{"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},  // 40
                                           HandleCase{"", false}, HandleCase{"-a", false}, HandleCase{"a-", false},
                                           HandleCase{"a--b", false}, HandleCase{"a_b", false},
                                           HandleCase{"a b", false}, HandleCase{"\xc3\xa9t\xc3\xa9", false}));
