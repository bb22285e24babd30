/*
 * Records each user's growth milestones in a small JSON state file and builds the event properties
 * that go with them. Changes run through one helper that loads, edits and saves the state under
 * the per-user lock, while plain queries load it without the lock. A milestone is claimed by
 * finding its timestamp absent and setting it in the same locked step, so its properties are
 * returned to the caller that set it and later callers get none. Failures to read or write go to
 * standard error and do not reach these callers.
 */
#include "telemetry/plg.hpp"

#include <cstdio>
#include <set>
#include <system_error>

#include "build_info.hpp"
#include "telemetry/properties.hpp"
#include "telemetry/user_files.hpp"
#include "util/file_text.hpp"
#include "util/json_strict.hpp"
#include "util/record.hpp"
#include "util/utf8.hpp"

namespace quorvel::telemetry::plg {

namespace fs = std::filesystem;
namespace js = util::json_strict;
namespace record = util::record;
using record::Write;
using namespace std::chrono;

namespace {

// Every key may be absent; a null count reads as none.
constexpr auto kState = record::table<PlgState>(
    "struct PlgState", record::optional("activated_at", &PlgState::activated_at, Write::WhenSet),
    record::optional("aha_moment_at", &PlgState::aha_moment_at, Write::WhenSet),
    record::optional("last_active_at", &PlgState::last_active_at, Write::WhenSet),
    record::optional("cohort_week", &PlgState::cohort_week, Write::WhenSet),
    record::optional("audience", &PlgState::audience, Write::WhenSet),
    record::optional("audience_inferred_at", &PlgState::audience_inferred_at, Write::WhenSet),
    record::optional("tasks_attempted_before_aha", &PlgState::tasks_attempted_before_aha)
        .read_by(record::null_as_default),
    record::optional("first_launch_at", &PlgState::first_launch_at, Write::WhenSet));

// Free and consumer mail services: an address there says nothing about a company.
const std::set<std::string, std::less<>> kPersonalDomains = {
    "gmail.com",   "googlemail.com", "outlook.com", "hotmail.com", "live.com",   "msn.com",
    "yahoo.com",   "ymail.com",      "icloud.com",  "me.com",      "mac.com",    "aol.com",
    "proton.me",   "protonmail.com", "gmx.com",     "yandex.com",  "fastmail.com"};

std::string time_text(util::SysTime t) { return util::format_auto_fraction(t, "+00:00"); }

std::optional<util::SysTime> parse_time(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return util::parse_rfc3339(*text);
}

// Whole seconds from the first launch to now, when there is a first launch and they are > 0.
std::optional<long long> seconds_since(const std::optional<std::string>& first_launch, util::SysTime now) {
  auto since = parse_time(first_launch);
  if (!since) return std::nullopt;
  long long secs = duration_cast<seconds>(util::elapsed(*since, now)).count();
  // The cast drops fractions, so 0.9 s counts as 0 and gives none; callers then leave the duration
  // out of the event.
  if (secs <= 0) return std::nullopt;
  return secs;
}

// Loads, lets `change` edit the record (answering whether to write it) and saves, all under the
// per-user lock so two windows never interleave their changes. `what` names the change in the
// failure line.
template <class Change>
PlgState update(const fs::path& home_dir, const char* what, Change&& change) {
  PlgState state;
  bool write = false;
  auto locked = with_user_files_lock(home_dir, [&]() -> Status {
    // Loading has to happen inside the lock: a state read earlier could lack another window's
    // change, and saving it whole would erase that change.
    state = load(home_dir);
    write = change(state);
    // When the edit answers false the file is left untouched, yet the loaded state is still
    // returned.
    return write ? save(home_dir, state) : ok();
  });
  // A failed save is only reported here; the caller receives the edited state all the same.
  if (!locked) std::fprintf(stderr, "[plg] failed to persist %s: %s\n", what, locked.error().c_str());
  return state;
}

}  // namespace

std::string to_text(const PlgState& s) { return record::write(s, kState).dump(2); }

Result<PlgState> parse(std::string_view text) {
  QV_TRY_ASSIGN(auto root, js::parse(text));
  PlgState s;
  QV_TRY(record::read(root, s, kState));
  return s;
}

PlgState load(const fs::path& home_dir) {
  const fs::path path = home_dir / kFileName;
  std::error_code ec;
  // A missing file is normal before the first session, so it gives the defaults without a message.
  // The error-code overload keeps a failed lookup from throwing.
  if (!fs::exists(path, ec)) return {};
  auto text = util::read_text_file(path);
  if (!text) {
    std::fprintf(stderr, "Failed to read plg-state.json: %s\n", text.error().c_str());
    return {};
  }
  auto state = parse(*text);
  if (!state) {
    std::fprintf(stderr, "Corrupted plg-state.json, starting fresh: %s\n", state.error().c_str());
    return {};
  }
  return *state;
}

// Takes no lock itself; the update helper calls it with the lock already held, and other callers
// that load, change and save need to do likewise.
Status save(const fs::path& home_dir, const PlgState& state) {
  std::error_code ec;
  fs::create_directories(home_dir, ec);
  if (ec) return fail("Failed to create quorvel home dir: " + util::os_error(ec));
  auto written = write_user_file(home_dir, kFileName, to_text(state));
  if (!written) return fail("Failed to write plg-state.json: " + written.error());
  return ok();
}

SessionTouch touch_session_start(const fs::path& home_dir, util::SysTime now) {
  std::optional<util::SysTime> previous;
  PlgState state = update(home_dir, "session-start state", [&](PlgState& s) {
    // The old activity time must be taken before it is overwritten below, or the previous session
    // would always appear to be this one.
    previous = parse_time(s.last_active_at);
    // The first launch and cohort week are written once and then kept, since later durations are
    // measured from the first launch; only the activity time moves with each session.
    if (!s.first_launch_at) s.first_launch_at = time_text(now);
    if (!s.cohort_week) s.cohort_week = properties::iso_week(now);
    s.last_active_at = time_text(now);
    return true;
  });
  return {state, previous};
}

std::optional<int> day_bucket_since(util::SysTime now, std::optional<util::SysTime> previous) {
  if (!previous) return std::nullopt;
  // Both moments are cut to their UTC date before subtracting, so this counts date changes, not
  // 24-hour spans: 23:50 to 00:10 the next day is 1, though only 20 minutes passed. A gap of 7
  // days gives bucket 2 and one of 8 gives bucket 3.
  const auto days_between = (floor<days>(now) - floor<days>(*previous)).count();
  if (days_between <= 0) return 0;
  if (days_between == 1) return 1;
  if (days_between <= 7) return 2;
  if (days_between <= 30) return 3;
  return 4;
}

const char* day_bucket_label(int bucket) {
  static constexpr const char* kLabels[] = {"same_day", "1_day", "2-7_days", "8-30_days", "31_plus_days"};
  // Clamping keeps the index inside the table: -1 reads as "same_day" and 9 as "31_plus_days".
  return kLabels[bucket < 0 ? 0 : bucket > 4 ? 4 : bucket];
}

nlohmann::json session_set_props(util::SysTime now, bool connected_github) {
  return {{"tier", "solo"},
          {"platform", "linux"},
          {"app_version", build_info::version},
          {"last_active_at", time_text(now)},
          {"connected_github", connected_github}};
}

nlohmann::json session_set_once_props(const PlgState& state) {
  nlohmann::json props = nlohmann::json::object();
  // A state without a cohort week leaves the key out instead of sending null.
  if (state.cohort_week) props["cohort_week"] = *state.cohort_week;
  props["audience"] = state.audience.value_or("b2c");
  return props;
}

void record_task_attempt(const fs::path& home_dir) {
  update(home_dir, "task attempt", [](PlgState& s) {
    // Counting stops once the aha moment is recorded, which freezes the number of attempts that
    // led to it.
    if (s.aha_moment_at) return false;
    // The counter stays at its maximum, because one more step would wrap it to 0.
    if (s.tasks_attempted_before_aha != UINT32_MAX) ++s.tasks_attempted_before_aha;
    return true;
  });
}

bool has_ever_shipped(const fs::path& home_dir) {
  auto s = load(home_dir);
  // A stored time that is blank after trimming does not count as shipped.
  return s.aha_moment_at && !util::trim_copy(*s.aha_moment_at).empty();
}

std::optional<nlohmann::json> maybe_emit_activated(const fs::path& home_dir, const std::string& from,
                                                   const std::string& to, const std::string& task_id,
                                                   util::SysTime now) {
  // Moves that do not leave the scope stage return before the lock is taken or the file read.
  if (from != "scope" || to == "scope") return std::nullopt;
  bool activated = false;
  PlgState state = update(home_dir, "activation", [&](PlgState& s) {
    if (s.activated_at) return false;
    s.activated_at = time_text(now);
    // The returned state has an activation time whether it was set now or long ago, so this flag
    // is what tells the two apart.
    activated = true;
    return true;
  });
  if (!activated) return std::nullopt;
  nlohmann::json props = {{"task_id", task_id}, {"task_stage_at_activation", to}};
  if (auto secs = seconds_since(state.first_launch_at, now)) props["time_to_activation_seconds"] = *secs;
  return props;
}

std::string infer_audience(const AudienceClues& clues) {
  if (clues.email) {
    std::string_view email = *clues.email;
    if (auto at = email.find('@'); at != std::string_view::npos) {
      std::string_view rest = email.substr(at + 1);
      const std::string domain = util::lower_ascii(util::trim_copy(rest.substr(0, rest.find('@'))));
      if (!domain.empty() && !kPersonalDomains.contains(domain)) return "b2b";
    }
  }
  // A missing callback counts as no linked tasks, which gives "b2c".
  const unsigned linked = clues.team_linked_tasks ? clues.team_linked_tasks() : 0;
  return linked >= 2 ? "b2b" : "b2c";
}

std::optional<nlohmann::json> maybe_emit_aha_moment(const fs::path& home_dir, const std::string& task_id,
                                                    util::SysTime now, const AudienceClues& clues) {
  bool reached = false;
  PlgState state = update(home_dir, "aha-moment", [&](PlgState& s) {
    if (s.aha_moment_at) return false;
    s.aha_moment_at = time_text(now);
    // An audience inferred earlier is kept, so the clues are consulted only when no inference time
    // is stored.
    if (!s.audience_inferred_at) {
      // This runs with the per-user lock held, so the callback that counts linked tasks should be
      // quick and must not wait on another holder of that lock.
      s.audience = infer_audience(clues);
      s.audience_inferred_at = time_text(now);
    }
    reached = true;
    return true;
  });
  if (!reached) return std::nullopt;
  // With three attempts recorded before the first completion, this reports 3, and later attempts
  // leave the stored count at 3.
  nlohmann::json props = {{"task_id", task_id},
                          {"tasks_attempted_before_aha", state.tasks_attempted_before_aha},
                          {"audience", state.audience.value_or("b2c")}};
  if (auto secs = seconds_since(state.first_launch_at, now)) props["time_to_aha_seconds"] = *secs;
  return props;
}

}  // namespace quorvel::telemetry::plg
