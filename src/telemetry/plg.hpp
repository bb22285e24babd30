#pragma once

// Growth milestones, kept per user in `plg-state.json` beside the other analytics files: the
// first launch, the latest session start, the cohort week, activation (a task first leaving the
// scope stage), the aha moment (the first completed task), the tasks attempted before it, and an
// inferred audience. Each operation loads the file, changes it and writes it back whole, under
// the per-user lock; milestones are recorded whether or not events can be sent.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "util/result.hpp"
#include "util/time.hpp"

namespace quorvel::telemetry::plg {

inline constexpr const char* kFileName = "plg-state.json";

struct PlgState {
  std::optional<std::string> activated_at;
  std::optional<std::string> aha_moment_at;
  std::optional<std::string> last_active_at;
  std::optional<std::string> cohort_week;
  std::optional<std::string> audience;
  std::optional<std::string> audience_inferred_at;
  std::uint32_t tasks_attempted_before_aha = 0;
  std::optional<std::string> first_launch_at;

  bool operator==(const PlgState&) const = default;
};

// Reads the record; a missing, unreadable or corrupt file gives the new record (the last two
// with a line on standard error).
PlgState load(const std::filesystem::path& home_dir);
// Errors: "Failed to create quorvel home dir: {}", "Failed to write plg-state.json: {}".
Status save(const std::filesystem::path& home_dir, const PlgState& state);

std::string to_text(const PlgState& state);
Result<PlgState> parse(std::string_view text);

struct SessionTouch {
  PlgState state;
  std::optional<util::SysTime> previous_active;
};
// Sets the first launch and cohort week when absent and the last activity to `now`.
SessionTouch touch_session_start(const std::filesystem::path& home_dir, util::SysTime now);

// 0 same UTC date (or a previous moment after now), 1 one day, 2 up to 7, 3 up to 30, 4 more.
std::optional<int> day_bucket_since(util::SysTime now, std::optional<util::SysTime> previous);
// "same_day", "1_day", "2-7_days", "8-30_days", "31_plus_days".
const char* day_bucket_label(int bucket);

// The person properties of a session start: `connected_github` is whether the cached builder
// identity comes from GitHub.
nlohmann::json session_set_props(util::SysTime now, bool connected_github);
nlohmann::json session_set_once_props(const PlgState& state);

void record_task_attempt(const std::filesystem::path& home_dir);
bool has_ever_shipped(const std::filesystem::path& home_dir);

// The properties of "plg.activated" the first time any task leaves the scope stage; none otherwise.
std::optional<nlohmann::json> maybe_emit_activated(const std::filesystem::path& home_dir, const std::string& from,
                                                   const std::string& to, const std::string& task_id,
                                                   util::SysTime now);

// What the audience is inferred from: the builder's e-mail, else how many of the open project's
// tasks are linked to a team issue tracker (asked only when the e-mail does not decide).
struct AudienceClues {
  std::optional<std::string> email;
  std::function<unsigned()> team_linked_tasks;
};
// "b2b" for a company e-mail domain or two or more team-linked tasks, else "b2c".
std::string infer_audience(const AudienceClues& clues);

// The properties of "plg.aha_moment" at the first completed task; none afterwards.
std::optional<nlohmann::json> maybe_emit_aha_moment(const std::filesystem::path& home_dir, const std::string& task_id,
                                                    util::SysTime now, const AudienceClues& clues);

}  // namespace quorvel::telemetry::plg
