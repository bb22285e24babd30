#pragma once

// Recursive file-system watching on inotify. One watcher covers one directory tree: it watches
// every directory in it, adds directories that appear later (reporting what was created in them
// before their watch landed) and drops the watches of directories that leave. Events carry
// absolute paths and a coarse kind and are delivered on the watcher's own thread.
//
// On a queue overflow the tree is rescanned for unwatched directories and one "other" event names
// the root, since individual changes were lost. Directories that cannot be watched are reported to
// the error handler. Those left out because the per-user watches ran out are still followed: they
// are looked at every few seconds, their changes reported as events like the rest, and watched
// once watches are free again. Others (no permission) are skipped. A directory that cannot be
// listed for want of file descriptors is listed again every few seconds, so that the directories
// inside it are watched (and, when it is new, its contents reported) once descriptors are free.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace quorvel::platform::fswatch {

enum class EventKind {
  Create,  // a file or directory appeared (creation)
  Remove,  // it was deleted
  Modify,  // content, metadata or name changed (renames report both names as Modify)
  Access,  // opened, read or closed; only with `Options::report_access`
  Other,   // changes were lost (queue overflow); the path is the root
};

struct Event {
  EventKind kind;
  std::vector<std::string> paths;  // absolute, the bytes as the system gave them
};

struct Options {
  // Also report opening, reading and closing. Off by default: on a busy tree it is a lot of
  // traffic that most users discard.
  bool report_access = false;
  // A directory (absolute path) for which this answers true is not watched, nor anything below.
  std::function<bool(const std::string& dir)> skip_dir;
};

class RecursiveWatcher {
 public:
  using EventHandler = std::function<void(Event)>;
  using ErrorHandler = std::function<void(const std::string& error)>;

  // Sets up the kernel side. The error is the system's text. When the user's watching instances
  // (or the descriptors) have run out, the watcher follows its tree by looking at it instead, as
  // with no watch left, and takes an instance once one can be had.
  static Result<std::unique_ptr<RecursiveWatcher>> create(EventHandler on_event, ErrorHandler on_error = {},
                                                          Options options = {});

  // Watches the tree below `root` (once per watcher) and starts the delivery thread. Fails when
  // the root itself cannot be watched (missing, no permission); the error is the system's text.
  // With no watch left, the whole tree is followed by looking at it every few seconds instead.
  Status watch(const std::filesystem::path& root);

  // Stops the thread and waits for it: no handler runs after this returns. Must not be called
  // from inside a handler.
  ~RecursiveWatcher();

  RecursiveWatcher(const RecursiveWatcher&) = delete;
  RecursiveWatcher& operator=(const RecursiveWatcher&) = delete;

  struct Impl;

 private:
  explicit RecursiveWatcher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvel::platform::fswatch
