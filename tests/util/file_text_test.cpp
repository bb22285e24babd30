#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "support/fixtures.hpp"
#include "util/file_text.hpp"

namespace quorvel::util {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::TempDir;
using quorvel::testing::write_file;

// A project file can be committed as a link to a device or be a pipe: reading one must answer at
// once with an error, not wait for a writer or fill memory from a device that never ends.
TEST(FileText, OnlyARegularFileIsRead) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "zero-link");
  fs::create_directories(dir / "folder");
  write_file(dir / "plain", "text");
  fs::create_symlink(dir / "plain", dir / "plain-link");

  // Should a read wait on the pipe, a late writer ends it, so that a fault fails the case rather
  // than hanging the run.
  std::atomic<bool> done{false};
  std::thread unblocker([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!done && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done) return;
    const int fd = ::open((dir / "pipe").c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) return;
    (void)!::write(fd, "x", 1);
    ::close(fd);
  });
  struct Finish {
    std::atomic<bool>& done;
    std::thread& thread;
    ~Finish() {
      done = true;
      thread.join();
    }
  } finish{done, unblocker};

  const struct {
    const char* file;
    const char* error;  // none: read
  } cases[] = {
      {"pipe", "not a regular file (a device, a pipe or a socket)"},
      {"zero-link", "not a regular file (a device, a pipe or a socket)"},
      {"folder", "Is a directory (os error 21)"},
      {"plain-link", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto start = std::chrono::steady_clock::now();
    auto bytes = read_file_bytes(dir / c.file);
    const auto took = std::chrono::steady_clock::now() - start;
    if (c.error) {
      // Stops here on a fault: the next case would read a device that never ends.
      ASSERT_FALSE(bytes) << bytes->size() << " bytes";
      EXPECT_EQ(bytes.error(), c.error);
      EXPECT_LT(took, std::chrono::seconds(1));
    } else {
      ASSERT_TRUE(bytes) << bytes.error();
      EXPECT_EQ(*bytes, "text");
    }
  }
}

}  // namespace
}  // namespace quorvel::util
