// Private files handed to agents (their MCP configuration with the server's token): made 0600 in
// a folder of their own, named after the process that made it, and swept once that process no
// longer runs, however it ended.

#include "platform/private_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/process_scan.hpp"
#include "support/fixtures.hpp"
#include "support/private_file_owner.hpp"
#include "support/scoped_env.hpp"

namespace quorvel::platform {
namespace {

namespace fs = std::filesystem;
using testing::PrivateFileOwner;

class PrivateFiles : public ::testing::Test {
 protected:
  void SetUp() override { ::chmod(runtime_.path().c_str(), 0700); }

  fs::path folder_of(const fs::path& file) const { return file.parent_path(); }
  fs::path parent() const { return runtime_.path() / "quorvel"; }

  testing::TempDir runtime_;
  testing::ScopedEnv xdg_{"XDG_RUNTIME_DIR", runtime_.path().string()};
};

TEST_F(PrivateFiles, AKilledMakersFoldersGoAtTheNextSweepAndNoOneElses) {
  auto dir = private_runtime_dir();
  ASSERT_TRUE(dir) << dir.error();
  ASSERT_EQ(*dir, parent());
  auto own = PrivateFile::create(*dir, "mcp-config.json", "Bearer mine");
  ASSERT_TRUE(own) << own.error();
  PrivateFileOwner killed, alive;
  ASSERT_FALSE(killed.path().empty());
  ASSERT_FALSE(alive.path().empty());
  struct stat st{};
  ASSERT_EQ(::stat(killed.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(testing::read_file(killed.path()), "Bearer a-dead-servers-token");

  // A folder named after this process's pid with another start: a process that once had the pid.
  const std::string own_name = folder_of((*own)->path()).filename().string();
  const auto start = process_start_ticks(static_cast<int>(::getpid()));
  ASSERT_TRUE(start);
  const std::string mark = "s-" + std::to_string(::getpid()) + "-" + std::to_string(*start) + "-";
  ASSERT_TRUE(own_name.starts_with(mark)) << own_name;
  const fs::path reused = parent() / ("s-" + std::to_string(::getpid()) + "-" + std::to_string(*start - 1) + "-AbC123");
  testing::write_file(reused / "mcp-config.json", "Bearer older");
  // A folder that names no maker (an older build's): nobody can tell whether it is in use.
  const fs::path unnamed = parent() / "s-Xy12Zw";
  testing::write_file(unnamed / "mcp-config.json", "Bearer unknown");

  // kill -9: the maker cleans nothing up. Not yet reaped, it already counts as ended.
  killed.kill();
  ASSERT_TRUE(testing::eventually([&] { return !process_start_ticks(killed.pid()); }));
  EXPECT_TRUE(fs::exists(killed.path()));
  EXPECT_EQ(remove_abandoned_private_dirs(), 2u);
  killed.reap();
  EXPECT_FALSE(fs::exists(folder_of(killed.path())));
  EXPECT_FALSE(fs::exists(reused));
  EXPECT_TRUE(fs::exists((*own)->path()));
  EXPECT_TRUE(fs::exists(alive.path()));
  EXPECT_TRUE(fs::exists(unnamed));
  EXPECT_EQ(remove_abandoned_private_dirs(), 0u);

  // An orderly exit takes this process's folders, even one whose handle is still held.
  EXPECT_EQ(remove_own_private_dirs(), 1u);
  EXPECT_FALSE(fs::exists(folder_of((*own)->path())));
  EXPECT_TRUE(fs::exists(alive.path()));

  alive.kill();
  alive.reap();
  EXPECT_EQ(remove_abandoned_private_dirs(), 1u);
  EXPECT_TRUE(fs::exists(unnamed));
}

TEST_F(PrivateFiles, ASweepLeavesARuntimeFolderThatIsNotPrivateAlone) {
  PrivateFileOwner killed;
  ASSERT_FALSE(killed.path().empty());
  killed.kill();
  killed.reap();
  ::chmod(parent().c_str(), 0755);
  EXPECT_EQ(remove_abandoned_private_dirs(), 0u);
  EXPECT_TRUE(fs::exists(killed.path()));
  ::chmod(parent().c_str(), 0700);
  EXPECT_EQ(remove_abandoned_private_dirs(), 1u);
}

}  // namespace
}  // namespace quorvel::platform
