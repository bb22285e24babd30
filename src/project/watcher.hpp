#pragma once

// The repository file watcher: a recursive watch on the open repository that reports, in batches
// after 100 ms of quiet, what changed inside .quorvel/ (with the task ids touched), in the
// repository's own files that git does not ignore, and in the presence files of other builders.
//
// Events: "fs:quorvel-changed" {"paths", "kind", "affectedTaskIds" when any},
// "fs:repo-changed" {"paths", "kind"} and "fs:peer-presence-changed" {"peers"}, in that order
// within one quiet period.
//
// The watcher also notices when the repository's own folder goes: moved, deleted or replaced by
// another folder, seen at once from the watch on the folder itself and, for a move of a folder
// above it (which the watch does not see), within a few seconds. It then sends
// "quorvel:project-folder-missing" {"path"} once.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace quorvel::platform::shell {
class AppHandle;
}

namespace quorvel::project {

struct WatcherOptions {
  // A batch is sent once this long has passed without any further event.
  std::chrono::milliseconds debounce{100};
  // How often, while nothing happens, the repository's folder is looked at.
  std::chrono::milliseconds root_check{2000};
};

inline constexpr const char* kProjectFolderMissingEvent = "quorvel:project-folder-missing";

class QuorvelWatcher {
 public:
  // Starts watching `repo` and the thread that batches and sends the events. Errors:
  // "Failed to create filesystem watcher: {}", "Failed to watch path: {}".
  static Result<std::unique_ptr<QuorvelWatcher>> create(std::shared_ptr<platform::shell::AppHandle> app,
                                                        const std::filesystem::path& repo,
                                                        WatcherOptions options = {});
  // Ends the watch and the thread; pending batches are dropped and nothing is sent afterwards.
  ~QuorvelWatcher();

  QuorvelWatcher(const QuorvelWatcher&) = delete;
  QuorvelWatcher& operator=(const QuorvelWatcher&) = delete;

  // How many file-system events the batching thread has taken in so far (lets tests know a change
  // has been seen without waiting on the clock).
  std::uint64_t events_received() const;

  struct Impl;

 private:
  explicit QuorvelWatcher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The task ids touched by paths under <state_dir>/tasks: the first component below it, each
// once, in first-seen order. None when there is none.
std::optional<std::vector<std::string>> extract_affected_task_ids(const std::vector<std::string>& paths,
                                                                  const std::filesystem::path& state_dir);

}  // namespace quorvel::project
