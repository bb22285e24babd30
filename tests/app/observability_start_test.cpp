/*
 * Starts observability against a throwaway HOME and checks which user the crash reports would
 * carry: the login from the cached identity file, or the device hash when that file is absent or
 * unreadable as JSON. The fixture clears the scope before and after each test because it outlives
 * a single test. The last test covers the other effect of start-up, the log line for a read that a
 * project link leads outside.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/observability_start.hpp"
#include "support/fixtures.hpp"
#include "util/file_text.hpp"
#include "util/inside_project.hpp"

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
  // The guard needs a name: an unnamed result would be destroyed at the end of this statement,
  // before the checks below.
  auto guard = init_observability();
  auto user = current_user();
  ASSERT_TRUE(user);
  // The id joins source and login, here "github" and "octo"; the address in the file must not
  // reach the user.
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

// A file under a project's .quorvel/ that leads out of the project is skipped by whichever reader
// meets it; the program says so in its log.
TEST_F(ObservabilityStart, AReadRefusedAsLeadingOutOfTheProjectIsLogged) {
  testing::TempDir project, elsewhere;
  std::ofstream(elsewhere.path() / "secret.txt") << "secret";
  std::filesystem::create_directories(project.path() / ".quorvel");
  // The link's own path lies inside the project, so only following it to its target shows that it
  // leads out.
  std::filesystem::create_symlink(elsewhere.path() / "secret.txt", project.path() / ".quorvel/config.yaml");
  auto guard = init_observability();
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(util::read_text_file(project.path() / ".quorvel/config.yaml"));
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Takes away the process-wide observer so that it does not stay installed for later tests.
  util::set_refused_read_observer(nullptr);
  EXPECT_NE(err.find("Skipping a file that leads outside the project"), std::string::npos) << err;
  EXPECT_NE(err.find("Refusing to read " + (project.path() / ".quorvel/config.yaml").string()), std::string::npos) << err;
}

}  // namespace
}  // namespace quorvel::app
