#pragma once

#include <atomic>

namespace quorvel::sync {

// Whether the project's background sync last reported itself online: set by the sync
// orchestrator each time it announces its status (true unless offline), false until it first
// does. Prompt assembly reads it once per agent start.
inline std::atomic<bool> SYNC_ORCHESTRATOR_ONLINE{false};

}  // namespace quorvel::sync
