/*
 * Reads Markdown line by line to find headings, the sections under them and numbered phase blocks.
 * Lines and sections are views into the caller's text and stay valid only as long as that text
 * does, while phase blocks hold copies of their lines. Both block parsers share blocks_of: one
 * hands it a single section, the other the whole content.
 */
#include "mcp/taskmd_validator/markdown.hpp"

#include <algorithm>
#include <limits>

#include "util/utf8.hpp"

namespace quorvel::mcp::taskmd_validator {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

namespace {

// The trailing space is part of the match, so neither "### Phase2" nor "#### Phase 2" is a header.
constexpr std::string_view kPhasePrefix = "### Phase ";

// The space after the two hashes keeps "### " lines from ending a section, so phase headers stay
// inside theirs.
bool starts_section(std::string_view line) { return line.starts_with("## "); }

std::optional<std::size_t> find_heading(const std::vector<std::string_view>& lines, std::string_view heading) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (is_heading_line(lines[i], heading)) return i;
  }
  return std::nullopt;
}

// Cuts `lines` into blocks at phase headers; lines before the first header belong to none.
std::vector<PhaseBlock> blocks_of(const std::vector<std::string_view>& lines, bool end_at_section) {
  std::vector<PhaseBlock> blocks;
  // Turns true only after a block has been pushed, so blocks.back() below is not reached while the
  // vector is empty.
  bool open = false;
  for (std::string_view line : lines) {
    if (auto number = phase_header_number(line)) {
      blocks.push_back(PhaseBlock{*number, {std::string(line)}});
      open = true;
    } else if (end_at_section && starts_section(line)) {
      open = false;
    } else if (open) {
      blocks.back().lines.emplace_back(line);
    }
  }
  return blocks;
}

}  // namespace

std::vector<std::string_view> split_lines(std::string_view content) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // Empty content gives no lines, but blank lines inside it are kept: "a\n\nb" gives "a", "" and
  // "b".
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(content.substr(start));
      break;
    }
    std::string_view line = content.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// Only the right end is trimmed, so an indented heading or one with more text after it does not
// match.
bool is_heading_line(std::string_view line, std::string_view heading) { return util::trim_end(line) == heading; }

std::optional<std::vector<std::string_view>> section_lines(const std::vector<std::string_view>& lines,
                                                           std::string_view heading) {
  auto at = find_heading(lines, heading);
  if (!at) return std::nullopt;
  std::vector<std::string_view> section;
  // A heading with nothing under it gives an empty vector, which callers can tell from the nullopt
  // of a missing heading.
  for (std::size_t i = *at + 1; i < lines.size() && !starts_section(lines[i]); ++i) section.push_back(lines[i]);
  return section;
}

std::optional<std::uint32_t> phase_header_number(std::string_view line) {
  std::string_view text = util::trim_start(line);
  if (!text.starts_with(kPhasePrefix)) return std::nullopt;
  text.remove_prefix(kPhasePrefix.size());
  std::uint64_t value = 0;
  std::size_t digits = 0;
  while (digits < text.size() && is_ascii_digit(text[digits])) {
    value = value * 10 + static_cast<std::uint64_t>(text[digits] - '0');
    // Testing after each digit keeps the value below 2^32 before the next multiplication, so the
    // 64-bit sum cannot overflow. 4294967295 is accepted and 4294967296 is not a header.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

bool PhaseBlock::has_line_containing(std::string_view text) const {
  return std::ranges::any_of(lines, [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

bool PhaseBlock::label_has_bullet(std::string_view label) const {
  auto at = std::ranges::find_if(lines, [&](const std::string& line) { return line.find(label) != std::string::npos; });
  if (at == lines.end()) return false;
  // The search begins on the line after the label, so "**Verification:** - run tests" on one line
  // has no bullet. A bold line without ":**" does not end the search.
  for (auto it = std::next(at); it != lines.end(); ++it) {
    std::string_view text = util::trim_start(*it);
    if (text.size() < 2) continue;
    if (text.starts_with("**") && text.find(":**") != std::string_view::npos) return false;
    if (text.starts_with("- ") || text.starts_with("* ")) return true;
  }
  return false;
}

std::vector<PhaseBlock> parse_phase_blocks(std::string_view content) {
  auto section = section_lines(split_lines(content), "## Implementation Phases");
  if (!section) return {};
  // No stop at "## " lines is needed here because section_lines has already cut there.
  return blocks_of(*section, false);
}

std::optional<std::vector<std::uint32_t>> parse_scope_phase_numbers(std::string_view body) {
  auto blocks = parse_phase_blocks(body);
  if (blocks.empty()) return std::nullopt;
  // Order and duplicates stay as written: headers 2, 1, 2 give {2, 1, 2}.
  std::vector<std::uint32_t> numbers;
  for (const auto& block : blocks) numbers.push_back(block.number);
  return numbers;
}

std::vector<PhaseBlock> parse_top_level_phase_blocks(std::string_view content) {
  return blocks_of(split_lines(content), true);
}

bool has_section(std::string_view content, std::string_view heading) {
  return find_heading(split_lines(content), heading).has_value();
}

}  // namespace quorvel::mcp::taskmd_validator
