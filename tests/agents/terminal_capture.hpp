#pragma once

// A terminal whose child records the raw bytes it receives as input, for tests of what is typed
// into sessions.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/pty.hpp"
#include "support/fixtures.hpp"

namespace quorvel::testing {

class InputCapture {
 public:
  // The child switches its terminal to raw mode, says "ready", then copies `bytes` bytes of
  // input into a file.
  explicit InputCapture(std::size_t bytes) {
    auto pair = platform::PtyPair::open({24, 80});
    EXPECT_TRUE(pair);
    platform::ProcessSpec spec;
    spec.program = "/bin/sh";
    spec.args = {"-c", "stty raw -echo && echo ready && head -c " + std::to_string(bytes) + " > " +
                           quote(dir_.path() / "input")};
    auto child = pair->spawn(spec);
    EXPECT_TRUE(child);
    child_ = *child;
    reader_ = std::make_unique<platform::PtyReader>(*pair->clone_reader());
    writer_ = std::make_unique<platform::PtyWriter>(*pair->take_writer());
    std::string seen;
    char buf[64];
    while (seen.find("ready") == std::string::npos) {
      auto n = reader_->read(buf);
      if (!n || *n == 0) break;
      seen.append(buf, *n);
    }
  }

  platform::PtyWriter& writer() { return *writer_; }
  std::shared_ptr<platform::ChildProcess> child() const { return child_; }

  // Waits for the child to have copied its bytes; what it received.
  std::string received() {
    char buf[64];
    while (auto n = reader_->read(buf)) {
      if (*n == 0) break;
    }
    EXPECT_EQ(child_->wait(), 0u);
    return read_file(dir_.path() / "input");
  }

 private:
  TempDir dir_;
  std::shared_ptr<platform::ChildProcess> child_;
  std::unique_ptr<platform::PtyReader> reader_;
  std::unique_ptr<platform::PtyWriter> writer_;
};

}  // namespace quorvel::testing
