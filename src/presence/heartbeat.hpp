#pragma once

// This instance's announcement in the open project: a presence file
// `.quorvel/sessions/<sessionId>.json` rewritten every 10 seconds with the builder and the tasks
// its agents work on, and, every sixth tick, the removal of other instances' files that went
// stale. Other instances list the fresh files as peers (presence/event_payload.hpp).

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/runtime.hpp"
#include "presence/event_payload.hpp"
#include "presence/presence.hpp"
#include "util/result.hpp"
#include "util/time.hpp"

namespace quorvel::presence {

// Writes the record as `<session id>.json` through `<session id>.json.tmp` and a rename. Errors:
// "Failed to create sessions dir: {}", "Failed to serialise presence: {}",
// "Failed to write heartbeat tmp: {}", "Failed to rename heartbeat: {}" (the temporary stays).
Status write_heartbeat(const std::filesystem::path& sessions_dir, const std::string& session_id,
                       const PeerPresence& record);

// Deletes presence files whose heartbeat_age at `now` is more than 60 s, and temporary files last
// modified more than 60 whole seconds before it. Files that do not read as presence records stay.
void reap_stale_files(const std::filesystem::path& sessions_dir, util::SysTime now);

// The pretty-printed file form of a record (two-space indent, no final line break).
std::string presence_file_text(const PeerPresence& record);

class HeartbeatPresence final : public PresenceManager {
 public:
  struct Options {
    std::chrono::milliseconds interval{10000};
    unsigned reap_every = 6;          // ticks between reapings
    std::function<util::SysTime()> now;  // empty: the system clock
  };

  // A new session id, the heartbeat started on `runtime` (its first tick at once). Never fails;
  // the sessions directory is made by the first write.
  static std::unique_ptr<HeartbeatPresence> start(platform::Runtime& runtime, const std::filesystem::path& repo,
                                                  PeerBuilder builder, Options options);
  static std::unique_ptr<HeartbeatPresence> start(platform::Runtime& runtime, const std::filesystem::path& repo,
                                                  PeerBuilder builder) {
    return start(runtime, repo, std::move(builder), Options{});
  }
  ~HeartbeatPresence() override;

  std::string session_id() const override;
  // Adds the task, or replaces its stage and status in place; published by the next heartbeat.
  void add_active_task(const std::string& task_id, const std::string& stage, ActiveTaskStatus status) override;
  // Removes every entry of the task; published by the next heartbeat.
  void remove_active_task(const std::string& task_id) override;
  // Adds the chat once, or removes it; published by the next heartbeat.
  void add_active_chat(const std::string& chat_id) override;
  void remove_active_chat(const std::string& chat_id) override;
  // Stops the heartbeat and deletes this instance's file. A write under way finishes first, so the
  // file never comes back afterwards. Safe to call twice.
  void shutdown() override;

  const std::filesystem::path& sessions_dir() const;

  struct Shared;

 private:
  explicit HeartbeatPresence(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

}  // namespace quorvel::presence
