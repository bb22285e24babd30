#pragma once

// The line-level Markdown reading that the stage-content rules share: lines, heading lines and
// their sections, and phase blocks ("### Phase N: ..." subsections).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::mcp::taskmd_validator {

// '0' to '9', whatever the locale.
bool is_ascii_digit(char c);

// Splits at "\n"; a "\r" directly before a "\n" is dropped; a final "\n" adds no empty line.
std::vector<std::string_view> split_lines(std::string_view content);

// True when the right-trimmed line equals `heading` exactly.
bool is_heading_line(std::string_view line, std::string_view heading);

// The lines under the first heading line for `heading`, up to the next line that begins "## "
// (untrimmed) or the end; nothing when there is no such heading line.
std::optional<std::vector<std::string_view>> section_lines(const std::vector<std::string_view>& lines,
                                                           std::string_view heading);

// The phase number of a header line: left-trimmed, "### Phase " then ASCII digits (a value that
// fits 32 bits); anything may follow the digits. Nothing for any other line.
std::optional<std::uint32_t> phase_header_number(std::string_view line);

struct PhaseBlock {
  std::uint32_t number = 0;
  std::vector<std::string> lines;  // header line first, as they stand in the content

  // True when a line after the first line holding `label` is a "- " or "* " bullet (after
  // left-trimming) before the next "**...:**" label line.
  bool label_has_bullet(std::string_view label) const;
  bool has_line_containing(std::string_view text) const;
};

// The blocks of the first "## Implementation Phases" section.
std::vector<PhaseBlock> parse_phase_blocks(std::string_view content);
// The numbers of those blocks, in order; nothing when there is none.
std::optional<std::vector<std::uint32_t>> parse_scope_phase_numbers(std::string_view body);
// Every phase header anywhere starts a block, ended by the next header, the next "## " line or
// the end of the content.
std::vector<PhaseBlock> parse_top_level_phase_blocks(std::string_view content);

bool has_section(std::string_view content, std::string_view heading);

}  // namespace quorvel::mcp::taskmd_validator
