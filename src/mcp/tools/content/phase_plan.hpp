#pragma once

// The implementation phase plan inside task.md's body: the "## Implementation Phases" blocks
// ("### Phase N: Title" and the lines under it) and the "## Phase Outcomes" bullets, read,
// renumbered and rendered again. Pure functions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace quorvel::mcp::tools::content {

inline constexpr std::string_view kPhasesHeading = "## Implementation Phases";
inline constexpr std::string_view kOutcomesHeading = "## Phase Outcomes";
// " — outcome to be defined." (em dash).
inline constexpr std::string_view kDefaultOutcomeText = " \u2014 outcome to be defined.";

struct ImplPhaseBlock {
  std::uint32_t number = 0;
  std::string title;
  std::vector<std::string> lines;  // the heading line first, then the block's lines, no terminators
  friend bool operator==(const ImplPhaseBlock&, const ImplPhaseBlock&) = default;
};

struct OutcomeBullet {
  std::uint32_t number = 0;
  std::string title;
  std::string text;  // after the title, verbatim, its separator included; empty when no prose
  friend bool operator==(const OutcomeBullet&, const OutcomeBullet&) = default;
};

enum class PhasePlanOperation { Add, Replace, Remove };

// "add", "replace", "remove".
std::string_view to_string(PhasePlanOperation operation);

struct PhaseHeading {
  std::uint32_t number = 0;
  std::string title;
};

// A phase heading line: left-trimmed, "### Phase " then ASCII digits fitting 32 bits; the title
// is what follows, trimmed and without its leading colons.
std::optional<PhaseHeading> parse_phase_heading(std::string_view line);

struct PhasePlan {
  bool has_phases_section = false;
  std::vector<ImplPhaseBlock> blocks;
  std::vector<OutcomeBullet> outcomes;
};

// The blocks of "## Implementation Phases" and the bullets of "## Phase Outcomes" of a body.
PhasePlan read_phase_plan(std::string_view body);

// One "- Phase N: Title — prose" or "- **Phase N: Title** prose" line, or none.
std::optional<OutcomeBullet> parse_outcome_bullet(std::string_view line);

// A block an agent submits: it must open with a "### Phase N" heading (leading line breaks
// skipped). Errors name what is wrong with the heading.
Result<ImplPhaseBlock> parse_single_phase_block(std::string_view content);

// Numbers the blocks 1, 2, ... and rewrites each heading "### Phase i: Title" (or "### Phase i:"
// without a title), keeping its indentation.
void renumber_phase_blocks(std::vector<ImplPhaseBlock>& blocks);

// The new body of "## Implementation Phases": the blocks, one blank line between them.
std::string render_phase_blocks(const std::vector<ImplPhaseBlock>& blocks);

// The new body of "## Phase Outcomes": "- **Phase N: Title**{text}" per bullet.
std::string render_outcome_bullets(const std::vector<OutcomeBullet>& bullets);

// The outcome bullets after an amendment of `phase_number` (1-based), given the renumbered
// blocks after it. When the bullet count no longer matches the blocks, every bullet is rebuilt
// from the blocks with the default text.
std::vector<OutcomeBullet> compute_amended_outcomes(const std::vector<OutcomeBullet>& existing,
                                                    PhasePlanOperation operation, std::uint32_t phase_number,
                                                    const std::vector<ImplPhaseBlock>& blocks,
                                                    const std::optional<std::string>& outcome);

}  // namespace quorvel::mcp::tools::content
