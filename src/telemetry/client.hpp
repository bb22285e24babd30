#pragma once

// The analytics client: usage events queued in memory under the installation's device id (or the
// builder's id once known), uploaded in batches to the analytics service, mirrored to a queue file
// so that a crash or a kill loses nothing, and the service's feature flags polled and cached.
//
// Nothing leaves the machine unless an upload configuration is given (an https ingestion host and
// a project key, and the builder's choice to share): without one the client queues nothing and
// sends nothing, yet still answers the device id.
//
//   auto client = telemetry::Client::create({.home_dir = dir, .upload = upload});
//   (*client)->track("session.started", {});
//   (*client)->start_background();           // flush every 30 s, flags every 5 min
//   (*client)->persist_queue();              // at exit

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "telemetry/event.hpp"
#include "telemetry/manager.hpp"
#include "telemetry/upload_config.hpp"
#include "util/result.hpp"

namespace quorvel::telemetry {

inline constexpr const char* kDeviceIdFile = "device-id";
inline constexpr const char* kQueueFile = "telemetry-queue.json";
inline constexpr const char* kFlagsFile = "feature-flags.json";
inline constexpr std::size_t kQueueCapacity = 1000;
inline constexpr std::size_t kFlushTrigger = 20;

struct ClientOptions {
  std::filesystem::path home_dir;
  std::optional<UploadConfig> upload;  // none: nothing is queued or sent
  std::chrono::milliseconds flush_period{30'000};
  std::chrono::milliseconds poll_period{300'000};
  // The queue file follows the queue this long after a change (and at once after an upload).
  std::chrono::milliseconds persist_delay{1'000};
  // Bounds of every request: a hung service never holds the queue.
  std::chrono::milliseconds connect_timeout{5'000};
  std::chrono::milliseconds request_timeout{15'000};
};

class Client : public Manager, public std::enable_shared_from_this<Client> {
 public:
  // Creates the directory, reads or makes the device id and loads the cached flags and the
  // queue file. Error: "Failed to create ~/.quorvel/: {}".
  static Result<std::shared_ptr<Client>> create(ClientOptions options);

  void track(const std::string& event, const nlohmann::json& properties) override;
  bool first_launch() const override { return first_launch_; }
  std::filesystem::path home_dir() const override { return options_.home_dir; }
  void set_minimal_mode(bool minimal) override;
  std::string current_distinct_id() const override;
  bool set_identity(const IdentityForAnalytics& identity) override;
  void start_background() override;
  void persist_queue() override;

  // One batch upload of everything queued now; returns when it has been answered or has failed.
  void flush();
  // One feature-flag poll.
  void fetch_feature_flags();

  bool sending() const { return options_.upload.has_value(); }
  std::vector<PostHogEvent> queued() const;
  nlohmann::json feature_flags() const;

 private:
  explicit Client(ClientOptions options);
  void schedule_persist();
  bool write_queue_file(const std::vector<PostHogEvent>& mine, const std::set<std::string>& sent);

  ClientOptions options_;
  bool first_launch_ = false;

  mutable std::mutex mu_;
  std::vector<PostHogEvent> queue_;
  std::uint64_t next_seq_ = 1;
  std::string distinct_id_;
  nlohmann::json flags_ = nlohmann::json::object();
  bool minimal_ = false;
  bool flush_in_flight_ = false;
  bool persist_scheduled_ = false;
  bool background_started_ = false;
  std::set<std::string> sent_;  // uuids the service acknowledged, so a merge never revives them
};

// The device id in `home_dir`: the file's trimmed content when it is 26 ASCII letters and
// digits, else a new lower-case ULID written there.
std::string load_or_create_device_id(const std::filesystem::path& home_dir);

// The analytics distinct id of an identity: "github:" or "git-config:" and the hashed login;
// none for a device-id identity or one without a login.
std::optional<std::string> distinct_id_for(const IdentityForAnalytics& identity);

}  // namespace quorvel::telemetry
