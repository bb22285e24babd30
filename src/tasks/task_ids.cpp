/*
 * Makes and checks task ids, and writes and reads the times of task records. Dates are worked out
 * from Unix seconds by integer arithmetic alone, so the machine's time zone plays no part.
 */
#include "tasks/task_ids.hpp"

#include <chrono>
#include <cstdio>

#include "util/task_id.hpp"
#include "util/ulid.hpp"

namespace quorvel::tasks {

std::string generate_task_id_v2(std::string_view slug) {
  const std::string ulid = util::new_ulid_lower();
  std::string id = "task-";
  id += slug;
  id += '-';
  // A ULID is 10 time characters and 16 random ones, 5 bits each. Leaving out the last two time
  // characters means that ids made in the same 1024 ms share this part; the 4 random characters
  // taken next tell them apart.
  id += ulid.substr(0, 8);
  id += ulid.substr(22, 4);
  return id;
}

Status validate_task_id(std::string_view id) { return util::validate_task_id(id); }

Status check_state_id_names_folder(const std::filesystem::path& task_dir, std::string_view state_id) {
  std::filesystem::path name = task_dir.filename();
  if (name.empty()) name = task_dir.parent_path().filename();  // "<tasks>/<id>/"
  if (name.native() == state_id) return ok();
  return fail("Task not found: state.json in " + task_dir.string() + " names task " + std::string(state_id));
}

namespace {

// Gregorian rule: 2000 is a leap year, 1900 is not. The year loop and the length of February must
// both use it, or the day left over would not fit the months.
bool is_leap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

std::string timestamp_from_unix_seconds(std::int64_t seconds) {
  if (seconds < 0) seconds = 0;
  std::int64_t days = seconds / 86400;
  const std::int64_t in_day = seconds % 86400;
  const int hour = static_cast<int>(in_day / 3600);
  const int minute = static_cast<int>(in_day % 3600 / 60);
  const int second = static_cast<int>(in_day % 60);

  // Every 400 consecutive years hold the same 146097 days, so whole cycles are skipped at once.
  std::int64_t year = 1970 + days / 146097 * 400;
  days %= 146097;
  for (;;) {
    const std::int64_t length = is_leap(year) ? 366 : 365;
    if (days < length) break;
    days -= length;
    ++year;
  }
  const int month_lengths[12] = {31, is_leap(year) ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // `days` now counts from 0 within the year. For 951782400 seconds it is 59 in the leap year
  // 2000: January takes 31, the 28 left are fewer than February's 29, and the output adds 1 to
  // each, giving 2000-02-29.
  int month = 0;
  while (days >= month_lengths[month]) {
    days -= month_lengths[month];
    ++month;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02lldT%02d:%02d:%02dZ", static_cast<long long>(year), month + 1,
                static_cast<long long>(days + 1), hour, minute, second);
  return buf;
}

std::string now_timestamp() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return timestamp_from_unix_seconds(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

std::optional<std::string> event_timestamp(const nlohmann::json& event) {
  if (!event.is_object()) return std::nullopt;
  if (auto it = event.find("timestamp"); it != event.end()) {
    if (it->is_string()) return it->get<std::string>();
    return std::nullopt;
  }
  if (auto it = event.find("ts"); it != event.end() && it->is_string()) return it->get<std::string>();
  return std::nullopt;
}

}  // namespace quorvel::tasks
