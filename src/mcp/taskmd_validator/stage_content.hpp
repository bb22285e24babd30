#pragma once

// Rules for the Markdown of a stage's content (scope, design, review, release, architecture).
// A pure function: no files, no shared state, no logging.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "mcp/taskmd_validator/markdown.hpp"
#include "mcp/taskmd_validator/validation_error.hpp"

namespace quorvel::mcp::taskmd_validator {

struct StageValidationContext {
  // Phase numbers the task's scope declares, in document order; none when there are none.
  std::optional<std::vector<std::uint32_t>> scope_phase_numbers;
  // The task's needsArchitecture flag; none when its record has none.
  std::optional<bool> needs_architecture;
};

// The findings for `content` as the content of `stage`; empty when it passes. Stage names other
// than "scope", "design", "review", "release" and "architecture" (compared exactly) have no rules.
// An internal fault gives the single finding "validator_panic".
ValidationErrors validate_stage_content(std::string_view stage, std::string_view content,
                                        const StageValidationContext& context);

// One finding at most for a phase block without a "**Verification:**" line or bullets under it.
void check_phase_verification(const PhaseBlock& block, ValidationErrors& errors);

}  // namespace quorvel::mcp::taskmd_validator
