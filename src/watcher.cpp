/*
 * create returns an error for any arguments, so callers get no object from it.
 */
#include "watcher.hpp"

namespace quorvel::watcher {

struct QuorvelWatcher::Impl {};

QuorvelWatcher::QuorvelWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, after Impl is complete, because unique_ptr needs the full type to delete it.
QuorvelWatcher::~QuorvelWatcher() = default;

Result<std::unique_ptr<QuorvelWatcher>> QuorvelWatcher::create(std::shared_ptr<platform::shell::AppHandle>,
                                                               const std::filesystem::path&) {
  return fail("Failed to create filesystem watcher: the watcher is not built yet");
}

}  // namespace quorvel::watcher
