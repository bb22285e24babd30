/*
 * Runs a table of builder identities through the conversion to a Sentry user and compares the id
 * and user name that come back. Each row fills one identity, the loop converts it, and the row's
 * expected id selects how the check is made: exact text, the device hash or a pattern.
 */
#include <gtest/gtest.h>

#include <regex>

#include "identity/sentry_user.hpp"

namespace quorvel::identity {
namespace {

using observability::sentry::hashed_device_id;
using observability::sentry::User;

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
  // A missing Github login leaves the part after the colon empty, while a git-config identity
  // falls back to its display name. When that name is itself the e-mail, the id is hashed and the
  // user name is dropped, so neither field shows the address.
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
      // regex_match has to cover the whole id, so anything but the 11 characters of prefix and 16
      // lowercase hex digits fails.
      EXPECT_TRUE(std::regex_match(*u.id, std::regex("git-config:[0-9a-f]{16}"))) << *u.id;
      EXPECT_EQ(u.id->find('@'), std::string::npos);
      // Stable, so reports of one builder stay together.
      EXPECT_EQ(sentry_user_from_identity(id).id, u.id);
    } else {
      EXPECT_EQ(*u.id, c.id) << c.name;
    }
  }
}


}  // namespace
}  // namespace quorvel::identity
