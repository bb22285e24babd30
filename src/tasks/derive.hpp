#pragma once

// Stage and phase statuses derived from a task's event log each time they are needed. Pure
// functions: no I/O, no locks, no failures.

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tasks/state_json.hpp"

namespace quorvel::tasks {

using EventSpan = std::span<const nlohmann::json>;

// The status of a stage: approved when `stageApprovals` holds it; for implementation, the open
// phase gate or pending manual tests (unless `mode` is "autonomous"); else from the events since
// the stage's newest "stage_agent_started". Never "failed" or "skipped".
StageStatus derive_current_stage_status(const StateJson& state, std::string_view stage, std::string_view mode);

// From the newest event for that phase whose type decides; running when none does.
PhaseStatus derive_current_phase_status(EventSpan events, std::uint32_t phase);

// A "manual_tests" event for the phase newer than any gate or resume event of that phase.
bool manual_tests_pending_for_current_phase(EventSpan events, std::uint32_t phase);

// Time of the newest event of `type` for the phase / stage; none when there is none or when that
// event has no time (older events are not searched then).
std::optional<std::string> latest_phase_event_timestamp(EventSpan events, std::uint32_t phase,
                                                        std::string_view type);
std::optional<std::string> latest_stage_event_timestamp(EventSpan events, std::string_view stage,
                                                        std::string_view type);

// The stage's current window: the events after its newest "stage_agent_started" (the whole log
// when it has none).
EventSpan stage_window(EventSpan events, std::string_view stage);

// When the task began waiting for the builder at its current stage (the task list's
// `needsYouSince`), or none when it is not waiting.
std::optional<std::string> needs_you_since(const StateJson& state, std::string_view mode);

// The only members of an event that the derivations here read (with event_timestamp's "ts"); a
// reader that keeps just these derives the same.
inline constexpr std::array<std::string_view, 5> kDerivedEventKeys = {"type", "stage", "phase", "timestamp", "ts"};

// Event matching helpers: a string `type` equal to `type`; a string `stage` equal to `stage`;
// a non-negative integer `phase` equal to `phase`.
bool event_has_type(const nlohmann::json& event, std::string_view type);
bool event_is_for_stage(const nlohmann::json& event, std::string_view stage);
bool event_is_for_phase(const nlohmann::json& event, std::uint32_t phase);

}  // namespace quorvel::tasks
