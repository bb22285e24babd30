#pragma once

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

namespace quorvel::state {
class AppState;
}

namespace quorvel::state {

// Records an analytics event in the background when an analytics manager runs; otherwise does
// nothing. Never reports a failure to the caller.
void track_from_state(state::AppState& state, const std::string& event, const nlohmann::json& properties);

// A process-wide rate gate keyed by (event, discriminator): false when the same key was allowed
// less than `window` ago (the stored time then stays), else records now and answers true.
// The activation milestone: offered each time a task moves to another stage. Does nothing
// while analytics is not set up.
void try_emit_plg_activated(state::AppState& state, const std::string& from_stage, const std::string& to_stage,
                            const std::string& task_id);

bool should_emit_within(const std::string& event, const std::string& discriminator, std::chrono::milliseconds window);

}  // namespace quorvel::state
