#pragma once

// Presence of this builder in the open project: a heartbeat file under .quorvel/sessions that other
// instances with the same repository directory read (presence/heartbeat.hpp writes it).

#include <optional>
#include <string>

namespace quorvel::presence {

struct PeerBuilder {
  std::string source;  // "github", "git-config" or "device-id"
  std::optional<std::string> login;
  std::string display_name;
  std::optional<std::string> avatar_url;
};

// What an agent of this instance is doing on a task ("running", "awaiting-review", "idle").
enum class PeerActivityStatus { Running, AwaitingReview, Idle };
using ActiveTaskStatus = PeerActivityStatus;

class PresenceManager {
 public:
  virtual ~PresenceManager() = default;
  virtual std::string session_id() const = 0;
  virtual void remove_active_task(const std::string& task_id) = 0;
  // Records the task as worked on here, published by the next heartbeat. A manager that
  // publishes no task list ignores it.
  virtual void add_active_task(const std::string& task_id, const std::string& stage, ActiveTaskStatus status) {
    (void)task_id;
    (void)stage;
    (void)status;
  }
  // Records the chat as live here (its agent running in this window), published by the next
  // heartbeat, so that another window of the project does not resume it beside this one.
  virtual void add_active_chat(const std::string& chat_id) { (void)chat_id; }
  virtual void remove_active_chat(const std::string& chat_id) { (void)chat_id; }
  // Deletes this instance's presence file and stops the heartbeat without waiting for it.
  virtual void shutdown() = 0;
};

}  // namespace quorvel::presence
