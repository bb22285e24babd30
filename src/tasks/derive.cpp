/*
 * Works out where a stage or phase stands from a task's event log, which must be in recorded
 * order, oldest first. Most scans run from the newest event back, so the latest deciding event
 * wins. The matchers check an event's JSON shape before reading it, so a malformed event simply
 * does not match. A stage's status looks at the phase gates first when the stage is
 * implementation, then at the events after its newest agent start. needs_you_since takes that
 * status and looks for the event that caused it, testing the causes in the same order.
 */
#include "tasks/derive.hpp"

#include "tasks/task_ids.hpp"

namespace quorvel::tasks {
namespace {

constexpr std::string_view kAutonomous = "autonomous";

// The string "timestamp" of an event (the stage-completion comparison reads no "ts").
std::optional<std::string_view> string_timestamp(const nlohmann::json& event) {
  if (!event.is_object()) return std::nullopt;
  auto it = event.find("timestamp");
  if (it == event.end() || !it->is_string()) return std::nullopt;
  // The view borrows the event's own string, so it is valid only while the log it came from is
  // alive and unchanged.
  return std::string_view(it->get_ref<const std::string&>());
}

bool is_stage_event(const nlohmann::json& event, std::string_view type, std::string_view stage) {
  return event_has_type(event, type) && event_is_for_stage(event, stage);
}

bool window_has(EventSpan window, std::string_view type, std::string_view stage) {
  for (const nlohmann::json& e : window)
    if (is_stage_event(e, type, stage)) return true;
  return false;
}

// Newest event of `type` for `stage` in the window that has a string "timestamp".
std::optional<std::string_view> newest_stamped(EventSpan window, std::string_view type, std::string_view stage) {
  for (auto it = window.rbegin(); it != window.rend(); ++it) {
    if (!is_stage_event(*it, type, stage)) continue;
    if (auto ts = string_timestamp(*it)) return ts;
  }
  return std::nullopt;
}

}  // namespace

bool event_has_type(const nlohmann::json& event, std::string_view type) {
  if (!event.is_object()) return false;
  auto it = event.find("type");
  return it != event.end() && it->is_string() && it->get_ref<const std::string&>() == type;
}

bool event_is_for_stage(const nlohmann::json& event, std::string_view stage) {
  if (!event.is_object()) return false;
  auto it = event.find("stage");
  return it != event.end() && it->is_string() && it->get_ref<const std::string&>() == stage;
}

bool event_is_for_phase(const nlohmann::json& event, std::uint32_t phase) {
  if (!event.is_object()) return false;
  auto it = event.find("phase");
  if (it == event.end()) return false;
  // Compared in 64 bits, so 4294967297 does not match phase 1 as it would after narrowing to 32.
  // The unsigned test comes first because the JSON library also counts unsigned numbers as
  // integers.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>() == phase;
  if (it->is_number_integer()) return it->get<std::int64_t>() >= 0 && static_cast<std::uint64_t>(it->get<std::int64_t>()) == phase;
  return false;  // fractions, strings and anything else never match
}

PhaseStatus derive_current_phase_status(EventSpan events, std::uint32_t phase) {
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    // Types that decide nothing, such as "manual_tests", let the search go on to older events. For
    // phase 2, awaiting approval followed by "work_resumed" gives Running, since the resume is met
    // first.
    if (!event_is_for_phase(*it, phase)) continue;
    if (event_has_type(*it, "phase_approved")) return PhaseStatus::Approved;
    if (event_has_type(*it, "phase_changes_requested")) return PhaseStatus::ChangesRequested;
    if (event_has_type(*it, "phase_awaiting_approval")) return PhaseStatus::AwaitingApproval;
    if (event_has_type(*it, "work_resumed") || event_has_type(*it, "worktree_drift_detected"))
      return PhaseStatus::Running;
  }
  return PhaseStatus::Running;
}

bool manual_tests_pending_for_current_phase(EventSpan events, std::uint32_t phase) {
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    if (!event_is_for_phase(*it, phase)) continue;
    if (event_has_type(*it, "manual_tests")) return true;
    // These are the same five types that decide derive_current_phase_status; a new gate type has
    // to be considered in both places.
    for (std::string_view closing : {"work_resumed", "phase_approved", "phase_awaiting_approval",
                                     "phase_changes_requested", "worktree_drift_detected"})
      if (event_has_type(*it, closing)) return false;
  }
  return false;
}

std::optional<std::string> latest_phase_event_timestamp(EventSpan events, std::uint32_t phase,
                                                        std::string_view type) {
  for (auto it = events.rbegin(); it != events.rend(); ++it)
    if (event_has_type(*it, type) && event_is_for_phase(*it, phase)) return event_timestamp(*it);
  return std::nullopt;
}

std::optional<std::string> latest_stage_event_timestamp(EventSpan events, std::string_view stage,
                                                        std::string_view type) {
  for (auto it = events.rbegin(); it != events.rend(); ++it)
    if (is_stage_event(*it, type, stage)) return event_timestamp(*it);
  return std::nullopt;
}

EventSpan stage_window(EventSpan events, std::string_view stage) {
  // Counting down from the size and reading i - 1 keeps the unsigned index from wrapping. With
  // five events and the start at index 2, i is 3 and the window holds events 3 and 4; with the
  // start at index 4 it is empty.
  for (std::size_t i = events.size(); i > 0; --i)
    if (is_stage_event(events[i - 1], "stage_agent_started", stage)) return events.subspan(i);
  return events;
}

StageStatus derive_current_stage_status(const StateJson& state, std::string_view stage, std::string_view mode) {
  // A recorded approval outranks the whole log, even events added after it.
  if (state.stage_approvals && state.stage_approvals->contains(std::string(stage))) return StageStatus::Approved;

  const EventSpan events(state.events);
  if (stage == "implementation") {
    const PhaseStatus p = derive_current_phase_status(events, state.phase);
    // An approved or running phase decides nothing about the stage, so it falls through to the
    // later tests.
    if (p == PhaseStatus::AwaitingApproval) return StageStatus::AwaitingApproval;
    if (p == PhaseStatus::ChangesRequested) return StageStatus::ChangesRequested;
    if (mode != kAutonomous && manual_tests_pending_for_current_phase(events, state.phase))
      return StageStatus::AwaitingApproval;
  }

  // This must come before the window test: without a start event the window is the whole log, so
  // an empty log would otherwise read as InProgress.
  if (events.empty()) return StageStatus::NotStarted;

  const EventSpan window = stage_window(events, stage);
  if (window.empty()) return StageStatus::InProgress;  // the agent start is the newest event

  const bool work_complete = window_has(window, "stage_work_complete", stage);
  // These test for presence in the window, not for order: a request counts only while the window
  // holds neither a completion nor a finished revision.
  if (window_has(window, "changes_requested", stage) && !work_complete &&
      !window_has(window, "revision_completed", stage))
    return StageStatus::ChangesRequested;

  if (work_complete) {
    // Compared by time text, not by position: a resume recorded later than the completion
    // means the agent is working again.
    const auto resumed = newest_stamped(window, "work_resumed", stage);
    const auto completed = newest_stamped(window, "stage_work_complete", stage);
    // Without a stamped resume the completion stands; a stamped resume wins over a completion that
    // has no stamp. Resumed at 10:05 after completion at 10:00 gives InProgress, while equal
    // stamps give AwaitingApproval. Text order matches time order only if both stamps share one
    // format.
    if (!resumed) return StageStatus::AwaitingApproval;
    if (!completed) return StageStatus::InProgress;
    return *resumed > *completed ? StageStatus::InProgress : StageStatus::AwaitingApproval;
  }

  // Searches the whole log because the window leaves out the start event itself. A log holding
  // only other stages' events ends here as NotStarted.
  return window_has(events, "stage_agent_started", stage) ? StageStatus::InProgress : StageStatus::NotStarted;
}

std::optional<std::string> needs_you_since(const StateJson& state, std::string_view mode) {
  const std::string_view stage = state.stage;
  const StageStatus d = derive_current_stage_status(state, stage, mode);
  if (d != StageStatus::AwaitingApproval && d != StageStatus::ChangesRequested) return std::nullopt;

  const EventSpan events(state.events);
  // Keep these tests in the same order as in derive_current_stage_status, or the time returned may
  // belong to another cause than the status.
  if (stage == "implementation") {
    const PhaseStatus p = derive_current_phase_status(events, state.phase);
    if (p == PhaseStatus::AwaitingApproval)
      return latest_phase_event_timestamp(events, state.phase, "phase_awaiting_approval");
    if (p == PhaseStatus::ChangesRequested)
      return latest_phase_event_timestamp(events, state.phase, "phase_changes_requested");
    if (mode != kAutonomous && manual_tests_pending_for_current_phase(events, state.phase))
      return latest_phase_event_timestamp(events, state.phase, "manual_tests");
  }
  const std::string_view type = d == StageStatus::ChangesRequested ? "changes_requested" : "stage_work_complete";
  // The window keeps out completions and requests from before the newest agent start. A waiting
  // task still gets none when the matching event has no time.
  return latest_stage_event_timestamp(stage_window(events, stage), stage, type);
}

}  // namespace quorvel::tasks
