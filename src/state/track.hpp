#pragma once

// Usage events and growth milestones reached through the application state: each finds the
// analytics manager in its slot and does nothing when there is none (analytics not set up or
// not shared). None of them reports a failure to its caller.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quorvel::identity {
struct BuilderIdentity;
}

namespace quorvel::state {

class AppState;

// Adds the canonical properties (installation and moment) the caller did not set and queues the
// event with the analytics manager; without one the event is dropped.
void track_from_state(AppState& state, const std::string& event, const nlohmann::json& properties);

// A process-wide rate gate keyed by (event, discriminator): false when the same key was allowed
// less than `window` ago (the stored time then stays), else records now and answers true.
bool should_emit_within(const std::string& event, const std::string& discriminator, std::chrono::milliseconds window);

// The analytics manager's per-user directory; none without a manager.
std::optional<std::filesystem::path> quorvel_home_from_state(AppState& state);

// The activation milestone: offered each time a task moves to another stage.
void try_emit_plg_activated(AppState& state, const std::string& from_stage, const std::string& to_stage,
                            const std::string& task_id);

// Counts a created task towards the attempts before the first completed one.
void record_task_attempt_from_state(AppState& state);

// Sends later events under the builder's id once the identity is known, and remembers in the
// identity file that the tie to the device id was sent. Runs in the background.
void set_identity_from_state(AppState& state, const identity::BuilderIdentity& identity);

}  // namespace quorvel::state
