/*
 * Turns queued events into the queue file's JSON text and back, and supplies the ids and
 * timestamps that new events carry. One field table drives both directions, so a stored field and
 * its reading rule are set in a single place. Writing goes from the queue through one JSON object
 * per event to a compact string; reading parses strictly, then checks and completes each event.
 */
#include "telemetry/event.hpp"

#include <array>

#include "util/json_strict.hpp"
#include "util/random.hpp"
#include "util/record.hpp"

namespace quorvel::telemetry {

namespace js = util::json_strict;
namespace record = util::record;

namespace {

// An id that is absent, null or empty is made afresh when the queue is read.
constexpr auto kEvent = record::table<PostHogEvent>(
    "struct PostHogEvent", record::optional("uuid", &PostHogEvent::uuid).read_by(record::null_as_default),
    record::required("event", &PostHogEvent::event), record::required("distinct_id", &PostHogEvent::distinct_id),
    record::required("timestamp", &PostHogEvent::timestamp),
    record::required("properties", &PostHogEvent::properties));

}  // namespace

std::string new_event_uuid() {
  std::array<unsigned char, 16> b{};
  util::fill_random(b);
  // The high half of byte 6 becomes the version digit 4, as 0xab turns into 0x4b; the top bits of
  // byte 8 become binary 10, so that group starts with 8, 9, a or b.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the usual 8-4-4-4-12 grouping.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0xf]);
  }
  return out;
}

std::string event_timestamp(util::SysTime t) { return util::format_auto_fraction(t, "+00:00"); }

nlohmann::ordered_json to_json(const PostHogEvent& e) { return record::write(e, kEvent); }

std::string serialize_queue(const std::vector<PostHogEvent>& queue) {
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (const auto& e : queue) arr.push_back(to_json(e));
  // With the replace handler, invalid UTF-8 in an event becomes U+FFFD; the default handler would
  // throw and the whole queue would go unwritten.
  return arr.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The sequence number is not in the field table, so parsed events come back with seq 0.
Result<std::vector<PostHogEvent>> parse_queue(std::string_view text) {
  QV_TRY_ASSIGN(auto root, js::parse(text));
  std::vector<PostHogEvent> out;
  QV_TRY(js::read_array(root, out, [](const js::Node& item, PostHogEvent& e) -> Status {
    QV_TRY(record::read(item, e, kEvent));
    if (!e.properties.is_object()) return fail(js::error_at(item, "properties is not an object"));
    // Left empty, the ids of separate events would be equal and could pass for copies of one
    // event.
    if (e.uuid.empty()) e.uuid = new_event_uuid();
    return ok();
  }));
  return out;
}

}  // namespace quorvel::telemetry
