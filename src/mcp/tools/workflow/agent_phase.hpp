#pragma once

// Phases as agents number them: from 1, as the "### Phase N:" headings of the plan they are taught
// to read. The records keep the stored count from 0; every reply and comparison at the agent
// boundary goes through these two.

#include <cstdint>

#include "mcp/tools/workflow/saturating.hpp"

namespace quorvel::mcp::tools {

inline std::int64_t agent_phase_number(std::uint32_t stored_phase) { return std::int64_t{stored_phase} + 1; }
// Any 64-bit number the agent sent: the lowest is kept at the bound rather than wrapped around.
inline std::int64_t stored_phase_number(std::int64_t agent_phase) { return saturating_add(agent_phase, -1); }

}  // namespace quorvel::mcp::tools
