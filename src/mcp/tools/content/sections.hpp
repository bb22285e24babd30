#pragma once

// The "## " sections of a task document's body as the task-content tools rewrite them. Pure text
// functions: no files, no state.

#include <string>
#include <string_view>

namespace quorvel::mcp::tools::content {

// The heading of a stage's section: "## Design", "## Architecture", "## Implementation Notes",
// "## Review", "## Release"; any other stage name (scope included) "## Stage Content".
std::string_view stage_section_heading(std::string_view stage);

// The body with `content` as the section under `heading` (one of the known section headings).
// An existing section is replaced where it stands, up to the next known section heading (sections
// under other "## " headings in between go with it); a missing one is appended at the end. The
// content is inserted verbatim, with one blank line after the heading.
std::string compose_stage_section(std::string_view body, std::string_view heading, std::string_view content);

// The document with the body of the section whose heading line is `heading` (trailing white
// space ignored) replaced by `new_body`; the section ends at the next line beginning "## ". One
// blank line follows the heading and one precedes the next section; every line is written back
// ending with a single "\n". Unchanged when there is no such heading line.
std::string replace_section_body(std::string_view document, std::string_view heading, std::string_view new_body);

}  // namespace quorvel::mcp::tools::content
