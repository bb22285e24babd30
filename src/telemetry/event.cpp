#include "telemetry/event.hpp"

#include <openssl/rand.h>

#include <array>
#include <random>

#include "util/json_strict.hpp"

namespace quorvel::telemetry {

namespace js = util::json_strict;

std::string new_event_uuid() {
  std::array<unsigned char, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
    std::random_device rd;
    for (auto& x : b) x = static_cast<unsigned char>(rd());
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0xf]);
  }
  return out;
}

std::string event_timestamp(util::SysTime t) { return util::format_auto_fraction(t, "+00:00"); }

nlohmann::ordered_json to_json(const PostHogEvent& e) {
  nlohmann::ordered_json j;
  j["uuid"] = e.uuid;
  j["event"] = e.event;
  j["distinct_id"] = e.distinct_id;
  j["timestamp"] = e.timestamp;
  j["properties"] = e.properties;
  return j;
}

std::string serialize_queue(const std::vector<PostHogEvent>& queue) {
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (const auto& e : queue) arr.push_back(to_json(e));
  return arr.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<std::vector<PostHogEvent>> parse_queue(std::string_view text) {
  QV_TRY_ASSIGN(auto root, js::parse(text));
  if (root.kind != js::Node::Kind::Array) return fail(js::invalid_type_at(root, "a sequence"));
  std::vector<PostHogEvent> out;
  for (const auto& item : root.items) {
    PostHogEvent e;
    std::optional<std::string> uuid;
    nlohmann::json properties;
    QV_TRY(js::read_object(item, "struct PostHogEvent",
                           {js::required_field("event", e.event), js::required_field("distinct_id", e.distinct_id),
                            js::required_field("timestamp", e.timestamp),
                            js::required_field("properties", properties), js::optional_field("uuid", uuid)}));
    if (!properties.is_object()) return fail(js::error_at(item, "properties is not an object"));
    e.properties = std::move(properties);
    e.uuid = uuid && !uuid->empty() ? *uuid : new_event_uuid();
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace quorvel::telemetry
