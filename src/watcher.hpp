#pragma once

// The repository file watcher: a recursive watch on the open repository that reports, in batches
// after 100 ms of quiet, what changed inside .quorvel/, in the repository's own files that git
// does not ignore, and in the presence files of other builders.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace quorvel::platform::shell {
class AppHandle;
}

namespace quorvel::watcher {

class QuorvelWatcher {
 public:
  // Starts watching `repo` and the thread that batches and sends the events.
  static Result<std::unique_ptr<QuorvelWatcher>> create(std::shared_ptr<platform::shell::AppHandle> app,
                                                        const std::filesystem::path& repo);
  ~QuorvelWatcher();  // ends the watch; the thread ends on its own, pending batches are dropped

  struct Impl;

 private:
  explicit QuorvelWatcher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The task ids touched by paths under <state_dir>/tasks: the first component below it, each once.
std::optional<std::vector<std::string>> extract_affected_task_ids(const std::vector<std::string>& paths,
                                                                  const std::filesystem::path& state_dir);

}  // namespace quorvel::watcher
