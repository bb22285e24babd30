#pragma once

// The shape rules for the two passes of the architect's structured payload ("decisions": the
// questions for the builder; "full": summary, diagram, work scorecard and phases). Pure.

#include <string_view>

#include <nlohmann/json.hpp>

#include "mcp/taskmd_validator/validation_error.hpp"

namespace quorvel::mcp::taskmd_validator {

// Findings in the order found; a pass other than exactly "decisions" or "full" gives only
// "arch_intel_invalid_pass". Members of unexpected JSON types are findings, never faults.
ValidationErrors validate_architecture_intel_payload(std::string_view pass, const nlohmann::json& payload);

}  // namespace quorvel::mcp::taskmd_validator
