/*
 * Rewrites one "## " section of a task document's text, in two ways that differ in where a section
 * ends. compose_stage_section works by string offsets, stops only at a heading from kKnownSections
 * and appends the section when it is missing. replace_section_body works line by line, stops at
 * the next line beginning "## " and gives the document back as it is when the heading is missing.
 * Both build a new string and keep no state between calls.
 */
#include "mcp/tools/content/sections.hpp"

#include <array>
#include <optional>
#include <vector>

#include "mcp/taskmd_validator/markdown.hpp"
#include "util/utf8.hpp"

namespace quorvel::mcp::tools::content {

namespace {

// The sections the stage-section writer knows, each searched as "\n" + heading.
constexpr std::array<std::string_view, 8> kKnownSections = {
    "\n## Story Brief",      "\n## Scope",  "\n## Design",  "\n## Architecture",
    "\n## Implementation Notes", "\n## Review", "\n## Release", "\n## Stage Content",
};

// The first place where `heading` begins a line of `body`. A heading's text met in the middle of a
// line (inside "### Design notes", say) is not the section: replacing from there would cut into
// another section and carry away everything up to the next known heading.
std::optional<std::size_t> find_heading_at_line_start(std::string_view body, std::string_view heading) {
  // Searching on from the next byte passes over a false hit: in a body that opens with "###
  // Design", "## Design" is found at offset 1, after a '#' and not a newline.
  for (std::size_t at = body.find(heading); at != std::string_view::npos; at = body.find(heading, at + 1)) {
    if (at == 0 || body[at - 1] == '\n') return at;
  }
  return std::nullopt;
}

}  // namespace

std::string_view stage_section_heading(std::string_view stage) {
  if (stage == "design") return "## Design";
  if (stage == "architecture") return "## Architecture";
  if (stage == "implementation") return "## Implementation Notes";
  if (stage == "review") return "## Review";
  if (stage == "release") return "## Release";
  return "## Stage Content";
}

std::string compose_stage_section(std::string_view body, std::string_view heading, std::string_view content) {
  std::string out;
  if (auto start = find_heading_at_line_start(body, heading)) {
    const std::size_t rest = *start + heading.size();
    std::size_t end = body.size();
    for (std::string_view known : kKnownSections) {
      if (known.substr(1) == heading) continue;
      // The search starts right after the heading text, so the newline ending the heading line can
      // already begin the next known heading and an empty section ends there. The smallest offset
      // is kept because the table's order need not be the document's.
      if (std::size_t at = body.find(known, rest); at != std::string_view::npos && at < end) end = at;
    }
    out.reserve(*start + heading.size() + content.size() + (body.size() - end) + 3);
    out.append(body.substr(0, *start)).append(heading).append("\n\n").append(content).append("\n");
    // The tail begins with the newline found before the next heading; after the one that ends the
    // content it gives one blank line, as in "x\n" + "\n## Release".
    out.append(body.substr(end));
    return out;
  }
  const std::string_view kept = util::trim_end(body);
  out.reserve(kept.size() + heading.size() + content.size() + 5);
  out.append(kept).append("\n\n").append(heading).append("\n\n").append(content).append("\n");
  return out;
}

std::string replace_section_body(std::string_view document, std::string_view heading, std::string_view new_body) {
  const std::vector<std::string_view> lines = taskmd_validator::split_lines(document);
  std::optional<std::size_t> at;
  for (std::size_t i = 0; i < lines.size() && !at; ++i) {
    if (taskmd_validator::is_heading_line(lines[i], heading)) at = i;
  }
  if (!at) return std::string(document);

  std::optional<std::size_t> next;
  for (std::size_t i = *at + 1; i < lines.size() && !next; ++i) {
    if (lines[i].starts_with("## ")) next = i;
  }

  std::string out;
  out.reserve(document.size() + new_body.size() + 4);
  for (std::size_t i = 0; i <= *at; ++i) out.append(lines[i]).push_back('\n');
  out.push_back('\n');
  std::string_view body = new_body;
  while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.remove_suffix(1);
  // With new_body "x\n\n" and a next section "## B", what follows the heading line is "\nx\n\n##
  // B\n".
  if (!body.empty()) out.append(body).push_back('\n');
  if (next) {
    out.push_back('\n');
    for (std::size_t i = *next; i < lines.size(); ++i) out.append(lines[i]).push_back('\n');
  }
  return out;
}

}  // namespace quorvel::mcp::tools::content
