#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <regex>

#include "identity/identity.hpp"
#include "sentry.hpp"
#include "support/fixtures.hpp"
#include "tracing_init.hpp"

namespace quorvel::sentry {
namespace {

using identity::BuilderIdentity;
using identity::IdentitySource;

TEST(SentryUser, HashedDeviceIdIsSixteenHexDigitsOfTheHostHash) {
  std::string id = hashed_device_id();
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{16}"))) << id;
  EXPECT_EQ(hashed_device_id(), id);

  char host[HOST_NAME_MAX + 1] = {0};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
#if defined(__x86_64__)
  EXPECT_STREQ(detail::build_arch(), "x86_64");
#endif
  std::string input = std::string(host) + "linux" + detail::build_arch();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  ASSERT_EQ(EVP_Digest(input.data(), input.size(), digest, &len, EVP_sha256(), nullptr), 1);
  char expected[17];
  for (int i = 0; i < 8; ++i) std::snprintf(expected + 2 * i, 3, "%02x", digest[i]);
  EXPECT_EQ(id, std::string(expected));
}

struct UserCase {
  const char* name;
  IdentitySource source;
  std::optional<std::string> login;
  std::optional<std::string> email;
  std::string display_name;
  std::string id;  // "<device>" for the device hash, "<hash>" for "git-config:" + 16 hex
  std::optional<std::string> username;
};

TEST(SentryUser, UserFromIdentityNeverCarriesTheEmail) {
  const UserCase cases[] = {
      {"github", IdentitySource::Github, "octo", "octo@example.com", "Octo Cat", "github:octo", "Octo Cat"},
      {"github without login", IdentitySource::Github, std::nullopt, std::nullopt, "Octo", "github:", "Octo"},
      {"git config with name", IdentitySource::GitConfig, "Alice Smith", "alice@example.com", "Alice Smith",
       "git-config:Alice Smith", "Alice Smith"},
      {"git config with e-mail only", IdentitySource::GitConfig, std::nullopt, "alice@example.com",
       "alice@example.com", "<hash>", std::nullopt},
      {"git config with neither", IdentitySource::GitConfig, std::nullopt, std::nullopt, "Someone",
       "git-config:Someone", "Someone"},
      {"device", IdentitySource::DeviceId, std::nullopt, std::nullopt, "Local builder", "<device>", "Local builder"},
  };
  for (const auto& c : cases) {
    BuilderIdentity id;
    id.source = c.source;
    id.login = c.login;
    id.email = c.email;
    id.display_name = c.display_name;
    User u = sentry_user_from_identity(id);
    EXPECT_FALSE(u.email) << c.name;
    EXPECT_EQ(u.username, c.username) << c.name;
    ASSERT_TRUE(u.id) << c.name;
    if (c.id == "<device>") {
      EXPECT_EQ(*u.id, hashed_device_id()) << c.name;
    } else if (c.id == "<hash>") {
      EXPECT_TRUE(std::regex_match(*u.id, std::regex("git-config:[0-9a-f]{16}"))) << *u.id;
      EXPECT_EQ(u.id->find('@'), std::string::npos);
      // Stable, so reports of one builder stay together.
      EXPECT_EQ(sentry_user_from_identity(id).id, u.id);
    } else {
      EXPECT_EQ(*u.id, c.id) << c.name;
    }
  }
}

class ObservabilityStart : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", home_.path().c_str(), 1);
    ::unsetenv("QUORVEL_CRASH_REPORT_DSN");
    clear_scope();
  }
  void TearDown() override { clear_scope(); }
  testing::TempDir home_;
};

TEST_F(ObservabilityStart, UserComesFromTheCachedIdentity) {
  std::filesystem::create_directories(home_.path() / ".quorvel");
  std::ofstream(home_.path() / ".quorvel" / "identity.json")
      << R"({"source":"github","login":"octo","display_name":"Octo Cat","email":"octo@example.com",)"
      << R"("resolved_at":"2026-01-01T00:00:00Z"})";
  auto guard = tracing_init::init_observability();
  auto user = current_user();
  ASSERT_TRUE(user);
  EXPECT_EQ(user->id, "github:octo");
  EXPECT_EQ(user->username, "Octo Cat");
  EXPECT_FALSE(user->email);
  EXPECT_FALSE(is_enabled());  // no endpoint configured: nothing leaves the machine
}

TEST_F(ObservabilityStart, WithoutIdentityTheUserIsTheDeviceHash) {
  auto guard = tracing_init::init_observability();
  EXPECT_EQ(current_user(), (User{hashed_device_id(), std::nullopt, std::nullopt}));
}

TEST_F(ObservabilityStart, MalformedIdentityFallsBackToTheDeviceHash) {
  std::filesystem::create_directories(home_.path() / ".quorvel");
  std::ofstream(home_.path() / ".quorvel" / "identity.json") << "{not json";
  auto guard = tracing_init::init_observability();
  EXPECT_EQ(current_user(), (User{hashed_device_id(), std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace quorvel::sentry
