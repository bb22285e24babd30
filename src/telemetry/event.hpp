#pragma once

// One queued analytics event and the queue file's form: a compact JSON array of
// {"uuid", "event", "distinct_id", "timestamp", "properties"} objects, oldest first. The uuid
// lets the service drop a copy of an event it already has (a batch whose answer was lost, two
// windows that both carried an event over).

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"
#include "util/time.hpp"

namespace quorvel::telemetry {

inline constexpr const char* kLib = "quorvel-desktop";

struct PostHogEvent {
  std::uint64_t seq = 0;  // order within this process; never stored or sent
  std::string uuid;
  std::string event;
  std::string distinct_id;
  std::string timestamp;  // RFC 3339, "+00:00", fraction only as needed
  nlohmann::json properties = nlohmann::json::object();
};

// A random RFC 4122 version-4 UUID in lower case.
std::string new_event_uuid();
// The timestamp form of queued events.
std::string event_timestamp(util::SysTime t);

nlohmann::ordered_json to_json(const PostHogEvent& event);
std::string serialize_queue(const std::vector<PostHogEvent>& queue);
// Reads a queue file: an array of objects that each have "event", "distinct_id", "timestamp"
// (texts) and "properties" (an object), each once; "uuid" is optional (a new one is made) and
// other keys are ignored.
Result<std::vector<PostHogEvent>> parse_queue(std::string_view text);

}  // namespace quorvel::telemetry
