#pragma once

// Artifact commits are batched: everything queued during one debounce window, counted from the
// first addition, becomes one "chore(quorvel): ..." commit. The flush is put off by a whole window
// while agents' state writes are in flight, so a half-done write never lands in a commit.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sync/orchestrator_handle.hpp"
#include "sync/status.hpp"

namespace quorvel::sync::orchestrator {

using SteadyTime = std::chrono::steady_clock::time_point;

struct DrainedCommit {
  std::string subject;
  std::string body;
  std::vector<std::string> paths;
};

class DebounceBuffer {
 public:
  // Keeps the scope's label, the trimmed message (once) and the paths. Paths outside `.quorvel/`
  // are dropped with a warning: the sync commits nothing else.
  void add(const ArtifactScope& scope, std::string_view message, const std::vector<std::string>& paths,
           SteadyTime now);
  bool empty() const { return messages_.empty() && paths_.empty(); }
  std::optional<SteadyTime> first_add() const { return first_add_; }
  void postpone(SteadyTime now) { first_add_ = now; }
  std::size_t path_count() const { return paths_.size(); }
  const std::vector<std::string>& messages() const { return messages_; }
  // Takes everything out: subject "" / the one label / "mixed", the messages joined with "; ",
  // the paths in order.
  DrainedCommit drain();

 private:
  std::vector<std::string> messages_;
  std::optional<SteadyTime> first_add_;
  std::set<std::filesystem::path> paths_;  // ordered component by component
  std::set<std::string> labels_;
};

using InFlightCount = std::shared_ptr<std::atomic<std::uint32_t>>;

// How long the flush waits between attempts when git's index is locked by someone else.
struct CommitRetry {
  std::chrono::milliseconds step{50};  // 50, 100, 150 ms
};

// Commits what the buffer holds. True when a commit was made. Failures are recorded in the sync
// log and the status, never returned.
bool try_flush_buffer(DebounceBuffer& buffer, const SyncContext& ctx, const InFlightCount& in_flight,
                      SteadyTime now, const CommitRetry& retry = {});

// The outcome a failed commit's error text calls for; `lock_contention` tells a locked index
// apart (retried before it becomes "saveBlocked").
struct CommitFailure {
  state::SyncOutcome outcome;
  bool lock_contention = false;
};
CommitFailure classify_commit_error(std::string_view error, std::string at);

}  // namespace quorvel::sync::orchestrator
