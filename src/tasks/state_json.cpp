/*
 * Keeps a task's state record: converts statuses to and from their stored texts, loads and saves
 * state.json, and edits the record in memory. read_state_json parses the file and, when the
 * per-stage map is absent, derives it from the current stage, the approvals and the event log.
 * Changes such as apply_loop_back touch just the StateJson they are given, so a caller has to pass
 * it to write_state_json afterwards to keep them. That function serializes first and then replaces
 * the file in one atomic step.
 */
#include "tasks/state_json.hpp"

#include <algorithm>

#include "tasks/derive.hpp"
#include "tasks/task_file.hpp"
#include "tasks/task_ids.hpp"
#include "util/atomic_write.hpp"

namespace quorvel::tasks {
namespace {

using OJson = nlohmann::ordered_json;

// Indexed by the numeric value of StageStatus, as is the display array below, so all three must
// keep the same order: "approved" sits at 3, the value of StageStatus::Approved. Reordering one
// alone would silently change what stored files mean.
constexpr std::array<std::string_view, 7> kStageStatusNames = {
    "not_started", "in_progress", "awaiting_approval", "approved", "changes_requested", "failed", "skipped"};
constexpr std::array<std::string_view, 7> kStageStatusDisplay = {
    "NotStarted", "InProgress", "AwaitingApproval", "Approved", "ChangesRequested", "Failed", "Skipped"};
// Five names for six Known values: Other comes last and has no entry, so its value 5 must never be
// used as an index here.
constexpr std::array<std::string_view, 5> kTaskStatusNames = {"active", "paused", "cancelled", "completed",
                                                             "archived"};
constexpr std::array<std::string_view, 4> kPhaseStatusNames = {"running", "awaiting_approval", "changes_requested",
                                                               "approved"};

}  // namespace

namespace json_form {

OJson string_map(const StringMap& map) {
  // Starting from an explicit object makes an empty map come out as {} instead of null; the event
  // array below does the same with [].
  OJson out = OJson::object();
  for (const auto& [k, v] : map) out[k] = v;
  return out;
}

void put_optional(OJson& out, const char* key, const std::optional<std::string>& value) {
  // An absent value leaves no key at all, not a null.
  if (value) out[key] = *value;
}

OJson events(const EventList& events) {
  OJson out = OJson::array();
  for (const nlohmann::json& e : events) out.push_back(OJson(e));
  return out;
}

}  // namespace json_form


std::optional<std::size_t> stage_index(std::string_view stage) {
  for (std::size_t i = 0; i < kStages.size(); ++i)
    if (kStages[i] == stage) return i;
  return std::nullopt;
}

TaskStatus TaskStatus::parse(std::string_view text) {
  for (std::size_t i = 0; i < kTaskStatusNames.size(); ++i)
    if (kTaskStatusNames[i] == text) return TaskStatus(static_cast<Known>(i));
  // An unknown text is no error. It is kept whole, so even an empty string becomes Other and is
  // written back as it came.
  TaskStatus other(Other);
  other.other_ = std::string(text);
  return other;
}

std::string_view TaskStatus::text() const {
  // Other must be tested before indexing the table. For Other the view points into this object, so
  // it must not outlive the status or a change to it.
  return known_ == Other ? std::string_view(other_) : kTaskStatusNames[static_cast<std::size_t>(known_)];
}

std::string_view to_string(StageStatus status) { return kStageStatusNames[static_cast<std::size_t>(status)]; }
std::string_view to_string(PhaseStatus status) { return kPhaseStatusNames[static_cast<std::size_t>(status)]; }
std::string_view display_name(StageStatus status) { return kStageStatusDisplay[static_cast<std::size_t>(status)]; }

std::optional<StageStatus> parse_stage_status(std::string_view text) {
  for (std::size_t i = 0; i < kStageStatusNames.size(); ++i)
    if (kStageStatusNames[i] == text) return static_cast<StageStatus>(i);
  return std::nullopt;
}

std::optional<PhaseStatus> parse_phase_status(std::string_view text) {
  for (std::size_t i = 0; i < kPhaseStatusNames.size(); ++i)
    if (kPhaseStatusNames[i] == text) return static_cast<PhaseStatus>(i);
  return std::nullopt;
}

// ---- Reading

namespace {

// Older files have no per-stage states: rebuild them from the stage, the approvals and the log.
StageMap rebuild_stages(const StateJson& state) {
  // Example: with stage "implementation" (index 3) and a logged skip of "design", scope and
  // architecture become Approved, design Skipped, implementation gets a derived status, and review
  // and release stay NotStarted.
  StageMap stages;
  const auto current = stage_index(state.stage);
  // Without a known position nothing can be called earlier or later, so each stage gets a default
  // entry.
  if (!current) {
    for (std::string_view name : kStages) stages[std::string(name)] = StageState{};
    return stages;
  }
  std::vector<std::string> skipped;
  for (const nlohmann::json& e : state.events) {
    if (!event_has_type(e, "stage_skipped")) continue;
    // The stage is taken from "skipped_stage", and from "to" just when that key is missing; a
    // value that is not a string is ignored.
    auto it = e.find("skipped_stage");
    if (it == e.end()) it = e.find("to");
    if (it != e.end() && it->is_string()) skipped.push_back(it->get<std::string>());
  }
  auto approval_of = [&](std::string_view name) -> std::optional<std::string> {
    if (!state.stage_approvals) return std::nullopt;
    auto it = state.stage_approvals->find(std::string(name));
    if (it == state.stage_approvals->end()) return std::nullopt;
    return it->second;
  };
  for (std::size_t i = 0; i < kStages.size(); ++i) {
    const std::string name(kStages[i]);
    StageState st;
    if (i < *current) {
      if (std::find(skipped.begin(), skipped.end(), name) != skipped.end()) {
        st.status = StageStatus::Skipped;
      } else {
        st.status = StageStatus::Approved;
        // Passing the stage is proof enough of approval here; the time stays empty when no
        // approval was recorded for it.
        st.approved_at = approval_of(name);
      }
    } else if (i == *current) {
      // The mode is always "manual" here, whatever the task's own mode.
      st.status = derive_current_stage_status(state, name, "manual");
      if (st.status == StageStatus::Approved) st.approved_at = approval_of(name);
    }
    stages[name] = std::move(st);
  }
  return stages;
}

}  // namespace

Result<StateJson> read_state_json(const std::filesystem::path& task_dir) {
  QV_TRY_ASSIGN(StateJson state, util::read_record_file(task_dir / "state.json", "state.json", parse_state_json));
  // Tests for presence, not content: a stored but empty map is left as it is. The rebuilt map
  // reaches the disk only if the caller writes the record.
  if (!state.stages) state.stages = rebuild_stages(state);
  return state;
}

// ---- Writing

Status write_state_json(const std::filesystem::path& task_dir, const StateJson& state) {
  auto text = serialize_state_json(state);
  // Serializing before any file work means a record that cannot be turned into text never reaches
  // the disk.
  if (!text) return fail(text.error());
  return write_state_json_text(task_dir, *text);
}

Status write_state_json_text(const std::filesystem::path& task_dir, std::string_view text) {
  auto written = util::atomic_write(task_dir / "state.json", text);
  if (!written) {
    if (written.error().stage == util::AtomicWriteStage::Temp)
      return fail("Failed to write state.json temp file: " + written.error().cause);
    return fail("Failed to rename state.json into place: " + written.error().cause);
  }
  return ok();
}

// ---- Record operations

StageState& get_stage_mut(StateJson& state, std::string_view stage) {
  if (!state.stages) state.stages.emplace();
  // The reference points into the map and stays valid while other stages are added, but not once
  // the map is replaced or this entry erased. Creating the map here also means a later read no
  // longer rebuilds it.
  return (*state.stages)[std::string(stage)];
}

StateJson task_template_state(std::string_view id, std::string_view now) {
  StateJson s;
  s.id = id;
  s.status = TaskStatus::Active;
  s.stage = "scope";
  s.phase = 0;
  s.total_phases = 1;
  s.created_at = now;
  s.updated_at = now;
  s.stages.emplace();
  for (std::string_view name : kStages) (*s.stages)[std::string(name)] = StageState{};
  return s;
}

void apply_loop_back(StateJson& state, const LoopBackActor& actor, std::string_view reason,
                     const std::optional<std::string>& detail) {
  // Taken once so that the history entry, the event and updated_at carry the same time. The old
  // stage is copied as well, because state.stage is overwritten further down.
  const std::string now = now_timestamp();
  const std::string from_stage = state.stage;

  if (!state.loop_back_history) state.loop_back_history.emplace();
  state.loop_back_history->push_back(LoopBackEntry{from_stage, std::string(reason), detail, actor, now});

  nlohmann::json cleared = nlohmann::json::object();
  if (state.stage_approvals) {
    // Walks fixed names rather than the map, so erasing is harmless to the loop. Each approval is
    // copied into the event before it goes, which leaves the log as its record; approvals of
    // earlier stages stay.
    for (const char* name : {"implementation", "review", "release"}) {
      auto it = state.stage_approvals->find(name);
      if (it == state.stage_approvals->end()) continue;
      cleared[name] = it->second;
      state.stage_approvals->erase(it);
    }
  }

  nlohmann::json event = nlohmann::json::object();
  event["type"] = "stage_looped_back";
  event["from_stage"] = from_stage;
  event["to_stage"] = "implementation";
  event["reason"] = std::string(reason);
  // The event always has a detail key, null when none was given.
  event["detail"] = detail ? nlohmann::json(*detail) : nlohmann::json(nullptr);
  event["actor"] = nlohmann::json(to_json(actor));
  event["cleared_approvals"] = std::move(cleared);
  event["timestamp"] = now;
  state.events.push_back(std::move(event));

  state.stage = "implementation";
  // Changes the status alone; the entry's other fields, such as revision, keep their values.
  get_stage_mut(state, "implementation").status = StageStatus::NotStarted;
  state.updated_at = now;
}

}  // namespace quorvel::tasks
