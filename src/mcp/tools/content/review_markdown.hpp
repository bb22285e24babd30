#pragma once

// The canonical review Markdown: one fixed document rendered from the reviewer's typed report.
// The same report always gives the same bytes. Pure functions.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tasks/review_payload.hpp"

namespace quorvel::mcp::tools::content {

// Verdict, automated checks, acceptance criteria, code quality, security, headline findings and
// required changes, in that order; every line ends with a line feed.
std::string render_canonical_review_markdown(const tasks::ReviewPayload& payload);

// Every "|" preceded by a backslash, for a table cell.
std::string escape_md_pipe(std::string_view text);

// "APPROVE", "REQUEST CHANGES", or any other verdict text as it is.
std::string_view verdict_display(std::string_view verdict);

// What the submission adds to the rendered document. A count below 0 was not given.
struct ReviewCompletion {
  std::int64_t files_reviewed = -1;
  std::int64_t phases_reviewed = -1;
  std::vector<std::string> decisions;  // as sent; blank ones are not shown
};

// The reviewed-files line under the verdict line (when a count was given), then the decisions
// section before the headline findings, or else before the required changes (when any decision
// is not blank).
std::string complete_review_markdown(std::string document, const ReviewCompletion& completion);

}  // namespace quorvel::mcp::tools::content
