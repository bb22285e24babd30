#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/observability_start.hpp"
#include "support/fixtures.hpp"

namespace quorvel::app {
namespace {

using namespace observability::sentry;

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
  auto guard = init_observability();
  auto user = current_user();
  ASSERT_TRUE(user);
  EXPECT_EQ(user->id, "github:octo");
  EXPECT_EQ(user->username, "Octo Cat");
  EXPECT_FALSE(user->email);
  EXPECT_FALSE(is_enabled());  // no endpoint configured: nothing leaves the machine
}

TEST_F(ObservabilityStart, WithoutIdentityTheUserIsTheDeviceHash) {
  auto guard = init_observability();
  EXPECT_EQ(current_user(), (User{hashed_device_id(), std::nullopt, std::nullopt}));
}

TEST_F(ObservabilityStart, MalformedIdentityFallsBackToTheDeviceHash) {
  std::filesystem::create_directories(home_.path() / ".quorvel");
  std::ofstream(home_.path() / ".quorvel" / "identity.json") << "{not json";
  auto guard = init_observability();
  EXPECT_EQ(current_user(), (User{hashed_device_id(), std::nullopt, std::nullopt}));
}


}  // namespace
}  // namespace quorvel::app
