/*
 * Builds the common properties of usage events and rewrites an event's properties in place before
 * they are shared. `canonical` takes the release text as a parameter, so it starts no process
 * itself, and gets its cohort from `iso_week`; `add_missing` then fills only the gaps in an event.
 * `make_shareable` walks nested values, hashing some strings and withholding others. No state is
 * kept between calls.
 */
#include "telemetry/properties.hpp"

#include <chrono>

#include "build_info.hpp"
#include "platform/process.hpp"
#include "observability/sentry.hpp"
#include "util/sha256.hpp"
#include "util/utf8.hpp"

namespace quorvel::telemetry::properties {

namespace {

using namespace std::chrono;

bool looks_like_email(std::string_view text) {
  auto at = text.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  auto dot = text.find('.', at + 2);
  return dot != std::string_view::npos && dot + 1 < text.size() && text.find(' ') == std::string_view::npos;
}

void shareable(nlohmann::json& value) {
  if (value.is_object()) {
    for (auto& [key, v] : value.items()) {
      // A hashed value is not tested again. A non-string value under an "_id" key takes the other
      // branch, so strings nested in it are still visited.
      if (v.is_string() && key.size() > 3 && key.ends_with("_id") && !key.starts_with("$")) {
        v = hash_identifier(v.get<std::string>());
      } else {
        shareable(v);
      }
    }
  } else if (value.is_array()) {
    for (auto& v : value) shareable(v);
  } else if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (observability::sentry::is_pii_shaped(text) || looks_like_email(text)) value = observability::sentry::kScrubbed;
  }
}

}  // namespace

std::string iso_week(util::SysTime t) {
  const sys_days day = floor<days>(t);
  const weekday wd{day};
  // Monday-based weekday 1..7; the week belongs to the year of its Thursday.
  const unsigned iso_wd = wd.iso_encoding();
  // Friday 2027-01-01 has weekday 5, so this steps back one day to 2026-12-31; that is 364 days
  // after January 1, and 364 / 7 + 1 gives "2026-W53".
  const sys_days thursday = day + days(4 - static_cast<int>(iso_wd));
  const year y = year_month_day{thursday}.year();
  const sys_days jan1 = sys_days{y / January / 1};
  const int week = static_cast<int>((thursday - jan1).count() / 7) + 1;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%d-W%02d", static_cast<int>(y), week);
  return buf;
}

std::string os_version() {
  platform::ProcessSpec spec;
  spec.program = "uname";
  spec.args = {"-r"};
  auto out = platform::run_process(spec);
  if (!out || !out->success()) return "unknown";
  // Invalid bytes are replaced here because the JSON library throws when it serializes a string
  // that is not UTF-8.
  std::string release = util::trim_copy(util::lossy_utf8(out->out));
  return release.empty() ? "unknown" : release;
}

nlohmann::json canonical(bool first_launch, util::SysTime now, const std::string& os_version) {
  return nlohmann::json{{"tier", "solo"},
                        {"audience", "b2c"},
                        {"platform", "linux"},
                        {"app_version", build_info::version},
                        {"os_version", os_version},
                        {"arch", "x86_64"},
                        {"cohort_week", iso_week(now)},
                        {"is_first_launch_session", first_launch}};
}

void add_missing(nlohmann::json& properties, const nlohmann::json& canonical) {
  // Null or any other non-object is discarded for an empty object, since setting a key on an array
  // or a string would throw.
  if (!properties.is_object()) properties = nlohmann::json::object();
  for (const auto& [key, value] : canonical.items())
    if (!properties.contains(key)) properties[key] = value;
}

void make_shareable(nlohmann::json& properties) { shareable(properties); }

std::string hash_identifier(std::string_view identifier) { return util::sha256_hex(identifier, 16); }

}  // namespace quorvel::telemetry::properties
