#pragma once

// A process standing in for a running program that handed an agent its private configuration: a
// child process (a plain `sleep`, so nothing of this test runs in it), and a `PrivateFile` made by
// the real code whose folder is then named after that child, as the child would have named it.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/private_files.hpp"
#include "platform/process_scan.hpp"

extern char** environ;

namespace quorvel::testing {

class PrivateFileOwner {
 public:
  PrivateFileOwner() {
    char sleep_name[] = "sleep";
    char seconds[] = "600";
    char* argv[] = {sleep_name, seconds, nullptr};
    if (::posix_spawnp(&pid_, "sleep", nullptr, nullptr, argv, environ) != 0) throw std::runtime_error("no sleep");
    const auto start = platform::process_start_ticks(pid_);
    auto dir = platform::private_runtime_dir();
    if (!start || !dir) return;
    auto file = platform::PrivateFile::create(*dir, "mcp-config.json", "Bearer a-dead-servers-token");
    if (!file) return;
    // "s-<pid>-<start>-XXXXXX": the same letters after the child's pid and start.
    const std::filesystem::path made = (*file)->path().parent_path();
    const std::string name = made.filename().string();
    const std::filesystem::path named = made.parent_path() / ("s-" + std::to_string(pid_) + "-" + std::to_string(*start) +
                                                              name.substr(name.rfind('-')));
    std::filesystem::rename(made, named);
    path_ = named / "mcp-config.json";
  }
  ~PrivateFileOwner() {
    kill();
    reap();
  }
  PrivateFileOwner(const PrivateFileOwner&) = delete;
  PrivateFileOwner& operator=(const PrivateFileOwner&) = delete;

  // kill -9: the owner cleans nothing up. It stays a zombie until reaped.
  void kill() {
    if (pid_ > 0 && !killed_) ::kill(pid_, SIGKILL);
    killed_ = true;
  }
  void reap() {
    if (pid_ > 0 && killed_) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  int pid() const { return pid_; }
  // Its configuration file (empty when it could not be made).
  const std::filesystem::path& path() const { return path_; }

 private:
  pid_t pid_ = -1;
  bool killed_ = false;
  std::filesystem::path path_;
};

}  // namespace quorvel::testing
